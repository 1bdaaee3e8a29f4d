// The sysop keys dispatched in the process: each default key, the F-keys,
// StatusLineFixed, and keys that are queued instead of dispatched.
#include "console/sysopkeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <regex>
#include <set>

#include "bbsfiles/raconfig.h"
#include "console/guards.h"
#include "doorstart/wiring.h"
#include "console/statusline.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/keys.h"
#include "runtime/runner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using scan::kAltF1, scan::kAltH, scan::kAltL, scan::kAltN, scan::kAltO, scan::kAltQ, scan::kAltS, scan::kDown,
    scan::kF1, scan::kF8, scan::kF10, scan::kUp;

// Rows and columns count from 1, while the returned string counts from 0, so column 39 of the
// screen is index 38 here. The result is 80 characters long whatever the row holds, blanks
// included.
std::string RowText(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += char(Screen().At(c, row).ch);
  return s;
}

// The newline after each row keeps a search from matching text that runs from the end of one row
// into the next.
std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += RowText(r) + "\n";
  return s;
}

// The code under test keeps its state in process-wide objects, so SetUp puts each test at the same
// point: a local call at level 20 with 30 minutes allowed, 10 used and status page 1. Tests queue
// the sysop's keystrokes with Type, call DispatchSysopKey, and then read the call record, the
// screen or files in tmp_ for the effect.
class SysopKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExitChain() = ExitChainState{};
    test::ExitInfoFixture f;
    f.securityLevel = 20;
    f.minutesAllowed = 30;
    f.minutesUsed = 10;
    f.statusLineMode = 1;
    test::Bytes b = f.Bytes();
    // Both records are filled as raw file images, as if read from disk, so a fixture's image must
    // not be larger than the object it is copied into.
    std::memcpy(ExitInfo().data(), b.data(), b.size());
    test::ConfigRaFixture c;
    c.logFileName = tmp_ / "RA.LOG";
    c.sysopCommands[0] = "  #HELP  ";
    // Entry n belongs to Alt-F(n+1), so these are Alt-F2 and Alt-F3: the same script with and
    // without the leading "?". SysopCommands relies on this order.
    c.sysopCommands[1] = "?" + (tmp_ / "prog.sh");
    c.sysopCommands[2] = tmp_ / "prog.sh";
    test::Bytes cb = c.Bytes();
    std::memcpy(RaConfig().config.data(), cb.data(), cb.size());
    RaConfig().loaded = true;
    RaConfig().systemDir = tmp_.path() + "/";
    // LIMITS.RA: level 50 gets 90 minutes, 75 gets 120.
    test::WriteFileBytes(tmp_ / "LIMITS.RA", test::LimitsFile({{50, 90, {}}, {75, 120, {}}}));
    Frame().startDir = tmp_.path() + "/";
    Frame().startDirRaw = tmp_.path();
    Frame().statusLineFixed = false;
    Frame().nodeNumber = 1;
    Com() = ComState{};
    Com().localMode = true;
    Guards() = GuardState{};
    Keys() = KeysState{};
    Channel().stopKeys.clear();
    Screen() = LocalScreen{};
    InstallDefaultSysopKeys();
    WireDoorLayers();
    // Stands in for the local keyboard. Each call counts, even when no key is left and -1 is
    // returned, so reads_ == 0 proves that nothing asked for a key.
    SysopConsole().readLocalKey = [this]() -> int {
      ++reads_;
      if (keys_.empty()) return -1;
      int k = keys_.front();
      keys_.pop_front();
      return k;
    };
    SetClock(&clock_);
  }
  // The key reader captures this fixture and the clock is one of its members, while the objects
  // holding them outlive the test. Both must be let go here, before the fixture is destroyed.
  void TearDown() override {
    SysopConsole() = SysopConsoleState{};
    SetClock(nullptr);
    ExitChain() = ExitChainState{};
  }

  void Type(std::initializer_list<int> keys) { keys_.insert(keys_.end(), keys); }
  uint16_t Level() { return ExitInfo().Get(ei::SecurityLevel); }
  uint16_t Minutes() { return ExitInfo().Get(ei::MinutesAllowed); }
  uint8_t Page() { return ExitInfo().Get(ei::StatusLineMode); }

  test::TempDir tmp_;
  FakeClock clock_;
  std::deque<int> keys_;
  int reads_ = 0;
};

