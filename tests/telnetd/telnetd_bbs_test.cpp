// The door as a Remote Access-compatible BBS running natively on Linux runs
// it: Debian's telnet daemon (inetutils-telnetd) gives each caller a
// pseudo-terminal and starts the BBS on it; the BBS (the stand-in
// tests/support/telnetd-bbs) writes the call files and runs the door with
// DOOR_COM1=stdio and DOOR_CONSOLE=none, every other setting at its
// default. The caller is Debian's telnet in a UTF-8 tmux pane.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/telnetd.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

const std::string kStandIn = std::string(KF_SOURCE_DIR) + "/tests/support/telnetd-bbs";
const std::string kFill = "\xe2\x96\x91";  // ░, the fields' fill

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The BBS's tree: kfnode's sample node, the caller's record where the
// stand-in takes it from, text commands on in CONFIG.RA, and screen 2
// running kf_lineprobe (as ../../lp) through a text file's run code, which
// writes PROGRAM-RAN to the caller and its descriptors to
// BBS/program-fds.txt.
void MakeBbs(const std::string& root) {
  ToolResult init = RunTool({std::string(KF_BIN_DIR) + "/kfnode", "init", root});
  ASSERT_EQ(init.status, 0) << init.err;
  fs::create_directories(root + "/BBS");
  ExitInfoFixture caller;
  SetNewCaller(caller);
  caller.passwordCrc32 = 0x53A5D09Cu;  // "SECRET"
  caller.WriteTo(root + "/BBS/caller.bbs");

  const std::string config = CaselessPath(root + "/RA/config.ra");
  Bytes cfg = ReadFileBytes(config);
  ASSERT_GT(cfg.size(), off::kTextCommands);
  PokeU8(cfg, off::kTextCommands, 1);
  WriteFileBytes(config, cfg);

  fs::copy_file(std::string(KF_BIN_DIR) + "/kf_lineprobe", root + "/lp");
  const std::string screen2 = root + "/DOORS/KERFAL/kerfal-2.ans";
  Bytes s2 = ReadFileBytes(screen2);
  const std::string run = "\x1b[10;4H\x18../../lp PROGRAM-RAN ../../BBS/program-fds.txt|";
  s2.insert(s2.end(), run.begin(), run.end());
  WriteFileBytes(screen2, s2);
}

