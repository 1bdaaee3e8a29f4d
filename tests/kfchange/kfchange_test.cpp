// KFCHANGE run as the sysop runs it: in the door's directory, on a 30-line
// kerfal.cfg of the earlier layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace kf {
namespace {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/kfchange in dir without a terminal; asNobody runs it as
// an unprivileged user (as root: uid and gid 65534), to whom a file of mode
// 0 is unreadable. With faults, its test build runs with that fault plan
// (tests/support/fault_plan.h).
RunResult RunKfChange(const std::string& dir, bool asNobody = false, const std::string& faults = "") {
  const char* name = faults.empty() ? "kfchange" : "kfchange_faults";
  std::string program = std::string(KF_BIN_DIR "/") + name;
  // The build tree may sit under a directory only its owner can enter (a
  // clone in mktemp -d): the unprivileged user runs a copy it can reach.
  std::optional<test::ProgramCopy> copy;
  if (asNobody && geteuid() == 0) program = copy.emplace(name).Path();
  std::string outPath = dir + "/.stdout";
  std::string errPath = dir + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    int efd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(efd, 2);
    setenv("DOOR_CONSOLE", "none", 1);
    if (!faults.empty()) setenv("KF_FAULTS", faults.c_str(), 1);
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    execl(program.c_str(), "kfchange", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outPath);
  std::stringstream ss;
  ss << in.rdbuf();
  r.out = ss.str();
  unlink(outPath.c_str());
  std::ifstream ein(errPath);
  std::stringstream es;
  es << ein.rdbuf();
  r.err = es.str();
  unlink(errPath.c_str());
  return r;
}

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> SplitCrLf(const std::string& s) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find("\r\n", i);
    EXPECT_NE(j, std::string::npos) << "every line ends in CR LF";
    if (j == std::string::npos) break;
    lines.push_back(s.substr(i, j - i));
    i = j + 2;
  }
  return lines;
}

// An earlier-layout file with a distinct value on every line.
std::vector<std::string> OldLayout() {
  std::vector<std::string> l = {
      "KERFAL CFG FILE of the earlier layout, with a header that is longer than fifty",
      "2", "20", "100", "J", "Y", "x7", "x8", "x9"};
  const char* groups = "ABCD";
  for (int set = 0; set < 4; ++set)
    for (int g = 0; g < 4; ++g) l.push_back(std::string(1, groups[g]) + std::to_string(set + 1) + "F");
  l.push_back("What is the name of your favourite computer, the one you use every day?");
  l.push_back("Question two");
  l.push_back("Question three");
  l.push_back("N");
  l.push_back(" 3");
  return l;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
}

// What KFCHANGE reports after a conversion, on standard output: the
// message with its four line ends, then the note. Each line fits 80 columns.
const std::string kConverted =
    "De CFG File is met Succes veranderd\n\n\n\n"
    "The field positions (lines 28-61) are empty: set them with KFSETUP before the\n"
    "door is used, or every field of the questionnaire is drawn in the top left\n"
    "corner.\n";

TEST(KfChange, MapsTheEarlierLayoutLineForLine) {
  test::TempDir dir;
  auto old = OldLayout();
  ASSERT_EQ(old.size(), 30u);
  WriteLines(dir / "kerfal.cfg", old);
  RunResult r = RunKfChange(dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kConverted);
  EXPECT_EQ(r.err, "") << "the report goes to standard output once";
  auto lines = SplitCrLf(ReadFile(dir / "kerfal.cfg"));
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], old[0].substr(0, 50)) << "header cut to 50";
  for (int i = 1; i < 6; ++i) EXPECT_EQ(lines[size_t(i)], old[size_t(i)]) << "line " << i + 1;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lines[size_t(6 + i)], old[size_t(9 + i)]) << "flag line " << i + 7;
  EXPECT_EQ(lines[22], old[25].substr(0, 45)) << "question cut to 45";
  EXPECT_EQ(lines[23], "Question two");
  EXPECT_EQ(lines[24], "Question three");
  EXPECT_EQ(lines[25], "2") << "the admit letter N becomes the number 2";
  EXPECT_EQ(lines[26], "3") << "the leading blank goes";
  for (int i = 27; i < 61; ++i) EXPECT_EQ(lines[size_t(i)], "") << "position line " << i + 1;
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg.new").good()) << "no temporary file is left";
}