// The prompt opens with the present level, 20, already filled in. A digit typed first replaces it
// (7, 5 gives 75, not 2075), while Backspace edits it (20 becomes 2). Of six nines four are kept.
// Escape changes nothing, and a letter or an extended key (0 and its scan code) is skipped.
// Minutes are the daily limit less the 10 used: 9999 takes the entry for 75, so 120 - 10 = 110;
// level 2 lies below the lowest entry and is left with 1 minute.
TEST_F(SysopKeysTest, SecurityPrompt) {
  struct Case {
    std::vector<int> keys;
    uint16_t level;
    uint16_t minutes;
  } cases[] = {
      {{'7', '5', 13}, 75, 110},  // 120 a day less 10 used
      {{8, 13}, 2, 1},
      {{'9', '9', '9', '9', '9', '9', 13}, 9999, 110},
      {{'5', 27}, 20, 30},
      {{'x', 0, 72, '5', '0', 13}, 50, 80},
  };
  for (const auto& c : cases) {
    // Each case changes the level and the minutes, so both go back to their start values first.
    ExitInfo().Set(ei::SecurityLevel, 20);
    ExitInfo().Set(ei::MinutesAllowed, 30);
    keys_.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(DispatchSysopKey(kAltS), SysopKeyResult::Handled);
    EXPECT_EQ(Level(), c.level);
    EXPECT_EQ(Minutes(), c.minutes);
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(RowText(24).substr(0, 9), "John Doe ");  // the page is back
  }
}

TEST_F(SysopKeysTest, SecurityPromptShowsTheValue) {
  std::string shown;
  // The prompt is gone once the dispatch returns, so the row is copied at the moment a key is
  // asked for. Escape then ends the prompt.
  SysopConsole().readLocalKey = [&]() -> int {
    shown = RowText(24);
    return 27;
  };
  DispatchSysopKey(kAltS);
  // The text takes 23 columns, cursor mark included; the other 57 must be blank, with nothing of
  // the status page left behind it.
  EXPECT_EQ(shown, "Enter new security: 20_" + std::string(80 - 23, ' '));
}

TEST_F(SysopKeysTest, PagingOptions) {
  // The unknown key is passed over and the prompt goes on to the next one. Lower case works here
  // and upper case below.
  Type({'x', 'n'});
  DispatchSysopKey(kAltO);
  EXPECT_EQ(test::ReadFileText(tmp_ / "PageStat.RA"), "3\r\n");
  Type({'O'});
  DispatchSysopKey(kAltO);
  EXPECT_EQ(test::ReadFileText(tmp_ / "PageStat.RA"), "2\r\n");
  Type({27});
  DispatchSysopKey(kAltO);
  EXPECT_EQ(test::ReadFileText(tmp_ / "PageStat.RA"), "2\r\n");
  EXPECT_NE(RowText(24).find("[PAGE OFF]"), std::string::npos);
}

TEST_F(SysopKeysTest, FunctionKeysSwitchPagesAndAreNeverQueued) {
  // F-key codes are consecutive, so kF1 + 2 is F3 and selects page 3.
  EXPECT_EQ(DispatchSysopKey(kF1 + 2), SysopKeyResult::Drop);
  EXPECT_EQ(Page(), 3);
  EXPECT_EQ(DispatchSysopKey(kF8), SysopKeyResult::Drop);
  EXPECT_EQ(Page(), 8);
  EXPECT_EQ(DispatchSysopKey(kF10), SysopKeyResult::Drop);
  EXPECT_EQ(Page(), 10);
  // With page 10 the window reaches down to the last row of the screen.
  EXPECT_EQ(Screen().WinBottom(), 25);
  // A key without a procedure reaches the door.
  EXPECT_EQ(DispatchSysopKey(71), SysopKeyResult::Queue);
  EXPECT_EQ(DispatchSysopKey(18), SysopKeyResult::Queue);  // Alt-E has none
}

TEST_F(SysopKeysTest, WithStatusLineFixedOnlyTheTimeChanges) {
  Frame().statusLineFixed = true;
  EXPECT_EQ(DispatchSysopKey(kF1 + 3), SysopKeyResult::Drop);
  EXPECT_EQ(Page(), 1);
  // These keys stay unread: a prompt opened by either of the next two calls would raise reads_.
  Type({'7', 13});
  DispatchSysopKey(kAltS);
  DispatchSysopKey(kAltO);
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(Level(), 20);
  EXPECT_FALSE(test::FileExists(tmp_ / "PageStat.RA"));
  // A mark in the status line's first column: a redraw of that row would overwrite it.
  Screen().Put(1, 24, Cell{'#', 7});
  DispatchSysopKey(kUp);
  EXPECT_EQ(Minutes(), 31);
  DispatchSysopKey(kAltN);
  EXPECT_TRUE(ExitInfo().Get(ei::SysopNextFlag));
  EXPECT_EQ(Screen().At(1, 24).ch, '#');  // the status line was left alone
  // The minute taken off is counted by the guards, which redraw as always.
  DispatchSysopKey(kDown);
  EXPECT_EQ(Minutes(), 30);
}

