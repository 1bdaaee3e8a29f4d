// Waits: PollDelay's length on the tick count, waking rarely while idle, and
// the processor time an idle door uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

class CountingClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  int Poll(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
    ++polls;
    return FakeClock::Poll(fds, n, timeoutNs);
  }
  int polls = 0;
};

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
    EXPECT_LE(clock.MonotonicNs() - t0, TicksToNs(c.ticks) + 2) << c.ms;
    // Asleep between polls, not spinning.
    EXPECT_LE(clock.polls, int(c.ticks / 18 + 3)) << c.ms;
    SetClock(nullptr);
  }
}

TEST_P(Waiting, PollDelayAcrossMidnightEndsOnTime) {
  CountingClock clock(WallTime{2026, 12, 31, 23, 59, 59, 0, 4});
  SetClock(&clock);
  int64_t t0 = clock.MonotonicNs();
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
  ExitChain() = ExitChainState{};
  Frame().doorStarted = false;
  Com() = ComState{};
}

}  // namespace
}  // namespace kf
