// The process clock: the real monotonic and wall clocks unless a test
// installed another, and the tick count derived from it.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/syscalls.h"

namespace kf {

namespace {

class RealClock : public Clock {
 public:
  int64_t MonotonicNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  WallTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &t);
    return WallTimeFromTm(t, int(ts.tv_nsec / 10000000));
  }
  int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override {
    int ms = timeoutNs < 0 ? -1 : int((timeoutNs + 999999) / 1000000);
    return Sys().Poll(fds, n, ms);
  }
  void SleepFor(int64_t ns) override {
    if (ns <= 0) return;
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

RealClock g_real;
Clock* g_clock = &g_real;
uint64_t g_waits = 0;

}  // namespace

int Clock::Poll(struct pollfd* fds, nfds_t n, int64_t timeoutNs) {
  if (timeoutNs != 0) ++g_waits;
  return PollFor(fds, n, timeoutNs);
}

void Clock::Sleep(int64_t ns) {
  ++g_waits;
  SleepFor(ns);
}

uint64_t WaitsSoFar() { return g_waits; }
void CountOtherWait() { ++g_waits; }

WallTime WallTimeFromTm(const std::tm& t, int hundredths) {
  WallTime w;
  w.year = t.tm_year + 1900;
  w.month = t.tm_mon + 1;
  w.day = t.tm_mday;
  w.hour = t.tm_hour;
  w.minute = t.tm_min;
  w.second = t.tm_sec;
  w.hundredths = hundredths;
  w.weekday = t.tm_wday;
  return w;
}

Clock& GetClock() { return *g_clock; }
void SetClock(Clock* clock) { g_clock = clock ? clock : &g_real; }

uint32_t TickCount() {
  // ticks = ns * 1193180 / 65536 / 1e9, without overflow for centuries.
  __int128 ns = GetClock().MonotonicNs();
  __int128 t = ns * 1193180 / (__int128(65536) * 1000000000);
  return uint32_t(t) + 1;
}

int64_t TicksToNs(int64_t ticks) {
  __int128 ns = __int128(ticks) * 65536 * 1000000000 / 1193180;
  return int64_t(ns);
}

}  // namespace kf
