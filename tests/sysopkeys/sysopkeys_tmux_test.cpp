// The sysop keys typed on the local console of a real door in a tmux pane,
// with a caller connected over TCP: the pages, the security and paging
// prompts, the time keys, a sysop command, the DOS shell, the lock-out,
// and the same bytes from the caller triggering none of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/caller.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/ra_files.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace kf::test {
namespace {

class SysopKeysPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
    // The caller: the door connects to this port when it opens COM1.
    ASSERT_TRUE(listener_.Ok());
  }

  void Start() {
    node_.exitInfo.baudRate = 38400;
    node_.exitInfo.securityLevel = 20;
    node_.exitInfo.minutesAllowed = 30;
    node_.exitInfo.statusLineMode = 1;
    node_.config.logFileName = node_.InSystem("RA.LOG");
    node_.config.sysopCommands[0] = node_.Root() + "/cmd.sh one";
    node_.WriteFiles();
    WriteFileBytes(node_.InSystem("LIMITS.RA"), LimitsFile({{75, 120, {}}}));
    WriteFileText(node_.Root() + "/cmd.sh", "#!/bin/sh\necho \"$@\" > " + node_.Root() + "/cmd.txt\n");
    chmod((node_.Root() + "/cmd.sh").c_str(), 0755);

    PaneOptions o;
    o.cwd = node_.NodeDir();
    o.env = {{"KF_TESTDOOR", "waitkey"},
             {"SHELL", "/bin/sh"},
             {"DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(listener_.Port())}};
    pane_ = std::make_unique<TmuxPane>(
        "exec " + ShellQuote(node_.ProgramPath()) + " 2> " + ShellQuote(node_.Root() + "/stderr"), o);
    ASSERT_TRUE(pane_->Started());
    int fd = listener_.Accept();
    ASSERT_GE(fd, 0) << ReadFileText(node_.Root() + "/stderr");
    caller_ = CallerEnd(fd);
  }

  void Keys(const std::vector<std::string>& keys) { pane_->Keys(keys); }
  std::string Capture() { return pane_->Text(); }
  bool Shows(const std::string& text) { return pane_->WaitFor(text); }
  // What the caller received so far.
  const std::string& Received() {
    caller_.ReadAvailable();
    return caller_.Received();
  }
  bool CallerGot(const std::string& text) { return caller_.ReadUntil(text); }

  Node node_;
  LoopbackListener listener_;
  std::unique_ptr<TmuxPane> pane_;
  CallerEnd caller_;
};

TEST_F(SysopKeysPane, LocalHotKeysActAndTheCallersBytesDoNot) {
  Start();
  ASSERT_TRUE(Shows("John Doe of Amsterdam at 38400 bps")) << Capture() << ReadFileText(node_.Root() + "/stderr");
  ASSERT_TRUE(Shows("Security: 20    Time: 30 mins"));

  // Function keys switch the pages.
  Keys({"F2"});
  EXPECT_TRUE(Shows("Voice#: 020-7654321")) << Capture();
  Keys({"F9"});
  EXPECT_TRUE(Shows("ALT: [C]hat [E]dit")) << Capture();
  Keys({"F1"});
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();

  // Alt-S 7 5 Enter: level 75 with LIMITS.RA's 120 minutes.
  Keys({"M-s"});
  EXPECT_TRUE(Shows("Enter new security: 20_")) << Capture();
  Keys({"7", "5", "Enter"});
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();

  // Alt-O N: paging on, stored for the other lines.
  Keys({"M-o"});
  EXPECT_TRUE(Shows("Paging options: Paging Hours/Off/oN. (H/O/N)")) << Capture();
  Keys({"n"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFileText(node_.InSystem("PageStat.RA")) == "3\r\n"; }));
  EXPECT_TRUE(Shows("[PAGE ON]")) << Capture();

  // Alt-N toggles the sysop-next flag and redraws.
  Keys({"M-n"});
  EXPECT_TRUE(Shows("[SN]")) << Capture();
  Keys({"M-n"});
  EXPECT_TRUE(pane_->WaitUntil([](const PaneScreen& now) { return !now.Contains("[SN]"); })) << Capture();

  // Cursor up gives a minute, cursor down takes one.
  Keys({"Up"});
  EXPECT_TRUE(Shows("Time: 121 mins")) << Capture();
  Keys({"Down"});
  EXPECT_TRUE(Shows("Time: 120 mins")) << Capture();

  // Alt-F1 runs the first sysop command.
  Keys({"M-F1"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFileText(node_.Root() + "/cmd.txt") == "one\n"; }));
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();

  // The caller sends the same bytes: Alt-S, Alt-Q, cursor up, F1. They are
  // keys for the door, never hot keys.
  std::string bytes("\0\x1F\0\x10\x1B[A\0\x3B", 9);
  ASSERT_TRUE(caller_.Send(bytes));
  EXPECT_TRUE(CallerGot("[KEY 59]")) << Received();
  EXPECT_NE(Received().find("[KEY 0]\r\n[KEY 31]\r\n[KEY 0]\r\n[KEY 16]\r\n[KEY 0]\r\n[KEY 72]"),
            std::string::npos)
      << Received();
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();
  EXPECT_EQ(Capture().find("Enter new security"), std::string::npos);

  // Alt-J: a shell in the pane, and the screen back afterwards.
  Keys({"M-j"});
  EXPECT_TRUE(pane_->WaitUntil([](const PaneScreen& now) { return !now.Contains("John Doe of Amsterdam"); }))
      << Capture();
  pane_->Type("echo SHELLRAN > shell.txt; exit");
  Keys({"Enter"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFileText(node_.InNode("shell.txt")) == "SHELLRAN\n"; }));
  EXPECT_TRUE(Shows("John Doe of Amsterdam")) << Capture();
  EXPECT_TRUE(Shows("[KEY 59]")) << Capture();  // the door's own text is back too
  EXPECT_TRUE(Shows("Security: 75    Time: 120 mins")) << Capture();

  // Alt-L: the lock-out ends the call with level 0 and no time left.
  Keys({"M-l"});
  std::optional<int> code = pane_->WaitForExit();
  ASSERT_TRUE(code.has_value()) << Capture() << ReadFileText(node_.Root() + "/stderr");
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(CallerGot("Sorry, but your access to this system has been suspended by the sysop."));
  Bytes ei = ReadFileBytes(node_.InNode("EXITINFO.BBS"));
  ASSERT_EQ(ei.size(), kExitInfoBytes);
  EXPECT_EQ(U16At(ei, off::kSecurityLevel), 0);
  EXPECT_EQ(U16At(ei, off::kMinutesAllowed), 0);
  EXPECT_NE(ReadFileText(node_.InSystem("RA.LOG")).find("User disconnected after lockout message."),
            std::string::npos);
}

}  // namespace
}  // namespace kf::test