// On the sysop's terminal, once KFCHANGE has ended: the message, three
// empty rows (its four line ends), then the note on the field positions.
TEST(KfChange, TheMessageStandsOverFourLineEndsOnTheTerminal) {
  if (!test::TmuxPane::Available()) GTEST_SKIP() << "no tmux";
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  test::PaneOptions o;
  o.cwd = dir.path();
  test::TmuxPane pane("exec " + test::ShellQuote(KF_BIN_DIR "/kfchange"), o);
  ASSERT_EQ(pane.WaitForExit(), 0) << pane.Text();
  const test::PaneScreen screen = pane.Screen();
  int row = 1;
  while (row <= int(screen.rows.size()) && screen.Row(row).find("Succes") == std::string::npos) ++row;
  ASSERT_LE(row, int(screen.rows.size())) << pane.Text();
  EXPECT_EQ(screen.Row(row), "De CFG File is met Succes veranderd");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(screen.Row(row + i), "") << "row " << row + i << "\n" << pane.Text();
  EXPECT_EQ(screen.Row(row + 4).rfind("The field positions (lines 28-61) are empty", 0), 0u) << pane.Text();
}

// The sysop's KERFAL.CFG as set up: mode 0640, or a link to a shared file.
// KFCHANGE converts the file the link names, and the link stays.
TEST(KfChange, KeepsTheModeAndASymbolicLink) {
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "a link to ../shared/kerfal.cfg" : "a plain file");
    test::TempDir root;
    std::string door = root / "door", shared = root / "shared";
    std::filesystem::create_directories(door);
    std::filesystem::create_directories(shared);
    std::string real = viaLink ? shared + "/kerfal.cfg" : door + "/kerfal.cfg";
    WriteLines(real, OldLayout());
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    if (viaLink) {
      ASSERT_EQ(symlink("../shared/kerfal.cfg", (door + "/kerfal.cfg").c_str()), 0);
    }

    RunResult r = RunKfChange(door);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(SplitCrLf(ReadFile(real)).size(), 61u);
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat((door + "/kerfal.cfg").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), viaLink);
    if (viaLink) {
      EXPECT_EQ(std::filesystem::read_symlink(door + "/kerfal.cfg"), "../shared/kerfal.cfg");
    }
    for (const std::string& d : {door, shared})
      for (const auto& e : std::filesystem::directory_iterator(d))
        EXPECT_FALSE(e.path().string().ends_with(".new")) << e.path();
  }
}

// The converted file as the door's own reader takes it, every line read.
DoorConfig AsTheDoorReadsIt(const std::string& path) {
  CfgReader reader;
  EXPECT_EQ(reader.Open(path), 0);
  DoorConfig cfg;
  int badLine = -1;
  ParseDoorConfig(reader, &cfg, &badLine);
  EXPECT_EQ(badLine, 0);
  return cfg;
}

TEST(KfChange, TheDoorReadsWhatItWrites) {
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  ASSERT_EQ(RunKfChange(dir.path()).code, 0);
  const DoorConfig cfg = AsTheDoorReadsIt(dir / "kerfal.cfg");
  EXPECT_EQ(cfg.Language, 2);
  EXPECT_EQ(cfg.NormalLevel, 20);
  EXPECT_EQ(cfg.SysopLevel, 100);
  EXPECT_TRUE(cfg.AskPassword);
  EXPECT_TRUE(cfg.NotifySysop);
  EXPECT_EQ(cfg.UserSetFlags[0], "A1F");
  EXPECT_EQ(cfg.SysopResetFlags[3], "D4F");
  EXPECT_EQ(cfg.ExtraQuestions[1], "Question two");
  EXPECT_EQ(cfg.AdmitMode, 2);
  EXPECT_EQ(cfg.PasswordTries, 3);
  for (int k = 0; k < kQuestionFields; ++k) {
    EXPECT_EQ(cfg.FieldColumn[size_t(k)], 0);
    EXPECT_EQ(cfg.FieldRow[size_t(k)], 0);
  }
}

