// The call guards with an injected clock: the caller's time running out,
// inactivity, keys keeping a caller alive, and the accounting rules.
#include "console/guards.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "doorstart/wiring.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "platform/slots.h"
#include "platform/wait.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/slots.h"
#include "tests/support/caller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

constexpr int64_t kSecond = 1000000000;

std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) s += char(Screen().At(c, r).ch);
    s += '\n';
  }
  return s;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class GuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExitChain() = ExitChainState{};
    Guards() = GuardState{};
    ExitInfoModule().rec.Clear();
    Com() = ComState{};
    Com().localMode = true;
    Slots() = RuntimeSlots{};
    WireDoorLayers();
    Screen() = LocalScreen{};
    RaConfig().config.Clear();
    RaConfig().loaded = true;
    RaConfig().config.Set(cfg::LogFileName, logPath_);
    ExitInfo().Set(ei::StatusLineMode, 10);
    SetClock(&clock_);
    // A line the tests open speaks as the port always did.
    setenv("DOOR_CHARSET", "cp437", 1);
  }
  void TearDown() override {
    unsetenv("DOOR_CHARSET");
    SetClock(nullptr);
    ExitChain() = ExitChainState{};
    PlatformUpcalls() = PlatformSlots{};
    ClearOutputDeadline();
  }

  // Polls once a second as the key poll does; key(second) tells whether a
  // key was queued in that poll. Returns the exit code and how many seconds
  // passed before the end.
  int RunCall(int maxSeconds, const std::function<bool(int)>& key, int* seconds) {
    *seconds = -1;
    return RunProgram([&] {
      StartCallGuards();
      for (int s = 1; s <= maxSeconds; ++s) {
        *seconds = s;
        clock_.Advance(kSecond);
        CheckCall();
        IdleCheck(key(s));
      }
      *seconds = maxSeconds + 1;  // ran out without an end
    });
  }

  uint16_t MinutesLeft() { return ExitInfo().Get(ei::MinutesAllowed); }
  std::string Log() { return test::ReadFileText(logPath_); }

  test::TempDir tmp_;
  std::string logPath_ = tmp_ / "RA.LOG";
  FakeClock clock_;
};

TEST_F(GuardsTest, TimeRunsOutWithWarningsAtThreeTwoOneThenText64) {
  ExitInfo().Set(ei::MinutesAllowed, 4);
  ExitInfo().Set(ei::MinutesUsed, 10);
  int seconds = 0;
  int code = RunCall(10 * 60, [](int s) { return s % 20 == 0; }, &seconds);
  EXPECT_EQ(code, 0);
  // 4 minutes of 1092 ticks: 240 seconds of 18.2 ticks, the end in the poll
  // that crosses the fourth minute.
  EXPECT_GE(seconds, 239);
  EXPECT_LE(seconds, 241);
  EXPECT_EQ(MinutesLeft(), 0);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesUsed), 14);
  std::string screen = ScreenText();
  size_t w3 = screen.find("WARNING -- Time remaining: 3 minutes!");
  size_t w2 = screen.find("WARNING -- Time remaining: 2 minutes!");
  size_t w1 = screen.find("WARNING -- Time remaining: 1 minutes!");
  size_t end = screen.find("Sorry, daily time limit exceeded -- call back tomorrow.");
  ASSERT_NE(w3, std::string::npos) << screen;
  ASSERT_NE(w2, std::string::npos);
  ASSERT_NE(w1, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(w3, w2);
  EXPECT_LT(w2, w1);
  EXPECT_LT(w1, end);
  EXPECT_EQ(Count(screen, "WARNING"), 3u);
  // The time limit logs nothing and no inactivity text came.
  EXPECT_EQ(Log().find("inactivity"), std::string::npos);
  EXPECT_EQ(screen.find("inactivity"), std::string::npos);
}

TEST_F(GuardsTest, NoMinutesLeftWhenAMinuteIsCountedEndsWithoutText) {
  ExitInfo().Set(ei::MinutesAllowed, 0);
  int seconds = 0;
  int code = RunCall(5 * 60, [](int) { return true; }, &seconds);
  EXPECT_EQ(code, 0);
  EXPECT_LE(seconds, 61);
  EXPECT_EQ(MinutesLeft(), 65535);
  std::string screen = ScreenText();
  EXPECT_EQ(screen.find("Sorry, daily time limit"), std::string::npos);
  EXPECT_EQ(screen.find("WARNING"), std::string::npos);
}