TEST(TelnetdBbs, TheDoorBehindATelnetDaemonSpeaksUtf8AndHandsOnOnlyTheLine) {
  if (!TelnetDaemon::Available() || !TmuxPane::Available() || access("/usr/bin/telnet", X_OK) != 0)
    GTEST_SKIP() << "inetutils-telnetd, tmux or telnet missing";
  TempDir tmp;
  const std::string root = tmp.path() + "/bbs";
  // telnetd splits its -E at blanks and expands "%".
  ASSERT_EQ((kStandIn + root).find_first_of(" %"), std::string::npos) << kStandIn << " " << root;
  MakeBbs(root);
  if (HasFatalFailure()) return;
  TelnetDaemon daemon({kStandIn, root});
  ASSERT_TRUE(daemon.Ok());

  // The pane keeps tmux's own TERM, which telnetd hands to the BBS; the
  // door, on a plain stream, asks the terminal itself.
  TmuxPane t(TmuxPane::TelnetCommand(daemon.Port()));
  PaneScreen s;
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Contains("05-06-70"); }, kPatienceMs, &s))
      << s.Joined() << "\n" << ReadFileText(root + "/BBS/exit-code");
  RecordProperty("screen1", s.Joined());
  // Screen 1 in UTF-8: the box, the dotted questions, the fields at column
  // 30 with their fill, the rule; no replacement mark anywhere.
  EXPECT_EQ(s.Cells(1, 2, 1), "\xe2\x95\x94");   // ╔
  EXPECT_EQ(s.Cells(1, 79, 1), "\xe2\x95\x97");  // ╗
  EXPECT_EQ(s.Cells(2, 79, 1), "\xe2\x95\x91");  // ║
  EXPECT_EQ(s.Cells(3, 2, 1), "\xe2\x95\x9a");   // ╚
  EXPECT_EQ(s.Cells(7, 4, 9), "Full name");
  EXPECT_EQ(s.Cells(7, 27, 2), "\xc2\xb7:");
  EXPECT_EQ(s.Cells(7, 30, 9), "John Doe" + kFill);
  EXPECT_EQ(s.Cells(8, 30, 14), "Main Street 1" + kFill);
  EXPECT_EQ(s.Cells(21, 2, 1), "\xe2\x94\x80");  // ─
  EXPECT_EQ(s.Joined().find("\xef\xbf\xbd"), std::string::npos) << s.Joined();

  // Backspace (DEL from tmux) and Cursor Left correct the address.
  t.Keys({"Enter"});
  t.Type("Kerkstrx");
  t.Keys({"BSpace"});
  t.Type("at 5");
  t.Keys({"Left", "Left", "Left"});
  t.Type("a");
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(8, 30, 13) == "Kerkstraat 5" + kFill; },
                          kPatienceMs, &s))
      << s.Joined();
  // Enter goes on to the postcode, Cursor Up back to the address, Cursor
  // Down on again: the cursor stands after each field's text.
  t.Keys({"Enter"});
  EXPECT_TRUE(WaitUntil([&] { return t.Cursor() == std::pair<int, int>(36, 9); })) << t.Cursor().first;
  t.Keys({"Up"});
  EXPECT_TRUE(WaitUntil([&] { return t.Cursor() == std::pair<int, int>(42, 8); })) << t.Cursor().first;
  t.Keys({"Down"});
  EXPECT_TRUE(WaitUntil([&] { return t.Cursor() == std::pair<int, int>(36, 9); })) << t.Cursor().first;
  t.Keys({"Enter", "Enter", "Enter", "Enter"});
  t.Type("USR");
  t.Keys({"Enter", "Enter", "Enter"});
  t.Type("Y");
  t.Keys({"Enter"});

  // Screen 2 runs the program, which writes to the caller on the line the
  // door handed it.
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Contains("PROGRAM-RAN"); }, kPatienceMs, &s))
      << s.Joined();
  RecordProperty("screen2", s.Joined());
  EXPECT_NE(s.Row(5).find("Do you run a BBS of your own? (Y/N)"), std::string::npos) << s.Joined();
  EXPECT_EQ(s.Cells(10, 4, 11), "PROGRAM-RAN");
  EXPECT_EQ(s.Cells(13, 20, 1), "\xe2\x94\x8c");  // ┌
  t.Type("N");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Password :")) << t.Text();
  t.Type("Secrwt");
  t.Keys({"BSpace", "BSpace"});
  t.Type("et");
  ASSERT_TRUE(t.WaitUntil([](const PaneScreen& now) { return now.Cells(8, 1, 20) == "  Password : ****** "; },
                          kPatienceMs, &s))
      << s.Joined();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Connection closed", 2 * kPatienceMs)) << t.Text();
  s = t.Screen();
  RecordProperty("pane", s.Joined());
  EXPECT_TRUE(s.Contains("Back at the BBS: the door ended with exit code 0. Goodbye.")) << s.Joined();
  EXPECT_EQ(t.History().find("Again ..."), std::string::npos) << t.History();

  // The files: the caller stored with the corrected address, the level the
  // door gives in the call record the BBS took back.
  EXPECT_EQ(ReadFileText(root + "/BBS/exit-code"), "0\n");
  const Bytes ei = ReadFileBytes(root + "/BBS/exitinfo.after");
  ASSERT_GT(ei.size(), off::kSecurityLevel + 1);
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 20);
  EXPECT_EQ(PStrAt(ei, off::kAddressLine1), "Kerkstraat 5");
  const Bytes dat = ReadFileBytes(CaselessPath(root + "/DOORS/KERFAL/kerfal.dat"));
  ASSERT_EQ(dat.size(), 720u);
  EXPECT_EQ(PStrAt(dat, 0), "John Doe");
  EXPECT_EQ(PStrAt(dat, 48), "Kerkstraat 5");
  EXPECT_EQ(PStrAt(dat, 48 * 8), "USR");
  const std::string lst = ReadFileText(CaselessPath(root + "/DOORS/KERFAL/USERS.LST"));
  EXPECT_NE(lst.find("Name                   : John Doe\r\nAdress                 : Kerkstraat 5\r\n"),
            std::string::npos)
      << lst;

  // The BBS had its own descriptors 3, 4 and 7 open when it started the
  // door; the program the door ran has none of them: only the caller's
  // line (the pseudo-terminal) above 2, named in its DOOR_COM1.
  const std::string bbsFds = ReadFileText(root + "/BBS/bbs-fds.txt");
  RecordProperty("bbs-fds", bbsFds);
  for (const char* fd : {" 3 -> ", " 4 -> ", " 7 -> "}) EXPECT_NE(bbsFds.find(fd), std::string::npos) << bbsFds;
  const std::string programFds = ReadFileText(root + "/BBS/program-fds.txt");
  RecordProperty("program-fds", programFds);
  const std::vector<std::string> lines = Lines(programFds);
  ASSERT_EQ(lines.size(), 2u) << programFds;
  ASSERT_EQ(lines[0].rfind("DOOR_COM1=fd:", 0), 0u) << programFds;
  const std::string fd = lines[0].substr(std::string("DOOR_COM1=fd:").size());
  EXPECT_EQ(lines[1].rfind(fd + " /dev/pts/", 0), 0u) << programFds;
}

}  // namespace
}  // namespace kf::test