// The door's number reader skips a line that holds nothing above a blank;
// an admit line like that (also one whose first character is a blank or a
// tab) would make it take the tries as the admit value.
TEST(KfChange, AnEmptyOrBlankAdmitLineKeepsTheLaterValuesInPlace) {
  for (const char* admit : {"", " ", " 2", "\t"}) {
    SCOPED_TRACE(std::string("admit \"") + admit + "\"");
    test::TempDir dir;
    auto old = OldLayout();
    old[28] = admit;
    old[29] = "2";
    WriteLines(dir / "kerfal.cfg", old);
    ASSERT_EQ(RunKfChange(dir.path()).code, 0);
    const DoorConfig cfg = AsTheDoorReadsIt(dir / "kerfal.cfg");
    EXPECT_EQ(cfg.AdmitMode, 1) << "an empty admit line meant admit";
    EXPECT_EQ(cfg.PasswordTries, 2) << "the tries stay the tries";
  }
}

TEST(KfChange, AdmitValues) {
  struct Case {
    const char* old;
    const char* now;
  } cases[] = {{"J", "1"}, {"y", "1"}, {"n", "2"}, {"1", "1"}, {"2", "2"}, {"", "1"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto old = OldLayout();
    old[28] = c.old;
    WriteLines(dir / "kerfal.cfg", old);
    ASSERT_EQ(RunKfChange(dir.path()).code, 0);
    auto lines = SplitCrLf(ReadFile(dir / "kerfal.cfg"));
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[25], c.now) << "admit " << c.old;
  }
}

TEST(KfChange, RefusesAFileThatIsAlreadyConverted) {
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  ASSERT_EQ(RunKfChange(dir.path()).code, 0);
  std::string converted = ReadFile(dir / "kerfal.cfg");
  RunResult again = RunKfChange(dir.path());
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.out.find("Nothing was changed"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), converted);
}

TEST(KfChange, WithoutAFileItSaysWhereItLookedAndWritesNothing) {
  test::TempDir dir;
  RunResult r = RunKfChange(dir.path());
  EXPECT_EQ(r.code, 3);
  const std::string here = std::filesystem::canonical(dir.path()).string() + "/";
  // Broken at blanks into lines of at most 80 columns.
  std::string joined = std::regex_replace(r.out, std::regex("\n(?!$)"), " ");
  EXPECT_EQ(joined, "There is no kerfal.cfg in " + here +
                        ": nothing was converted and no file was written. Run KFCHANGE in the "
                        "door's directory, where the KERFAL.CFG of the earlier layout is.\n");
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
  EXPECT_EQ(r.out.find("Succes"), std::string::npos) << "no success for nothing";
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string()[0], '.') << "written: " << e.path();
}

// An editor leaves empty or blank lines after the last one; they hold no
// value of the earlier layout, and the file converts as its 30 lines.
TEST(KfChange, EmptyAndBlankLinesAfterLineThirtyDoNotCount) {
  test::TempDir plainDir;
  WriteLines(plainDir / "kerfal.cfg", OldLayout());
  ASSERT_EQ(RunKfChange(plainDir.path()).code, 0);
  const std::string expected = ReadFile(plainDir / "kerfal.cfg");
  struct Case {
    const char* what;
    const char* tail;  // written after the 30 lines
  } cases[] = {
      {"one empty line", "\r\n"},
      {"a line end of a Linux editor", "\n"},
      {"blank lines", "   \r\n\t\r\n\r\n"},
      {"an empty line and a Ctrl-Z", "\r\n\x1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    WriteLines(dir / "kerfal.cfg", OldLayout());
    std::ofstream(dir / "kerfal.cfg", std::ios::binary | std::ios::app) << c.tail;
    RunResult r = RunKfChange(dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, kConverted);
    EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), expected);
  }
}