TEST_F(GuardsTest, InactivityWarnsAtThreeAndDisconnectsAtFourMinutes) {
  ExitInfo().Set(ei::MinutesAllowed, 60);
  std::vector<std::pair<uint16_t, int>> idleCalls;
  int seconds = 0;
  int code = RunProgram([&] {
    StartCallGuards();
    auto defaultIdle = Guards().onIdle;
    Guards().onIdle = [&](uint16_t m) {
      idleCalls.emplace_back(m, seconds);
      return defaultIdle(m);
    };
    for (seconds = 1; seconds <= 600; ++seconds) {
      clock_.Advance(kSecond);
      CheckCall();
      IdleCheck(false);
    }
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(idleCalls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(idleCalls[size_t(i)].first, i + 1);
    EXPECT_NEAR(idleCalls[size_t(i)].second, 60 * (i + 1), 2);
  }
  std::string screen = ScreenText();
  size_t warn = screen.find("You are about to be disconnected for inactivity!");
  size_t gone = screen.find("* User Inactivity Timeout, Disconnecting *");
  ASSERT_NE(warn, std::string::npos) << screen;
  ASSERT_NE(gone, std::string::npos);
  EXPECT_LT(warn, gone);
  EXPECT_NE(Log().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
  // Only 4 minutes of the hour were used.
  EXPECT_EQ(MinutesLeft(), 56);
}

TEST_F(GuardsTest, TypingKeepsTheCallerAliveForAnHour) {
  ExitInfo().Set(ei::MinutesAllowed, 90);
  int seconds = 0;
  int code = RunCall(3600, [](int s) { return s % 150 == 0; }, &seconds);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seconds, 3601);  // never ended
  EXPECT_EQ(MinutesLeft(), 90 - 60);  // an hour charged
  std::string screen = ScreenText();
  EXPECT_EQ(screen.find("inactivity"), std::string::npos);
  EXPECT_EQ(Log(), "");
}

TEST_F(GuardsTest, FirstCheckCountsNothingAndFrozenTimeIsNotCharged) {
  ExitInfo().Set(ei::MinutesAllowed, 30);
  clock_.Advance(3600 * kSecond);  // before the guards start: not counted
  Guards().idleCounting = true;
  CheckCall();
  EXPECT_EQ(Guards().minuteTicks, 0);
  EXPECT_EQ(Guards().idleTicks, 0);

  Guards().timeFrozen = true;
  clock_.AdvanceTicks(2000);
  CheckCall();
  EXPECT_EQ(Guards().minuteTicks, 0);
  EXPECT_EQ(Guards().idleTicks, 2000);
  EXPECT_EQ(MinutesLeft(), 30);

  Guards().timeFrozen = false;
  clock_.AdvanceTicks(1100);
  CheckCall();
  EXPECT_EQ(MinutesLeft(), 29);
  EXPECT_EQ(Guards().minuteTicks, 8);
}

TEST_F(GuardsTest, AdjustTimeAddsAndTakesMinutesOneByOne) {
  ExitInfo().Set(ei::MinutesAllowed, 10);
  ExitInfo().Set(ei::MinutesUsed, 5);
  int checks = 0;
  Slots().refreshStatusTime = [&] { ++checks; };
  AdjustTime(3);
  EXPECT_EQ(MinutesLeft(), 13);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesUsed), 2);
  AdjustTime(-13);
  EXPECT_EQ(MinutesLeft(), 0);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesUsed), 15);
  EXPECT_EQ(checks, 16);  // one CheckCall for every single minute
}

TEST_F(GuardsTest, TimeTakenAwayEndsTheCallWhenTheNextMinuteIsCounted) {
  ExitInfo().Set(ei::MinutesAllowed, 5);
  int seconds = 0;
  int code = RunCall(600, [&](int s) {
    if (s == 10) AdjustTime(-5);
    return true;
  }, &seconds);
  EXPECT_EQ(code, 0);
  EXPECT_LE(seconds, 61);
  EXPECT_EQ(MinutesLeft(), 65535);
}

TEST_F(GuardsTest, EachMinuteRedrawsTheStatusPage) {
  ExitInfo().Set(ei::MinutesAllowed, 30);
  ExitInfo().Set(ei::StatusLineMode, 4);
  std::vector<int> pages;
  Slots().setStatusPage = [&](uint8_t p) { pages.push_back(p); };
  Guards().lastTick = TickCount();
  clock_.AdvanceTicks(1092 * 2 + 5);
  CheckCall();
  EXPECT_EQ(pages, (std::vector<int>{14, 14}));
  EXPECT_EQ(MinutesLeft(), 28);
}

