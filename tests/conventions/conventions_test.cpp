// What a Linux sysop expects of the programs: --help and --version that
// tell the truth about the options the code takes (and change nothing
// else), manual pages that render cleanly and name those options, an
// install below PREFIX and DESTDIR with the programs, pages and sample
// screens where they belong, the step that puts the door into a door
// directory without touching the sysop's files, and the demo's one-line
// build progress.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hudson.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = KF_SOURCE_DIR;
const std::string kBin = KF_BIN_DIR;

std::string Slurp(const std::string& path) { return ReadFileText(path); }

// The version in the one place it is written: the project's VERSION.
std::string ProjectVersion() {
  std::smatch m;
  std::string cmake = Slurp(kSource + "/CMakeLists.txt");
  return std::regex_search(cmake, m, std::regex(R"(project\(kerfal VERSION ([0-9.]+))")) ? m[1].str() : "";
}

// The long options a text names ("--nodes", "--door-files").
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> found;
  const std::regex opt(R"((^|[^-\w])(--[a-z][a-z-]*[a-z]))");
  for (std::sregex_iterator it(text.begin(), text.end(), opt), end; it != end; ++it) found.insert((*it)[2]);
  return found;
}

// The options the code compares its arguments with.
std::set<std::string> OptionsAccepted(const std::vector<std::string>& sources) {
  std::set<std::string> found;
  const std::regex cmp(R"re((?:==\s*|strcmp\([^,]+,\s*)"(--[a-z-]+)")re");
  for (const std::string& src : sources) {
    std::string code = Slurp(kSource + "/" + src);
    EXPECT_FALSE(code.empty()) << src;
    for (std::sregex_iterator it(code.begin(), code.end(), cmp), end; it != end; ++it) found.insert((*it)[1]);
  }
  return found;
}

// A manual page as man shows it, 80 columns wide.
ToolResult Man(const std::string& page) {
  std::map<std::string, std::string> env = CurrentEnvironment();
  env["MANWIDTH"] = "80";
  env["MAN_KEEP_FORMATTING"] = "";
  env["LANG"] = "C.UTF-8";
  return RunTool({"man", "--warnings", "-l", page}, &env);
}

struct Program {
  std::string name;
  std::vector<std::string> parsers;  // the sources that read its command line
};

const std::vector<Program> kPrograms = {
    {"kerfal", {"core/version.cpp", "door/main.cpp"}},
    {"kfsetup", {"core/version.cpp", "setup/main.cpp"}},
    {"kfchange", {"core/version.cpp", "change/main.cpp"}},
    {"kfnode", {"tools/kfnode/main.cpp"}},
};

