// The sysop's console on a real terminal: a program started in a tmux pane
// draws its screen with colours and box characters, gets the local keys as
// PC keys, and gives the terminal back however it ends.
//
// The program is this test binary itself, started again with
// KF_CONSOLE_HELPER set, running the disabled helper test below.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "runtime/keys.h"
#include "tests/support/node.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace kf {
namespace {

// --- the program in the pane ------------------------------------------------

void Put(int col, int row, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) Screen().Put(col + int(i), row, Cell{uint8_t(text[i]), attr});
}

void DrawBox() {
  constexpr uint8_t kBox = 0x1E;  // yellow on blue
  Put(3, 2, "\xC9" + std::string(20, '\xCD') + "\xBB", kBox);
  Put(3, 3, "\xBA KERFAL console     \xBA", kBox);
  Put(3, 4, "\xC8" + std::string(20, '\xCD') + "\xBC", kBox);
  Put(3, 6, "Red text", 0x04);
  Put(3, 7, "Blinking", 0x8F);
  Put(80, 25, "#", 0x02);  // the last cell of the screen
  Screen().SetCursorRaw(1, 9);
}

TEST(ConsoleHelper, DISABLED_Program) {
  const char* out = getenv("KF_CONSOLE_HELPER");
  if (!out) GTEST_SKIP() << "started by the terminal tests";
  std::string keysFile = std::string(out) + "/keys";
  {
    std::ofstream pid(std::string(out) + "/pid");
    pid << getpid() << "\n";
  }
  int code = RunProgram([&] {
    if (getenv("KF_CONSOLE_SAME_LINE")) {
      // The caller's line is this very terminal (standard input here).
      std::ofstream f(keysFile);
      f << "opened=" << ConsoleOpen() << " ";
      ConsoleLineOpened(0);
      f << "after_line=" << ConsolePresent() << " ";
      return;
    }
    if (!ConsoleOpen()) EndProgram(7);
    DrawBox();
    for (;;) {
      char k = GetKey();
      std::ofstream f(keysFile, std::ios::app);
      f << int(uint8_t(k)) << " ";
      if (k == 'q') break;
      if (k == 's') {
        // An external program in between: it finds the terminal as the
        // shell left it and writes on it.
        ConsoleSuspend();
        std::string cmd = "stty -g > '" + std::string(out) + "/during'; echo OUTSIDE > /dev/tty";
        if (system(cmd.c_str()) != 0) EndProgram(8);
        ConsoleResume();
        Put(3, 12, "resumed", 0x07);
      }
      Put(3, 11, "last key " + std::to_string(int(uint8_t(k))) + "   ", 0x07);
    }
  });
  std::exit(code);
}

// --- the tests ------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

using test::ShellQuote;

// A pane of 80 by 25 with the helper in a shell.
class Pane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  // Runs program (a shell command) in the pane, inside a shell that notes
  // the terminal's settings before and after and the exit code.
  void Start(const std::string& program) {
    std::string script = "stty -g > " + ShellQuote(dir_ / "before") + "; " + program + " > " +
                         ShellQuote(dir_ / "log") + " 2>&1; echo $? > " + ShellQuote(dir_ / "rc") + "; stty -g > " +
                         ShellQuote(dir_ / "after") + "; echo SHELL-BACK";
    pane_ = std::make_unique<test::TmuxPane>(script);
    ASSERT_TRUE(pane_->Started());
  }
  void StartHelper() {
    Start("KF_CONSOLE_HELPER=" + ShellQuote(dir_.path()) + " " + ShellQuote(SelfPath()) +
          " --gtest_filter=ConsoleHelper.DISABLED_Program --gtest_also_run_disabled_tests");
  }
  void Keys(const std::vector<std::string>& keys) { pane_->Keys(keys); }
  std::string Capture() { return pane_->Text(); }
  bool WaitFor(const std::function<bool()>& done) { return test::WaitUntil(done); }
  bool PaneShows(const std::string& text) { return pane_->WaitFor(text); }
  std::string Keys() { return ReadFile(dir_ / "keys"); }
  void ExpectTerminalGivenBack(const std::string& rc) {
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_ / "after").empty(); })) << ReadFile(dir_ / "log");
    EXPECT_EQ(ReadFile(dir_ / "rc"), rc);
    EXPECT_EQ(ReadFile(dir_ / "after"), ReadFile(dir_ / "before"));  // the same stty settings
    EXPECT_TRUE(PaneShows("SHELL-BACK"));
  }

  test::TempDir dir_;
  std::unique_ptr<test::TmuxPane> pane_;
};