TEST_F(GuardsTest, LocalModeNeverSeesAMissingCarrier) {
  // No line at all: in local mode the carrier is not asked for.
  int code = RunProgram([&] {
    StartCallGuards();
    for (int i = 0; i < 10; ++i) {
      clock_.Advance(kSecond);
      CheckCall();
    }
    EndProgram(7);
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(Log(), "");
}

TEST_F(GuardsTest, LostCarrierIsLoggedAndEndsWithCodeZero) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("DOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
  Com().localMode = false;
  ExitInfo().Set(ei::MinutesAllowed, 30);
  int polls = 0;
  int code = RunProgram([&] {
    ComSetPort(0);
    ComInit();
    StartCallGuards();
    for (polls = 1; polls < 100; ++polls) {
      if (polls == 5) close(sv[0]);
      clock_.Advance(kSecond / 10);
      CheckCall();
    }
  });
  ComDeinit();
  unsetenv("DOOR_COM1");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(polls, 5);
  EXPECT_NE(Log().find("Carrier lost."), std::string::npos);
}

TEST_F(GuardsTest, InactivityLowersDtrOnTheLine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("DOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
  Com().localMode = false;
  ExitInfo().Set(ei::MinutesAllowed, 30);
  // The caller reads as a terminal does, so that the output drains; the
  // connection's end shows that DTR went down.
  std::string got;
  bool hungUp = false;
  std::thread caller([&] {
    char buf[4096];
    for (;;) {
      struct pollfd pfd{sv[0], POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) break;
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) {
        hungUp = n == 0;
        break;
      }
      got.append(buf, size_t(n));
    }
  });
  int code = RunProgram([&] {
    ComSetPort(0);
    ComInit();
    InstallOutputChannel();
    StartCallGuards();
    for (int s = 1; s <= 600; ++s) {
      clock_.Advance(kSecond);
      CheckCall();
      IdleCheck(false);
    }
  });
  caller.join();
  RemoveOutputChannel();
  unsetenv("DOOR_COM1");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(hungUp);
  EXPECT_NE(got.find("You are about to be disconnected for inactivity!"), std::string::npos);
  EXPECT_NE(got.find("* User Inactivity Timeout, Disconnecting *"), std::string::npos);
  close(sv[0]);
  ComDeinit();
}

// A caller who has stopped reading: the kernel holds all it takes and the
// door's output waits. The guards still end the call at the time limit:
// the time-up text is given up after 5 seconds without a byte leaving, the
// line hung up and the reason logged. An exit that drains the line gives
// up after the same 5 seconds, or when the caller's time is over, and
// hangs nothing up.
TEST_F(GuardsTest, ACallerWhoStopsReadingIsEndedAtTheTimeLimit) {
  struct Case {
    const char* name;
    uint16_t minutes;
    std::function<void(FakeClock&)> stall;
    int minSeconds, maxSeconds;  // when the end comes
    bool hungUp;     // and logged
  };
  auto bigWrite = [](FakeClock&) { Write(std::string(3 * 8192, 'w')); };
  const Case cases[] = {
      {"a write waits", 1, bigWrite, 59, 66, true},
      // The warnings at 2 and 1 minutes left cannot leave either.
      {"a write waits through the warnings", 3, bigWrite, 179, 186, true},
      {"the key poll runs with output held",
       1,
       [](FakeClock& clock) {
         Write("held");
         for (;;) {
           clock.Advance(kSecond);
           CheckCall();
         }
       },
       59, 66, true},
      {"the exit drains",
       2,
       [](FakeClock&) {
         InstallExitHandler("drain", [] { ComWaitSent(); });
         Write("held");
         EndProgram(0);
       },
       4, 6, false},
      {"the exit drains with seconds left",
       1,
       [](FakeClock& clock) {
         InstallExitHandler("drain", [] { ComWaitSent(); });
         Write("held");
         clock.Advance(58 * kSecond);
         EndProgram(0);
       },
       58, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test::SocketPair sp;
    setenv("DOOR_COM1", ("fd:" + std::to_string(sp.ours)).c_str(), 1);
    Com().localMode = false;
    ExitInfo().Set(ei::MinutesAllowed, c.minutes);
    const int64_t start = clock_.MonotonicNs();
    int code = RunProgram([&] {
      ComSetPort(0);
      ComInit();
      InstallOutputChannel();
      StartCallGuards();
      test::FillSendQueue(sp.ours);
      c.stall(clock_);
    });
    const int64_t seconds = (clock_.MonotonicNs() - start) / kSecond;
    RemoveOutputChannel();
    EXPECT_EQ(code, 0);
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);
    const bool logged =
        Log().find("Time limit reached; the caller's line took no more output. User disconnected.") !=
        std::string::npos;
    EXPECT_EQ(logged, c.hungUp) << Log();
    // What the kernel held arrives; after it, the end of the connection
    // when the line was hung up.
    test::ReadQuiet(sp.peer, 50, 3000);
    char b;
    EXPECT_EQ(::recv(sp.peer, &b, 1, MSG_DONTWAIT) == 0, c.hungUp);
    ComDeinit();
    unsetenv("DOOR_COM1");
    TearDown();
    std::remove(test::CaselessPath(logPath_).c_str());
  }
}

TEST_F(GuardsTest, TerminateSignalEndsAtTheNextCheck) {
  int code = RunProgram([&] {
    StartCallGuards();
    raise(SIGTERM);
    CheckCall();
    EndProgram(9);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kf
