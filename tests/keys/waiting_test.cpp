// Waits: PollDelay's length on the tick count, waking rarely while idle (once
// a minute with the call guards and no console), and the processor time an
// idle door uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "console/guards.h"
#include "doorstart/wiring.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "tests/support/fake_clock.h"

namespace kf {
namespace {

// Measures how long waits last and how little work they do. On a fake clock that counts its Poll
// calls, the tests compare elapsed ticks with the expected ones and limit the number of wake-ups.
// Two further tests run in real time, one for processor time and one for a signal that ends the
// wait. Each sets the shared key, slot and line state before it starts, because other tests use
// the same objects.
constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

class CountingClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
    ++polls;
    return FakeClock::PollFor(fds, n, timeoutNs);
  }
  int polls = 0;
};

// The parameter is the start-up flag, so each test runs both before and after start-up. Local mode
// means no caller's line is needed.
class Waiting : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Keys() = KeysState{};
    Slots() = RuntimeSlots{};
    Com() = ComState{};
    Com().localMode = true;
    Frame().doorStarted = GetParam();
  }
  void TearDown() override {
    SetClock(nullptr);
    Frame().doorStarted = false;
    Slots() = RuntimeSlots{};
    Keys() = KeysState{};
    Com() = ComState{};
  }
};

struct DelayCase {
  uint16_t ms;
  // The division rounds to the nearest tick: 27 gives 54 div 55 = 0, 28 gives 55 div 55 = 1, and
  // 1000 gives 1027 div 55 = 18.
  uint32_t ticks;  // (ms + 27) div 55
};

TEST_P(Waiting, PollDelayLastsItsTicksNoMore) {
  for (DelayCase c : {DelayCase{0, 0}, DelayCase{27, 0}, DelayCase{28, 1}, DelayCase{100, 2},
                      DelayCase{1000, 18}, DelayCase{5000, 91}}) {
    CountingClock clock;
    SetClock(&clock);
    clock.Advance(12345678);  // somewhere inside a tick
    uint32_t start = TickCount();
    int64_t t0 = clock.MonotonicNs();
    PollDelay(c.ms);
    uint32_t passed = TickCount() - start;
    EXPECT_EQ(passed, c.ticks) << c.ms;
    // The two nanoseconds allow for rounding between ticks and nanoseconds.
    EXPECT_LE(clock.MonotonicNs() - t0, TicksToNs(c.ticks) + 2) << c.ms;
    // Asleep between polls, not spinning.
    EXPECT_LE(clock.polls, int(c.ticks / 18 + 3)) << c.ms;
    // The clock dies at the end of this pass of the loop, so it is taken out of use first.
    SetClock(nullptr);
  }
}

TEST_P(Waiting, PollDelayAcrossMidnightEndsOnTime) {
  CountingClock clock(WallTime{2026, 12, 31, 23, 59, 59, 0, 4});
  SetClock(&clock);
  int64_t t0 = clock.MonotonicNs();
  // 3000 ms is 3027 div 55 = 55 ticks, and midnight comes one second into them. The day check
  // shows that the date did change during the wait.
  PollDelay(3000);
  int64_t passed = clock.MonotonicNs() - t0;
  EXPECT_GE(passed, TicksToNs(54) - TicksToNs(1));
  EXPECT_LE(passed, TicksToNs(55));
  EXPECT_EQ(clock.Now().day, 1);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterStartup, Waiting, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "door" : "local"; });

TEST(IdleWaiting, GetKeyWakesAboutOnceASecond) {
  Keys() = KeysState{};
  Slots() = RuntimeSlots{};
  Com() = ComState{};
  Com().localMode = true;
  Frame().doorStarted = true;
  CountingClock clock;
  SetClock(&clock);
  int64_t end = clock.MonotonicNs() + 60 * kSecond;
  int checks = 0;
  // The guard itself supplies the key once 60 fake seconds have passed, so GetKey returns only if
  // it keeps running the guard while idle.
  Slots().checkCall = [&] {
    ++checks;
    if (clock.MonotonicNs() >= end) Keys().localKeys = "k";
  };
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_GE(checks, 60);   // the guards see every second
  EXPECT_LE(checks, 62);
  EXPECT_LE(clock.polls, 62);
  SetClock(nullptr);
  Frame().doorStarted = false;
  Slots() = RuntimeSlots{};
  Com() = ComState{};
}

// Idle at a key prompt with the call guards and no console: the door sleeps
// until a guard is due. Idle since the guards started, the minute and the
// inactivity step fall due a tick or a few apart (the step needs one tick
// more than a minute, counted from the tick the last one ran at), and one
// wake-up takes both; a key typed in mid-minute puts them half a minute
// apart, and each gets its own. No guard runs before it is due, nor more
// than about a second late. The case ends at the last inactivity step.
struct IdleCase {
  const char* name;
  int64_t offsetNs;   // where in a tick the guards start
  int64_t keyAtNs;    // a key typed this long after the start; -1: none
  int steps;          // inactivity steps to wait for
  int wakeUps;        // sleeps until then
};

