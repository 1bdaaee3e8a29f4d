#include "platform/wait.h"

#include <poll.h>

#include "platform/clock.h"
#include "platform/exit.h"

namespace kf {

namespace {
int g_fds[int(WaitSource::Count)] = {-1, -1};
}

void SetWaitFd(WaitSource source, int fd) { g_fds[int(source)] = fd; }
int GetWaitFd(WaitSource source) { return g_fds[int(source)]; }

bool WaitForInput(int64_t timeoutNs) {
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : g_fds) {
    if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
  }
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

}  // namespace kf
