// Time: the BIOS-style tick count (1193180/65536 ticks a second) and the
// time of day, both fed by one clock that tests replace.
//
// The tick count comes from the monotonic clock, so intervals never jump
// when the wall clock is set; it does not go back to 0 at midnight. The time
// of day comes from the local wall clock.
#pragma once

#include <poll.h>

#include <cstdint>

namespace kf {

struct WallTime {
  int year = 1980;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t MonotonicNs() = 0;
  virtual WallTime Now() = 0;
  // poll() with a timeout in nanoseconds (negative: no limit). A fake clock
  // polls without waiting and lets the time pass instead.
  virtual int Poll(struct pollfd* fds, nfds_t n, int64_t timeoutNs) = 0;
  // A plain wait.
  virtual void Sleep(int64_t ns) = 0;
};

// The clock of the process: the real one unless a test installed another.
Clock& GetClock();
void SetClock(Clock* clock);  // nullptr puts the real clock back

// Ticks of about 18.2 a second; never 0.
uint32_t TickCount();
// Ticks that correspond to a duration, rounded down.
int64_t TicksToNs(int64_t ticks);

// A clock for tests: time moves only when the test (or a wait) moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime{2026, 12, 22, 14, 5, 33, 0, 2});
  int64_t MonotonicNs() override { return mono_; }
  WallTime Now() override;
  int Poll(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override;
  void Sleep(int64_t ns) override { Advance(ns); }
  void Advance(int64_t ns) { mono_ += ns; }
  void AdvanceTicks(int64_t ticks) { Advance(TicksToNs(ticks) + 1); }
  // Longest step a wait without limit takes before it returns to its caller.
  int64_t maxStepNs = 1000000000;

 private:
  int64_t mono_ = 1000000000;  // the first tick count is not 0
  int64_t startMono_;
  int64_t startSecs_;  // wall time at start, seconds since 1970 in local terms
};

}  // namespace kf