// Anything past line 30, or the full length of the new layout, means the
// file is not the earlier layout: converting it would move its values.
TEST(KfChange, AFileThatIsNotTheEarlierLayoutIsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  } cases[] = {
      {"a value on line 31", [] { auto l = OldLayout(); l.push_back("26"); return l; }()},
      {"a value after blank lines", [] { auto l = OldLayout(); l.insert(l.end(), {"", " ", "x"}); return l; }()},
      {"61 lines whose positions are empty",
       [] { auto l = OldLayout(); l.resize(61); return l; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    WriteLines(dir / "kerfal.cfg", c.lines);
    const std::string before = ReadFile(dir / "kerfal.cfg");
    RunResult r = RunKfChange(dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("Nothing was changed"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), before);
  }
}

TEST(KfChange, ALetterOnLineThirtyIsError106AndTheFileStays) {
  test::TempDir dir;
  auto old = OldLayout();
  old[29] = "x";
  WriteLines(dir / "kerfal.cfg", old);
  std::string before = ReadFile(dir / "kerfal.cfg");
  RunResult r = RunKfChange(dir.path());
  EXPECT_EQ(r.code, 106);
  EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), before);
  EXPECT_NE(r.err.find("reading " + std::filesystem::canonical(dir.path()).string() +
                       "/kerfal.cfg, line 30: the line holds no number"),
            std::string::npos)
      << r.err;
}

TEST(KfChange, AFileThatIsThereButUnreadableIsLeftAlone) {
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  std::string before = ReadFile(dir / "kerfal.cfg");
  // The directory lets the program write; the file does not let it read.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "kerfal.cfg").c_str(), 0), 0);
  RunResult r = RunKfChange(dir.path(), true);
  EXPECT_EQ(r.code, 5) << "access denied, not a conversion of empty values";
  EXPECT_EQ(r.out, "") << "no success message";
  EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), before) << "the sysop's file stays as it was";
  EXPECT_FALSE(std::ifstream(dir / "kerfal.cfg.new").good());
}

