#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/exit.h"

namespace kf {

namespace {

struct WaitState {
  int fds[int(WaitSource::Count)] = {-1, -1};
  std::function<void()> guard;
  int64_t outputDeadline = -1;
  int64_t outputStall = -1;
  int64_t outputLimitSet = -1;
  std::function<int64_t()> guardDue;
  bool outputGivenUp = false;
};

WaitState& State() {
  static WaitState s;
  return s;
}

}  // namespace

void SetWaitFd(WaitSource source, int fd) { State().fds[int(source)] = fd; }
int GetWaitFd(WaitSource source) { return State().fds[int(source)]; }

bool WaitForInput(int64_t timeoutNs, int writableFd, unsigned sources) {
  pollfd fds[4];
  nfds_t n = 0;
  for (int i = 0; i < int(WaitSource::Count); ++i) {
    const int fd = State().fds[i];
    if (fd >= 0 && (sources & (1u << unsigned(i)))) fds[n++] = pollfd{fd, POLLIN, 0};
  }
  if (writableFd >= 0) fds[n++] = pollfd{writableFd, POLLOUT, 0};
  int sig = SignalWakeFd();
  if (sig >= 0) fds[n++] = pollfd{sig, POLLIN, 0};
  int r = GetClock().Poll(fds, n, timeoutNs);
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

void SetWaitGuard(std::function<void()> guard) { State().guard = std::move(guard); }

void RunWaitGuard() {
  if (State().guard) State().guard();
}

void SetWaitGuardDue(std::function<int64_t()> due) { State().guardDue = std::move(due); }

int64_t WaitGuardDueNs() { return State().guardDue ? State().guardDue() : -1; }

void LimitOutputWaits(int64_t deadlineNs, int64_t stallNs) {
  WaitState& s = State();
  if (deadlineNs < 0) return;
  if (s.outputDeadline < 0 || deadlineNs < s.outputDeadline) s.outputDeadline = deadlineNs;
  if (stallNs >= 0 && (s.outputStall < 0 || stallNs < s.outputStall)) {
    s.outputStall = stallNs;
    s.outputLimitSet = GetClock().MonotonicNs();
  }
}

void ClearOutputDeadline() {
  WaitState& s = State();
  s.outputDeadline = s.outputStall = s.outputLimitSet = -1;
  s.outputGivenUp = false;
}

int64_t OutputWaitNs(int64_t timeoutNs, int64_t lastProgressNs) {
  const WaitState& s = State();
  if (s.outputDeadline < 0) return timeoutNs;
  int64_t end = s.outputDeadline;
  if (s.outputStall >= 0) end = std::min(end, std::max(lastProgressNs, s.outputLimitSet) + s.outputStall);
  int64_t left = std::max<int64_t>(end - GetClock().MonotonicNs(), 0);
  return timeoutNs < 0 ? left : std::min(timeoutNs, left);
}

bool OutputGivenUp() { return State().outputGivenUp; }
void NoteOutputGivenUp() { State().outputGivenUp = true; }

}  // namespace kf
