// A clock for tests: time moves only when the test (or a wait) moves it.
// Installed with SetClock; it feeds both the tick count and the time of day.
#pragma once

#include "platform/clock.h"
#include "tests/support/fake_clock.h"

namespace kf {

// A clock for tests: time moves only when the test (or a wait) moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime{2026, 12, 22, 14, 5, 33, 0, 2});
  int64_t MonotonicNs() override { return mono_; }
  WallTime Now() override;
  void Advance(int64_t ns) { mono_ += ns; }
  void AdvanceTicks(int64_t ticks) { Advance(TicksToNs(ticks) + 1); }
  // Longest step a wait without limit takes before it returns to its caller.
  int64_t maxStepNs = 1000000000;

 protected:
  int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) override;
  void SleepFor(int64_t ns) override { Advance(ns); }
  // Tries the lock at once; while another holds it, the wait's time passes
  // as a poll with nothing to watch (Poll, which a test's clock may watch
  // to act meanwhile), and the lock is tried once more.
  int LockWaitFor(int fd, struct flock* lock, int64_t timeoutNs) override;

 private:
  int64_t mono_ = 1000000000;  // the first tick count is not 0
  int64_t startMono_;
  int64_t startSecs_;  // wall time at start, seconds since 1970 in local terms
};

}  // namespace kf