// A FIFO (alone, or held open by another program), a link to /dev/zero or
// a file far larger than a KERFAL.CFG where KFCHANGE reads: it ends at
// once with a run-time error naming the file, and leaves it as it was.
TEST(KfChange, AFifoADeviceOrAHugeFileIsNamedAndLeftAlone) {
  alarm(60);  // a KFCHANGE stuck in open() or read() fails the test
  struct Case {
    const char* what;
    int code;
    std::string said;  // after the file's path on standard error
  } cases[] = {
      {"a FIFO", 5, ": opening {}/kerfal.cfg: a FIFO (named pipe), not a regular file."},
      {"a FIFO held open", 5, ": opening {}/kerfal.cfg: a FIFO (named pipe), not a regular file."},
      {"a link to /dev/zero", 5, ": opening {}/kerfal.cfg: a character device, not a regular file."},
      {"1 GiB", 100, ": reading {}/kerfal.cfg: larger than such a file can be (more than 65536 bytes)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string cfg = dir / "kerfal.cfg";
    int holder = -1;
    if (c.code == 100) {
      WriteLines(cfg, OldLayout());
      ASSERT_EQ(truncate(cfg.c_str(), off_t(1) << 30), 0);
    } else if (std::string(c.what).find("FIFO") != std::string::npos) {
      ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
      if (std::string(c.what).find("held") != std::string::npos) holder = open(cfg.c_str(), O_RDWR | O_CLOEXEC);
    } else {
      ASSERT_EQ(symlink("/dev/zero", cfg.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(cfg.c_str(), &before), 0);
    RunResult r = RunKfChange(dir.path());
    if (holder >= 0) close(holder);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "") << "no success message";
    std::string said = c.said;
    said.replace(said.find("{}"), 2, std::filesystem::canonical(dir.path()).string());
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    struct stat after {};
    ASSERT_EQ(lstat(cfg.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file stays as it was";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(std::filesystem::exists(dir / "kerfal.cfg.new"));
  }
  alarm(0);
}

// A link planted at kerfal.cfg.new, the name the new file is written under
// first: the link goes, its target stays as it was, the conversion is done.
TEST(KfChange, ALinkPlantedAtTheNewFileIsNotWrittenThrough) {
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  std::ofstream(dir / "victim") << "the sysop's own file";
  ASSERT_EQ(symlink("victim", (dir / "kerfal.cfg.new").c_str()), 0);
  RunResult r = RunKfChange(dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kConverted);
  EXPECT_EQ(ReadFile(dir / "victim"), "the sysop's own file");
  EXPECT_EQ(SplitCrLf(ReadFile(dir / "kerfal.cfg")).size(), 61u);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "kerfal.cfg.new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kerfal.cfg.new"));
}

TEST(KfChange, ANewFileThatCannotBeWrittenStopsWithARunTimeError) {
  test::TempDir dir;
  WriteLines(dir / "kerfal.cfg", OldLayout());
  std::string before = ReadFile(dir / "kerfal.cfg");
  // The new file's name taken by a directory: it cannot be created.
  ASSERT_EQ(mkdir((dir / "kerfal.cfg.new").c_str(), 0755), 0);
  RunResult r = RunKfChange(dir.path());
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "") << "no success message";
  EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), before) << "the old file stays as it was";
  // Standard error names the file and the operation beside the number.
  EXPECT_NE(r.err.find("Runtime error 5 at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": creating " + std::filesystem::canonical(dir.path()).string() +
                       "/kerfal.cfg.new: access denied"),
            std::string::npos)
      << r.err;
}

// The writes of the new KERFAL.CFG failing: a full disk or an I/O error
// stops KFCHANGE with its DOS error and no success message, the sysop's file
// stays as it was and no temporary file is left behind; an interrupted
// write or rename is tried again and the conversion completes.
TEST(KfChange, FaultsWhileKerfalCfgIsReplaced) {
  struct Case {
    const char* name;
    const char* faults;
    int code;
  };
  // KFCHANGE writes no other file through the system-call table, so the
  // rules need not name the new file.
  const Case cases[] = {
      {"disk full", "write:errno=ENOSPC", 101},
      {"quota", "write:errno=EDQUOT", 101},
      {"I/O error", "write:errno=EIO", 101},
      {"the rename fails", "rename:errno=EIO", 101},
      {"interrupted writes", "write:times=3:errno=EINTR", 0},
      {"short writes", "write:times=0:most=7", 0},
      {"an interrupted rename", "rename:times=2:errno=EINTR", 0},
  };
  test::TempDir calmDir;
  WriteLines(calmDir / "kerfal.cfg", OldLayout());
  const RunResult calm = RunKfChange(calmDir.path());
  ASSERT_EQ(calm.code, 0);
  const std::string converted = ReadFile(calmDir / "kerfal.cfg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    WriteLines(dir / "kerfal.cfg", OldLayout());
    const std::string before = ReadFile(dir / "kerfal.cfg");
    RunResult r = RunKfChange(dir.path(), false, c.faults);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.out, calm.out);
      EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), converted);
    } else {
      EXPECT_EQ(r.out, "") << "no success message";
      EXPECT_EQ(ReadFile(dir / "kerfal.cfg"), before) << "the sysop's file stays as it was";
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"kerfal.cfg"}) << "a temporary file was left";
  }
}

}  // namespace
}  // namespace kf
