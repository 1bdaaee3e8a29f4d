// Time: the BIOS-style tick count (1193180/65536 ticks a second) and the
// time of day, both fed by one clock that tests replace (SetClock).
//
// The tick count comes from the monotonic clock, so intervals never jump
// when the wall clock is set; it does not go back to 0 at midnight. The time
// of day comes from the local wall clock.
#pragma once

#include <poll.h>

struct flock;

#include <cstdint>
#include <ctime>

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

// A broken-down time of the C library as a WallTime.
WallTime WallTimeFromTm(const std::tm& t, int hundredths);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t MonotonicNs() = 0;
  virtual WallTime Now() = 0;
  // poll() with a timeout in nanoseconds (negative: no limit). A fake clock
  // polls without waiting and lets the time pass instead. Every Poll with a
  // timeout other than 0 counts as a wait (WaitsSoFar).
  int Poll(struct pollfd* fds, nfds_t n, int64_t timeoutNs);
  // A plain wait, counted as one.
  void Sleep(int64_t ns);
  // A lock request on fd that waits for another holder to let go, for
  // timeoutNs at most: 0 when granted, else -1 and errno, EINTR when the
  // time passed or a signal came first. A fake clock tries at once, lets
  // the time pass as a poll with nothing to watch does, and tries again.
  // Counted as a wait unless timeoutNs is 0 or less (one try).
  int LockWait(int fd, struct flock* lock, int64_t timeoutNs);

 protected:
  virtual int PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) = 0;
  virtual void SleepFor(int64_t ns) = 0;
  virtual int LockWaitFor(int fd, struct flock* lock, int64_t timeoutNs) = 0;
};

// The clock of the process: the real one unless a test installed another.
Clock& GetClock();
void SetClock(Clock* clock);  // nullptr puts the real clock back

// Cuts a lock wait in the kernel short (Clock::LockWait of the real clock)
// if one is in progress: called by the program's signal handler, so that a
// signal that came a moment before the wait began still ends it. Safe in a
// signal handler.
void CutLockWaitShort();

// How many times the process has waited so far, through whatever clock.
// What another program or the caller does can only have changed what the
// program saw of it before (a directory, the caller's line) if the program
// has waited since, or has given the time for it otherwise: code that keeps
// what it saw keeps it until the count moves.
uint64_t WaitsSoFar();
// Counts a wait the clock does not make (for a program to end).
void CountOtherWait();

// Ticks of about 18.2 a second; never 0.
uint32_t TickCount();
// Ticks that correspond to a duration, rounded down.
int64_t TicksToNs(int64_t ticks);

}  // namespace kf
