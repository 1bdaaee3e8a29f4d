/*
 * Makes a pseudo-terminal and plays the terminal on its master side in the caller's own thread.
 * Output is gathered in received_ only while a read method runs, so a program that writes a lot
 * can block until the test reads. When the set-up fails, the constructor returns early and Ok() is
 * false.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kf::test {

Pty::Pty(int cols, int rows) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  if (grantpt(master) != 0 || unlockpt(master) != 0) return;
  if (const char* name = ptsname(master)) slave = name;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &ws);
}

Pty::~Pty() { CloseMaster(); }

void Pty::CloseMaster() {
  if (master >= 0) close(master);
  master = -1;
}

void Pty::ReadOnce() {
  char buf[4096];
  ssize_t n = read(master, buf, sizeof buf);
  if (n > 0) received_.append(buf, size_t(n));
}

void Pty::ReadAvailable() {
  for (;;) {
    if (master < 0) return;
    pollfd p{master, POLLIN, 0};
    // A master whose slave is closed polls POLLHUP: nothing to read then.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    size_t before = received_.size();
    ReadOnce();
    // Nothing was added, so the read failed or hit the end; trying again could spin.
    if (received_.size() == before) return;
  }
}

bool Pty::ReadUntil(std::string_view needle, int timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    ReadAvailable();
    // Searches everything received since the last clear, so text that came before this call counts
    // too.
    if (received_.find(needle) != std::string::npos) return true;
    int left = deadline.MsLeft();
    if (left == 0 || master < 0) return false;
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r > 0 && (p.revents & POLLIN)) {
      ReadOnce();
    } else if (r > 0) {
      // No slave open (not yet, or no more): the master polls as hung up
      // at once, so look again a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
    }
  }
}

void Pty::Type(std::string_view bytes) {
  while (!bytes.empty() && master >= 0) {
    ssize_t n = write(master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest without telling the caller.
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace kf::test
