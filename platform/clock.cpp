// The process clock: the real monotonic and wall clocks unless a test
// installed another, and the tick count derived from it.
#include "platform/clock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/syscalls.h"

namespace kf {

namespace {

// A lock wait in the kernel (fcntl F_OFD_SETLKW) ends when the lock is
// granted or when a signal interrupts the call. Its time limit is a timer
// of the waiting thread that sends kWaitSignal when the time is up and then
// again every millisecond until the wait is over, so that a signal that
// lands a moment before the thread enters fcntl() is followed by another
// inside it: no wake-up is lost. The program's own signals (an end asked
// for, a hang-up) set the same timer to fire at once (CutLockWaitShort), and
// one that came before the wait was armed is found in g_signalSeen; either
// way the wait ends within a millisecond and its caller looks at the flags.
constexpr int64_t kRepeatNs = 1'000'000;

timespec Span(int64_t ns) { return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}; }

void OnWaitSignal(int) {}  // the signal only interrupts the wait

struct WaitTimer {
  timer_t id{};
  pid_t pid = 0;  // the process that made it: a child of fork() has none
};
thread_local WaitTimer t_timer;
// The timer of the wait in progress, for CutLockWaitShort; null between
// waits.
std::atomic<timer_t*> g_armed{nullptr};
// A signal of the program came since a wait last looked.
std::atomic<bool> g_signalSeen{false};

// The waiting thread's timer, made on its first wait; false when no timer
// can be had.
bool EnsureWaitTimer() {
  WaitTimer& t = t_timer;
  const pid_t pid = getpid();
  if (t.pid == pid) return true;
  struct sigaction sa {};
  sa.sa_handler = OnWaitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
  if (sigaction(SIGRTMIN, &sa, nullptr) != 0) return false;
  sigevent sev {};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = SIGRTMIN;
  sev._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &sev, &t.id) != 0) return false;
  t.pid = pid;
  return true;
}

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
  int LockWaitFor(int fd, struct flock* lock, int64_t timeoutNs) override {
    if (timeoutNs <= 0) return Sys().Lock(fd, F_OFD_SETLK, lock);
    if (!EnsureWaitTimer()) {
      // No timer to be had: a try, then a pause that any signal cuts short.
      const int r = Sys().Lock(fd, F_OFD_SETLK, lock);
      if (r == 0 || (errno != EAGAIN && errno != EACCES)) return r;
      timespec ts = Span(std::min<int64_t>(timeoutNs, 5'000'000));
      nanosleep(&ts, nullptr);
      errno = EINTR;
      return -1;
    }
    sigset_t wake, mask;
    sigemptyset(&wake);
    sigaddset(&wake, SIGRTMIN);
    pthread_sigmask(SIG_UNBLOCK, &wake, &mask);
    itimerspec at{};
    at.it_value = Span(timeoutNs);
    at.it_interval = Span(kRepeatNs);
    timer_settime(t_timer.id, 0, &at, nullptr);
    g_armed.store(&t_timer.id);
    int r = -1, err = EINTR;
    // A signal that came before the timer was armed ends the wait at once.
    if (!g_signalSeen.exchange(false)) {
      r = Sys().Lock(fd, F_OFD_SETLKW, lock);
      err = errno;
      if (r != 0 && err == EINTR) g_signalSeen.store(false);
    }
    g_armed.store(nullptr);
    const itimerspec off{};
    timer_settime(t_timer.id, 0, &off, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // File systems that detect deadlocks answer so instead of waiting: the
    // time passes as a plain pause.
    if (r != 0 && err == EDEADLK) {
      timespec ts = Span(std::min<int64_t>(timeoutNs, 5'000'000));
      nanosleep(&ts, nullptr);
      err = EINTR;
    }
    errno = err;
    return r;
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

int Clock::LockWait(int fd, struct flock* lock, int64_t timeoutNs) {
  if (timeoutNs > 0) ++g_waits;
  return LockWaitFor(fd, lock, timeoutNs);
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

void CutLockWaitShort() {
  const int saved = errno;
  g_signalSeen.store(true);
  if (timer_t* id = g_armed.load()) {
    itimerspec now{};
    now.it_value = Span(1);
    now.it_interval = Span(kRepeatNs);
    timer_settime(*id, 0, &now, nullptr);
  }
  errno = saved;
}
void SetClock(Clock* clock) { g_clock = clock ? clock : &g_real; }

uint32_t TickCount() {
  // ticks = ns * 1193180 / 65536 / 1e9, without overflow for centuries.
  __int128 ns = GetClock().MonotonicNs();
  // A 64-bit product would overflow after about two hours. One second gives 18 here, 19 once 1 is
  // added.
  __int128 t = ns * 1193180 / (__int128(65536) * 1000000000);
  return uint32_t(t) + 1;
}

int64_t TicksToNs(int64_t ticks) {
  // One tick gives 54925493 ns.
  __int128 ns = __int128(ticks) * 65536 * 1000000000 / 1193180;
  return int64_t(ns);
}

}  // namespace kf