TEST(IdleWaiting, GuardsWakeAnIdleDoorOnceAMinute) {
  const int64_t tick = TicksToNs(1);
  for (const IdleCase& c : {
           IdleCase{"at a tick's start", 0, -1, 4, 4},
           IdleCase{"in mid-tick", tick / 2, -1, 4, 4},
           IdleCase{"at a tick's end", tick - 1, -1, 4, 4},
           IdleCase{"ten minutes idle", 12345678, -1, 10, 10},
           IdleCase{"a key at 30 s", 12345678, 30 * kSecond, 3, 6},
       }) {
    SCOPED_TRACE(c.name);
    Keys() = KeysState{};
    Slots() = RuntimeSlots{};
    Com() = ComState{};
    Com().localMode = true;
    Guards() = GuardState{};
    ExitInfoModule().rec.Clear();
    ExitInfo().Set(ei::MinutesAllowed, 600);
    Frame().doorStarted = true;
    struct SleepCounter : FakeClock {
      int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
        if (timeoutNs != 0) ++sleeps;
        return FakeClock::PollFor(fds, n, timeoutNs);
      }
      int sleeps = 0;
    } clock;
    SetClock(&clock);
    clock.Advance(tick - TicksToNs(TickCount()) % tick + c.offsetNs);
    WireDoorLayers();
    StartCallGuards();
    const uint32_t start = TickCount();
    std::vector<uint32_t> minutes, steps;
    int sleeps = -1;  // until the last step
    // The status line is told of every minute counted.
    Slots().setStatusPage = [&](uint8_t) { minutes.push_back(TickCount() - start); };
    Guards().onIdle = [&](uint16_t) {
      steps.push_back(TickCount() - start);
      if (int(steps.size()) == c.steps) {
        sleeps = clock.sleeps;
        Keys().localKeys = "k";
      }
      return false;
    };
    uint32_t idleFrom = 0;
    if (c.keyAtNs >= 0) {
      clock.Advance(c.keyAtNs);
      Keys().localKeys = "x";
      EXPECT_EQ(GetKey(), 'x');
      idleFrom = TickCount() - start;
    }
    clock.sleeps = 0;
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(sleeps, c.wakeUps);
    for (size_t m = 0; m < minutes.size(); ++m) {
      const uint32_t due = uint32_t(m + 1) * kTicksPerMinute;
      EXPECT_GE(minutes[m], due) << "minute " << m + 1;
      EXPECT_LE(minutes[m], due + 18) << "minute " << m + 1;
    }
    uint32_t mark = idleFrom;
    for (size_t s = 0; s < steps.size(); ++s) {
      EXPECT_GT(steps[s] - mark, kTicksPerMinute) << "step " << s + 1;
      EXPECT_LE(steps[s] - mark, kTicksPerMinute + 1 + 18) << "step " << s + 1;
      mark = steps[s];
    }
    SetClock(nullptr);
  }
  Frame().doorStarted = false;
  Guards() = GuardState{};
  Slots() = RuntimeSlots{};
  Com() = ComState{};
  Keys() = KeysState{};
}

TEST(IdleWaiting, GetKeyUsesAlmostNoProcessorTime) {
  Keys() = KeysState{};
  Slots() = RuntimeSlots{};
  Com() = ComState{};
  Frame().doorStarted = true;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("DOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
  setenv("DOOR_CHARSET", "cp437", 1);
  ComSetPort(0);
  ComInit();
  unsetenv("DOOR_CHARSET");
  auto start = std::chrono::steady_clock::now();
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ssize_t r = write(sv[0], "x", 1);
    (void)r;
  });
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  char k = GetKey();
  getrusage(RUSAGE_THREAD, &after);
  caller.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto us = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  double cpu = (us(after) - us(before)) / 1e6;
  EXPECT_EQ(k, 'x');
  EXPECT_GE(wall, 2.9);
  EXPECT_LT(cpu, 0.01 * wall) << "cpu " << cpu << " s in " << wall << " s";
  ComDeinit();
  close(sv[0]);
  unsetenv("DOOR_COM1");
  Frame().doorStarted = false;
  Slots() = RuntimeSlots{};
  Com() = ComState{};
}

TEST(IdleWaiting, TerminatingSignalEndsTheWaitWithCodeZero) {
  ExitChain() = ExitChainState{};
  Keys() = KeysState{};
  Slots() = RuntimeSlots{};
  Com() = ComState{};
  Com().localMode = true;
  Frame().doorStarted = true;
  bool handlerRan = false;
  pid_t self = getpid();
  // The signal arrives after 200 ms, while GetKey waits with no key to come. RunProgram must then
  // run the exit handler and return 0, well within the one second allowed below.
  std::thread killer([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(self, SIGTERM);
  });
  auto start = std::chrono::steady_clock::now();
  int code = RunProgram([&] {
    InstallExitHandler("test", [&] { handlerRan = true; });
    GetKey();
    ADD_FAILURE() << "GetKey returned";
  });
  killer.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(handlerRan);
  EXPECT_LT(wall, 1.0);
  // The installed handler refers to a local variable, so the chain is cleared before the test
  // returns.
  ExitChain() = ExitChainState{};
  Frame().doorStarted = false;
  Com() = ComState{};
}

}  // namespace
}  // namespace kf
