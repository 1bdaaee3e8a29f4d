/*
 * Puts the program's waits for input into one poll() through the process clock and keeps the
 * limits on output waits. All of it rests on the single WaitState behind Waits(), so a descriptor
 * set there counts from the next wait on. WaitForInput does not look at the output limits itself:
 * a timeout is cut to them only by passing it through OutputWaitNs.
 */
#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/slots.h"

namespace kf {

WaitState& Waits() {
  static WaitState s;
  return s;
}

void SetWaitFd(WaitSource source, int fd) { Waits().fds[int(source)] = fd; }
int GetWaitFd(WaitSource source) { return Waits().fds[int(source)]; }

bool WaitForInput(int64_t timeoutNs, int writableFd, unsigned sources) {
  // Room for both sources, writableFd and the signal pipe; another WaitSource needs a larger
  // array.
  pollfd fds[4];
  nfds_t n = 0;
  for (int i = 0; i < int(WaitSource::Count); ++i) {
    const int fd = Waits().fds[i];
    if (fd >= 0 && (sources & (1u << unsigned(i)))) fds[n++] = pollfd{fd, POLLIN, 0};
  }
  if (writableFd >= 0) fds[n++] = pollfd{writableFd, POLLOUT, 0};
  int sig = SignalWakeFd();
  if (sig >= 0) fds[n++] = pollfd{sig, POLLIN, 0};
  int r = GetClock().Poll(fds, n, timeoutNs);
  // A timeout and a failed poll give the same false, as does a signal arriving alone.
  if (r <= 0) return false;
  bool input = false;
  for (nfds_t i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    if (fds[i].fd == sig)
      DrainSignalWakeFd();
    else
      input = true;
  }
  return input;
}

void RunWaitGuard() {
  if (const auto& guard = PlatformUpcalls().waitGuard) guard();
}

int64_t WaitGuardDueNs() {
  const auto& due = PlatformUpcalls().waitGuardDueNs;
  return due ? due() : -1;
}

void LimitOutputWaits(int64_t deadlineNs, int64_t stallNs) {
  WaitState& s = Waits();
  if (deadlineNs < 0) return;
  if (s.outputDeadline < 0 || deadlineNs < s.outputDeadline) s.outputDeadline = deadlineNs;
  // The stall count restarts only when a tighter stallNs is taken; a repeated equal one leaves it
  // running.
  if (stallNs >= 0 && (s.outputStall < 0 || stallNs < s.outputStall)) {
    s.outputStall = stallNs;
    s.outputLimitSet = GetClock().MonotonicNs();
  }
}

void ClearOutputDeadline() {
  WaitState& s = Waits();
  s.outputDeadline = s.outputStall = s.outputLimitSet = -1;
  s.outputGivenUp = false;
}

int64_t OutputWaitNs(int64_t timeoutNs, int64_t lastProgressNs) {
  const WaitState& s = Waits();
  if (s.outputDeadline < 0) return timeoutNs;
  int64_t end = s.outputDeadline;
  // With a deadline of 10 s, a stall of 2 s set at 5 s and a byte leaving at 6 s, the end is 8 s;
  // at 7 s, 1 s is left.
  if (s.outputStall >= 0) end = std::min(end, std::max(lastProgressNs, s.outputLimitSet) + s.outputStall);
  int64_t left = std::max<int64_t>(end - GetClock().MonotonicNs(), 0);
  return timeoutNs < 0 ? left : std::min(timeoutNs, left);
}

bool OutputGivenUp() { return Waits().outputGivenUp; }
void NoteOutputGivenUp() { Waits().outputGivenUp = true; }

}  // namespace kf
