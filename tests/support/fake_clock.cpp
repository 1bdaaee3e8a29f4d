/*
 * Supplies time that moves only by being advanced: waits add their length to one nanosecond
 * counter, from which the time of day is also worked out.
 */
#include "tests/support/fake_clock.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "platform/syscalls.h"

namespace kf {

namespace {

int64_t ToDaySeconds(const WallTime& w) {
  tm t{};
  t.tm_year = w.year - 1900;
  t.tm_mon = w.month - 1;
  t.tm_mday = w.day;
  t.tm_hour = w.hour;
  t.tm_min = w.minute;
  t.tm_sec = w.second;
  return int64_t(timegm(&t));
}

}  // namespace

FakeClock::FakeClock(WallTime start) : startMono_(mono_), startSecs_(ToDaySeconds(start)) {}

WallTime FakeClock::Now() {
  int64_t ns = mono_ - startMono_;
  time_t secs = time_t(startSecs_ + ns / 1000000000);
  tm t{};
  gmtime_r(&secs, &t);
  return WallTimeFromTm(t, int((ns % 1000000000) / 10000000));
}

int FakeClock::PollFor(struct pollfd* fds, nfds_t n, int64_t timeoutNs) {
  // Descriptors are really polled, but without waiting: one that is ready returns at once and no
  // time passes.
  int r = ::poll(fds, n, 0);
  if (r != 0) return r;
  int64_t step = timeoutNs < 0 ? maxStepNs : timeoutNs;
  Advance(step);
  return 0;
}

int FakeClock::LockWaitFor(int fd, struct flock* lock, int64_t timeoutNs) {
  auto held = [] { return errno == EAGAIN || errno == EACCES; };
  int r = RetryOnEintr([&] { return Sys().Lock(fd, F_OFD_SETLK, lock); });
  if (r == 0 || !held() || timeoutNs <= 0) return r;
  Poll(nullptr, 0, timeoutNs);
  r = RetryOnEintr([&] { return Sys().Lock(fd, F_OFD_SETLK, lock); });
  // A lock still held after the wait is reported as an interrupted wait, not as EAGAIN or EACCES.
  if (r != 0 && held()) errno = EINTR;
  return r;
}

}  // namespace kf