TEST_F(SysopKeysTest, CursorKeysGiveAndTakeAMinute) {
  // Starting on another page shows that the cursor key itself brings page 1 back, where the time
  // is displayed.
  ExitInfo().Set(ei::StatusLineMode, 3);
  DispatchSysopKey(kUp);
  EXPECT_EQ(Minutes(), 31);
  EXPECT_EQ(Page(), 1);
  EXPECT_NE(RowText(25).find("Time: 31 mins"), std::string::npos);
  Guards().minuteTicks = 700;  // part of a minute already counted is dropped
  DispatchSysopKey(kDown);
  EXPECT_EQ(Minutes(), 30);
  EXPECT_EQ(Guards().minuteTicks, 0);
  EXPECT_NE(RowText(25).find("Time: 30 mins"), std::string::npos);
}

TEST_F(SysopKeysTest, CursorDownWithOneMinuteLeftEndsTheCall) {
  ExitInfo().Set(ei::MinutesAllowed, 1);
  int code = RunProgram([] {
    DispatchSysopKey(kDown);
    // Reached only if the key did not end the program; the code would then be 9 instead of 0. The
    // quit, hang-up and lock-out tests use the same check.
    EndProgram(9);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Minutes(), 0);
  EXPECT_NE(ScreenText().find("Sorry, daily time limit exceeded"), std::string::npos);
}

TEST_F(SysopKeysTest, NextOnTogglesAndRedraws) {
  DispatchSysopKey(kAltN);
  EXPECT_TRUE(ExitInfo().Get(ei::SysopNextFlag));
  EXPECT_EQ(RowText(25).substr(38, 4), "[SN]");
  DispatchSysopKey(kAltN);
  EXPECT_FALSE(ExitInfo().Get(ei::SysopNextFlag));
  EXPECT_EQ(RowText(25).substr(38, 4), "    ");
}

TEST_F(SysopKeysTest, QuitAndLocalHangUpEndWithCodeZero) {
  EXPECT_EQ(RunProgram([] {
              DispatchSysopKey(kAltQ);
              EndProgram(9);
            }),
            0);
  EXPECT_EQ(RunProgram([] {
              DispatchSysopKey(kAltH);
              EndProgram(9);
            }),
            0);
}

TEST_F(SysopKeysTest, LockOutLeavesLevelZeroAndNoTime) {
  int code = RunProgram([] {
    DispatchSysopKey(kAltL);
    EndProgram(9);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Level(), 0);
  EXPECT_EQ(Minutes(), 0);
  // The 30 minutes taken away are booked as used, on top of the 10 from SetUp.
  EXPECT_EQ(ExitInfo().Get(ei::MinutesUsed), 40);
  EXPECT_NE(test::ReadFileText(tmp_ / "RA.LOG").find("User disconnected after lockout message."),
            std::string::npos);
}

TEST_F(SysopKeysTest, AHotKeyDuringAnotherIsQueuedAndStopKeysAreSuspended) {
  std::vector<SysopKeyResult> inner;
  std::string stopKeysInside = "unset";
  // Takes the place of the Alt-O prompt and dispatches two more keys while the outer dispatch is
  // still running. Alt-Q would end the program if it were acted on, so it has to come back as
  // Queue.
  SysopKeyTable()[kAltO] = [&] {
    stopKeysInside = Channel().stopKeys;
    inner.push_back(DispatchSysopKey(kAltQ));
    inner.push_back(DispatchSysopKey(kF1 + 1));
  };
  Channel().stopKeys = "sS";
  EXPECT_EQ(DispatchSysopKey(kAltO), SysopKeyResult::Handled);
  EXPECT_EQ(stopKeysInside, "");
  EXPECT_EQ(inner, (std::vector<SysopKeyResult>{SysopKeyResult::Queue, SysopKeyResult::Drop}));
  EXPECT_EQ(Channel().stopKeys, "sS");
  EXPECT_TRUE(Keys().sysopKeysEnabled);
  EXPECT_EQ(Page(), 2);  // F-keys still switch pages
}

TEST_F(SysopKeysTest, SysopCommands) {
  test::WriteFileText(tmp_ / "prog.sh", "#!/bin/sh\ntouch ran.txt\n");
  chmod((tmp_ / "prog.sh").c_str(), 0755);
  DispatchSysopKey(kAltF1 + 1);  // "?..." does nothing
  EXPECT_FALSE(test::FileExists(tmp_ / "ran.txt"));
  DispatchSysopKey(kAltF1 + 3);  // empty
  EXPECT_FALSE(test::FileExists(tmp_ / "ran.txt"));
  // Only the command that really runs needs a call record on disk and a known BBS; the two cases
  // above return without either.
  test::ExitInfoFixture().WriteTo(tmp_ / "EXITINFO.BBS");
  ExitInfoModule().path = tmp_ / "EXITINFO.BBS";
  ExitInfoModule().loaded = true;
  Frame().bbsFound = BbsKind::RemoteAccess;
  DispatchSysopKey(kAltF1 + 2);
  // The script creates ran.txt by a relative name, so finding it here also shows that the command
  // ran in the door's start directory.
  EXPECT_TRUE(test::FileExists(tmp_ / "ran.txt"));
  EXPECT_EQ(Page(), 1);  // the page is back after the run
}

TEST_F(SysopKeysTest, ADoorProgramMayReplaceAKey) {
  int called = 0;
  SysopKeyTable()[kAltQ] = [&] { ++called; };
  EXPECT_EQ(DispatchSysopKey(kAltQ), SysopKeyResult::Handled);
  EXPECT_EQ(called, 1);
  // Installing the defaults again overwrites the door's own procedure, so Alt-Q quits once more.
  InstallDefaultSysopKeys();
  EXPECT_EQ(RunProgram([] { DispatchSysopKey(kAltQ); }), 0);
}

// The guide lists the keys that work while KERFAL runs: every key of the
// table except the two that work through the status line, which KERFAL
// keeps to itself (StatusLineFixed, so they do nothing: see
// WithStatusLineFixedOnlyTheTimeChanges); and it names those two as doing
// nothing.
TEST(SysopGuide, ListsTheSysopKeysThatWorkInKerfal) {
  const std::string guide = test::ReadFileText(std::string(KF_SOURCE_DIR) + "/docs/SYSOP.md");
  const size_t from = guide.find("### The sysop's keys");
  ASSERT_NE(from, std::string::npos);
  // This sentence of the guide divides the working keys from the idle ones, and the idle part ends
  // at the next blank line. Rewording the heading or the sentence in the guide means changing the
  // search here too.
  const size_t split = guide.find("The door keeps the status line", from);
  const size_t to = guide.find("\n\n", split);
  ASSERT_NE(split, std::string::npos);
  std::string listed = guide.substr(from, split - from);
  std::string idle = guide.substr(split, to - split);
  // The guide wraps its lines, so a phrase such as "Alt-F1 to Alt-F10" may be split by a newline;
  // with blanks instead it is still found.
  for (std::string* t : {&listed, &idle})
    for (char& c : *t)
      if (c == '\n') c = ' ';

  // Key names in the guide's words, to the scan codes they stand for.
  auto keysIn = [](const std::string& text) {
    std::set<int> keys;
    // The word boundary keeps Alt-F1 from counting as Alt-F, since a digit follows the letter.
    const std::regex alt(R"(Alt-([A-Z])\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), alt), end; it != end; ++it)
      keys.insert(scan::kAltLetter[(*it)[1].str()[0] - 'A']);
    if (text.find("Alt-F1 to Alt-F10") != std::string::npos)
      for (int n = 0; n < 10; ++n) keys.insert(kAltF1 + n);
    if (text.find("Cursor Up and Down") != std::string::npos) keys.insert({kUp, kDown});
    return keys;
  };

  // This test has no fixture, and an earlier one may have left its own procedure in the table.
  InstallDefaultSysopKeys();
  const std::set<int> doNothing = {kAltS, kAltO};
  std::set<int> working;
  for (size_t s = 0; s < SysopKeyTable().size(); ++s)
    if (SysopKeyTable()[s] && !doNothing.count(int(s))) working.insert(int(s));
  // The sets must be equal, so the test fails both for a key the guide leaves out and for one it
  // lists that has no procedure.
  EXPECT_EQ(keysIn(listed), working) << listed;
  EXPECT_EQ(keysIn(idle), doNothing) << idle;
}

}  // namespace
}  // namespace kf