TEST_F(Pane, ShowsTheScreenWithBoxCharactersAndColours) {
  StartHelper();
  // The whole screen drawn: the box, both texts and the last cell's mark.
  test::PaneScreen shown;
  ASSERT_TRUE(pane_->WaitUntil(
      [](const test::PaneScreen& now) {
        return now.Contains("\xE2\x95\x9A") && now.Contains("Blinking") && now.Contains("#");
      },
      test::kPatienceMs, &shown))
      << shown.Joined() << ReadFile(dir_ / "log");
  std::string text = shown.Joined();
  EXPECT_NE(text.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90"), std::string::npos) << text;  // ╔══
  EXPECT_NE(text.find("\xE2\x95\x91 KERFAL console     \xE2\x95\x91"), std::string::npos) << text;  // ║ ... ║
  EXPECT_NE(text.find("\xE2\x95\x9A"), std::string::npos) << text;  // ╚
  std::string coloured = pane_->TextWithColours();
  // Yellow (bright brown) on blue for the box, red for the text, blink.
  size_t box = coloured.find("KERFAL console");
  ASSERT_NE(box, std::string::npos) << coloured;
  std::string beforeBox = coloured.substr(0, box);
  EXPECT_NE(beforeBox.rfind("[44m"), std::string::npos) << coloured;
  EXPECT_TRUE(beforeBox.rfind("[93m") != std::string::npos || beforeBox.rfind("[1m") != std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("[31mRed text"), std::string::npos) << coloured;
  size_t red = coloured.find("Red text"), blink = coloured.find("Blinking");
  ASSERT_NE(blink, std::string::npos);
  EXPECT_NE(coloured.substr(red, blink - red).find("[5m"), std::string::npos) << coloured;
  // Row 25 column 80 was drawn without scrolling the screen.
  std::istringstream rows(text);
  std::string line, last;
  int n = 0;
  while (std::getline(rows, line)) {
    ++n;
    last = line;
  }
  EXPECT_EQ(n, 25);
  EXPECT_EQ(last.size(), 80u);
  EXPECT_EQ(last.back(), '#');
  Keys({"q"});
  ExpectTerminalGivenBack("0\n");
}

TEST_F(Pane, LocalKeysArriveAsPcKeys) {
  StartHelper();
  ASSERT_TRUE(PaneShows("KERFAL console")) << ReadFile(dir_ / "log");
  Keys({"Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage", "IC", "DC", "BTab"});
  Keys({"F1", "F10", "M-q", "a", "Enter", "BSpace", "Tab"});
  pane_->Type("\xC3\xA9");  // é
  Keys({"C-c", "q"});
  ASSERT_TRUE(WaitFor([&] { return Keys().find("113 ") != std::string::npos; })) << Keys();
  EXPECT_EQ(Keys(),
            "0 72 0 80 0 75 0 77 0 71 0 79 0 73 0 81 0 82 0 83 0 15 "
            "0 59 0 68 0 16 97 13 8 9 130 3 113 ");
  ExpectTerminalGivenBack("0\n");
}

TEST_F(Pane, LoneEscapeArrivesAsEsc) {
  StartHelper();
  ASSERT_TRUE(PaneShows("KERFAL console")) << ReadFile(dir_ / "log");
  Keys({"Escape"});
  ASSERT_TRUE(WaitFor([&] { return Keys() == "27 "; })) << Keys();
  Keys({"q"});
  ExpectTerminalGivenBack("0\n");
}

TEST_F(Pane, TerminateSignalGivesTheTerminalBack) {
  StartHelper();
  ASSERT_TRUE(PaneShows("KERFAL console")) << ReadFile(dir_ / "log");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_ / "pid").empty(); }));
  pid_t pid = std::stoi(ReadFile(dir_ / "pid"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectTerminalGivenBack("0\n");
  EXPECT_EQ(Keys(), "");
}

TEST_F(Pane, ProgramInBetweenGetsTheNormalTerminalAndTheScreenComesBack) {
  StartHelper();
  ASSERT_TRUE(PaneShows("KERFAL console")) << ReadFile(dir_ / "log");
  Keys({"s"});
  ASSERT_TRUE(PaneShows("resumed")) << Capture() << ReadFile(dir_ / "log");
  EXPECT_EQ(ReadFile(dir_ / "during"), ReadFile(dir_ / "before"));
  std::string t = Capture();
  EXPECT_NE(t.find("KERFAL console"), std::string::npos) << t;
  EXPECT_EQ(t.find("OUTSIDE"), std::string::npos) << t;  // redrawn whole
  Keys({"Down", "q"});
  ExpectTerminalGivenBack("0\n");
  EXPECT_EQ(Keys(), "115 0 80 113 ");
}

TEST_F(Pane, StepsAsideWhenTheCallersLineIsTheSameTerminal) {
  Start("KF_CONSOLE_SAME_LINE=1 KF_CONSOLE_HELPER=" + ShellQuote(dir_.path()) + " " + ShellQuote(SelfPath()) +
        " --gtest_filter=ConsoleHelper.DISABLED_Program --gtest_also_run_disabled_tests");
  ExpectTerminalGivenBack("0\n");
  EXPECT_EQ(Keys(), "opened=1 after_line=0 ");
}

// The real door runtime on the sysop's terminal: a local call of
// kf_testdoor shows its status line, hands the sysop's hot keys to the
// sysop-key table and other keys to the program, and Alt-Q ends it.
TEST_F(Pane, DoorOnTheSysopsTerminal) {
  test::Node node;
  node.exitInfo.baudRate = 0;  // a local call: the sysop is the caller
  node.exitInfo.statusLineMode = 1;
  node.WriteFiles();
  if (access(node.ProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "kf_testdoor is not built";
  Start("cd " + ShellQuote(node.NodeDir()) + " && KF_TESTDOOR=waitkey " + ShellQuote(node.ProgramPath()));
  ASSERT_TRUE(WaitFor([&] {
    std::string t = Capture();
    std::istringstream rows(t);
    std::string line;
    int n = 0, status = 0;
    while (std::getline(rows, line))
      if (++n >= 24 && line.find_first_not_of(' ') != std::string::npos) ++status;
    return status > 0;
  })) << Capture() << ReadFile(dir_ / "log");
  // Cursor up is the sysop's "one minute more": it never reaches the door.
  Keys({"Up", "a", "Left"});
  ASSERT_TRUE(PaneShows("[KEY 75]")) << Capture();
  std::string t = Capture();
  EXPECT_EQ(t.find("[KEY 72]"), std::string::npos) << t;
  size_t a = t.find("[KEY 97]"), zero = t.find("[KEY 0]");
  EXPECT_NE(a, std::string::npos) << t;
  EXPECT_NE(zero, std::string::npos) << t;
  Keys({"M-q"});  // quit to the BBS
  ExpectTerminalGivenBack("0\n");
}

}  // namespace
}  // namespace kf