TEST(HelpAndVersion, HelpListsExactlyTheOptionsTheCodeAcceptsAndVersionComesFromTheProject) {
  const std::string version = ProjectVersion();
  ASSERT_FALSE(version.empty());
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ToolResult help = RunTool({kBin + "/" + p.name, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + p.name, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const std::set<std::string> accepted = OptionsAccepted(p.parsers);
    EXPECT_TRUE(accepted.count("--help") && accepted.count("--version"));
    EXPECT_EQ(OptionsIn(help.out), accepted) << help.out;
    std::istringstream lines(help.out);
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
    ToolResult v = RunTool({kBin + "/" + p.name, "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, p.name + " (KERFAL) " + version + "\n");
    // The manual page names the same options.
    if (HaveProgram("man")) {
      ToolResult man = Man(kSource + "/docs/" + p.name + ".1");
      EXPECT_EQ(OptionsIn(man.out), accepted) << man.out;
    }
  }
}

// The door is started by the BBS with no arguments; only "--help" or
// "--version" alone is an option, and every other command line runs the
// door as before (here: no BBS in sight, so it halts with its message).
TEST(HelpAndVersion, TheDoorTakesThemOnlyAsTheSoleArgument) {
  TempDir dir;
  std::map<std::string, std::string> env = CurrentEnvironment();
  env.erase("RA");
  env["DOOR_CONSOLE"] = "none";
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--help", "now"}, {"--version", "--help"}, {"-h"}, {"--HELP"}, {"help"}, {"--bogus"}};
  for (const std::vector<std::string>& args : lines) {
    std::vector<std::string> argv = {kBin + "/kerfal"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = RunTool(argv, &env, dir.path());
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_NE((r.out + r.err).find("No BBS system detected, halting !"), std::string::npos) << shown << r.out << r.err;
    EXPECT_EQ(r.out.find("Usage"), std::string::npos) << shown;
    EXPECT_EQ(r.out.find("(KERFAL)"), std::string::npos) << shown;
  }
}

TEST(ManualPages, RenderWithoutWarnings) {
  if (!HaveProgram("man") || !HaveProgram("groff")) GTEST_SKIP() << "man-db or groff missing";
  for (const Program& p : kPrograms) {
    const std::string page = kSource + "/docs/" + p.name + ".1";
    SCOPED_TRACE(page);
    ToolResult groff = RunTool({"groff", "-ww", "-mandoc", "-Tutf8", "-z", page});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    ToolResult man = Man(page);
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    EXPECT_TRUE(std::regex_search(man.out, std::regex("NAME\n +" + p.name + " +- "))) << man.out;
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"})
      EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    std::istringstream in(man.out);
    for (std::string l; std::getline(in, l);) EXPECT_LE(Utf8Cells(l, 81, 1), " ") << "wider than 80: " << l;
  }
}

// ---- installing ------------------------------------------------------------------

// Every file below root, as paths relative to it; lower-cased when asked,
// for names whose case the programs do not care about.
std::set<std::string> FilesBelow(const std::string& root, bool lowered = false) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    if (lowered) std::transform(rel.begin(), rel.end(), rel.begin(), [](unsigned char c) { return std::tolower(c); });
    files.insert(rel);
  }
  return files;
}

// dir/name, with the case name has in dir.
std::string Found(const std::string& dir, const std::string& name) {
  std::string there = FindCaseless(dir, name);
  return dir + "/" + (there.empty() ? name : there);
}

bool Executable(const std::string& p) { return access(p.c_str(), X_OK) == 0; }

class InstallTest : public ::testing::Test {
 protected:
  // cmake --install of this build below DESTDIR stage_ with PREFIX /opt/kf,
  // as make install DESTDIR=... PREFIX=/opt/kf does.
  void SetUp() override {
    std::map<std::string, std::string> env = CurrentEnvironment();
    env["DESTDIR"] = stage_.path();
    ToolResult r = RunTool({"cmake", "--install", KF_BUILD_DIR, "--prefix", "/opt/kf"}, &env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    root_ = stage_.path() + "/opt/kf";
  }
  TempDir stage_;
  std::string root_;
};

TEST_F(InstallTest, PutsProgramsPagesAndSampleBelowPrefixInDestdir) {
  const std::set<std::string> expected = {
      "bin/kerfal",
      "bin/kfchange",
      "bin/kfnode",
      "bin/kfsetup",
      "share/doc/kerfal/README.md",
      "share/doc/kerfal/SYSOP.md",
      "share/doc/kerfal/codes.md",
      "share/doc/kerfal/formats.md",
      "share/doc/kerfal/pictures/1-screen1.png",
      "share/doc/kerfal/pictures/2-screen2.png",
      "share/doc/kerfal/pictures/3-screen3.png",
      "share/doc/kerfal/pictures/4-password.png",
      "share/doc/kerfal/pictures/5-thanks.png",
      "share/kerfal/sample/kerfal.cfg",
      "share/kerfal/sample/kerfal-1.ans",
      "share/kerfal/sample/kerfal-2.ans",
      "share/kerfal/sample/kerfal-3.ans",
      "share/man/man1/kerfal.1",
      "share/man/man1/kfchange.1",
      "share/man/man1/kfnode.1",
      "share/man/man1/kfsetup.1",
  };
  EXPECT_EQ(FilesBelow(stage_.path()).size(), expected.size()) << "something outside PREFIX";
  // The sample's names in any case (the door finds them so).
  std::set<std::string> installed;
  for (std::string f : FilesBelow(root_)) {
    if (f.rfind("share/kerfal/sample/", 0) == 0)
      std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
    installed.insert(f);
  }
  EXPECT_EQ(installed, expected);
  for (const char* p : {"kerfal", "kfsetup", "kfchange", "kfnode"}) {
    EXPECT_TRUE(Executable(root_ + "/bin/" + p)) << p;
    ToolResult v = RunTool({root_ + "/bin/" + p, "--version"});
    EXPECT_EQ(v.out, std::string(p) + " (KERFAL) " + ProjectVersion() + "\n");
    // Stripped: no symbol table, no debugging information.
    ToolResult sections = RunTool({"readelf", "-S", "-W", root_ + "/bin/" + p});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << p;
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << p;
  }
  EXPECT_EQ(Slurp(Found(root_ + "/share/kerfal/sample", "KERFAL.CFG")),
            Slurp(Found(kSource + "/tools/kfnode/sample", "KERFAL.CFG")));
  // Every link of the installed guides to a file of their own (a picture,
  // the other guide) finds it there.
  const std::regex link(R"(\]\(([^)#:]+)\))");
  for (const char* guide : {"README.md", "SYSOP.md"}) {
    const std::string dir = root_ + "/share/doc/kerfal/";
    const std::string text = Slurp(dir + guide);
    int links = 0;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m, ++links)
      EXPECT_TRUE(fs::is_regular_file(dir + (*m)[1].str())) << guide << " links to " << (*m)[1];
    EXPECT_GE(links, 3) << guide << " shows the sample's screens";
  }
}

TEST_F(InstallTest, KfnodeInstallPutsTheDoorIntoADoorDirectoryAndKeepsTheSysopsFiles) {
  // The installed kfnode takes the sample from PREFIX/share/kerfal.
  const std::string marker = "\r\nfrom the installed sample";
  std::ofstream(root_ + "/share/kerfal/sample/kerfal-1.ans", std::ios::app) << marker;
  TempDir bbs;
  const std::string door = bbs / "doors/kerfal";
  ToolResult first = RunTool({root_ + "/bin/kfnode", "install", door});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(FilesBelow(door, true), (std::set<std::string>{"kerfal.cfg", "kerfal", "kerfal-1.ans", "kerfal-2.ans",
                                                           "kerfal-3.ans", "kfchange", "kfsetup"}));
  for (const char* p : {"kerfal", "kfsetup", "kfchange"}) {
    EXPECT_TRUE(Executable(door + "/" + p)) << p;
    EXPECT_EQ(Slurp(door + "/" + p), Slurp(root_ + "/bin/" + p)) << p;
  }
  EXPECT_NE(Slurp(door + "/kerfal-1.ans").find(marker), std::string::npos);
  EXPECT_EQ(Slurp(Found(door, "KERFAL.CFG")), Slurp(Found(root_ + "/share/kerfal/sample", "KERFAL.CFG")));
  EXPECT_NE(first.out.find("Copied kerfal"), std::string::npos) << first.out;

  // The sysop's own configuration and screens, in any case of their names,
  // survive a second install; the programs are brought up to date.
  fs::remove(Found(door, "KERFAL.CFG"));
  fs::remove(door + "/kerfal-2.ans");
  std::ofstream(door + "/Kerfal.Cfg") << "KERFAL CFG FILE\r\nmine\r\n";
  std::ofstream(door + "/KERFAL-2.ANS") << "my screen";
  std::ofstream(door + "/kerfal.dat") << "records";
  std::ofstream(door + "/kerfal", std::ios::trunc) << "an old door";
  ToolResult again = RunTool({root_ + "/bin/kfnode", "install", door});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(Slurp(door + "/Kerfal.Cfg"), "KERFAL CFG FILE\r\nmine\r\n");
  EXPECT_EQ(Slurp(door + "/KERFAL-2.ANS"), "my screen");
  EXPECT_EQ(Slurp(door + "/kerfal.dat"), "records");
  // No second configuration or screen beside the sysop's.
  EXPECT_EQ(FilesBelow(door, true).size(), FilesBelow(door).size()) << "two names differing only in case";
  EXPECT_EQ(Slurp(door + "/kerfal"), Slurp(root_ + "/bin/kerfal"));
  EXPECT_NE(again.out.find("Kept your Kerfal.Cfg"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Replaced kerfal"), std::string::npos) << again.out;

  // A file where the directory should be is refused.
  std::ofstream(bbs / "plain") << "x";
  ToolResult bad = RunTool({root_ + "/bin/kfnode", "install", bbs / "plain"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("not a directory"), std::string::npos) << bad.err;
  EXPECT_EQ(Slurp(bbs / "plain"), "x");
}

// ---- the demo's build line ---------------------------------------------------------

const std::string kQuietly = kSource + "/tools/build-quietly";

TEST(DemoBuild, ShowsOneLineAndKeepsTheWholeOutputInTheLog) {
  TempDir dir;
  const std::string log = dir / "sub/build.log";
  ToolResult ok = RunTool({kQuietly, log, "sh", "-c", "echo '[ 40%] Building a'; echo warning >&2; echo '[100%] done'"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "Building KERFAL ... done.\n");
  EXPECT_EQ(Slurp(log), "[ 40%] Building a\nwarning\n[100%] done\n");

  ToolResult bad = RunTool({kQuietly, log, "sh", "-c", "echo '[ 10%] Building b'; echo 'b.cpp:1: error: x' >&2; exit 3"});
  EXPECT_EQ(bad.status, 3);
  EXPECT_EQ(bad.out,
            "Building KERFAL ... failed (exit code 3).\n"
            "The whole output is in " + log + "; its last lines:\n"
            "  [ 10%] Building b\n"
            "  b.cpp:1: error: x\n");
  EXPECT_EQ(Slurp(log), "[ 10%] Building b\nb.cpp:1: error: x\n");
}

TEST(DemoBuild, OnATerminalTheProgressStaysOnOneLine) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "tmux missing";
  TempDir dir;
  TmuxPane pane(ShellQuote(kQuietly) + " " + ShellQuote(dir / "build.log") +
                " sh -c 'for p in 10 55 100; do echo \"[ $p%] step\"; done'; echo RC=$?");
  ASSERT_TRUE(pane.WaitFor("RC=0")) << pane.Text();
  PaneScreen s = pane.Screen();
  EXPECT_EQ(s.Row(1), "Building KERFAL ... done.") << s.Joined();
  EXPECT_EQ(s.Row(2), "RC=0");
  EXPECT_EQ(s.Joined().find("step"), std::string::npos);
}

}  // namespace
}  // namespace kf::test
