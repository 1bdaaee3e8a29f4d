/*
 * Holds both sides of a pseudo-terminal and drains the master side in a background thread. The
 * thread appends to output_ and counts in received_, both under mutex_; TakeOutput watches the
 * count to learn when output has stopped. Type and Resize work on the descriptors directly,
 * without the mutex.
 */
#include "tests/support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace kf::test {

PtyTerminal::PtyTerminal(int cols, int rows) {
  winsize ws{};
  ws.ws_col = uint16_t(cols);
  ws.ws_row = uint16_t(rows);
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // What the code under test draws is read at once, so that its writes
  // never wait for a full terminal.
  reader_ = std::thread([this] { Read(); });
}

PtyTerminal::~PtyTerminal() {
  // The thread must have ended before the descriptors are closed, or it could poll a closed or
  // reused number. Its 20 ms poll timeout bounds the wait.
  stop_ = true;
  reader_.join();
  close(master_);
  close(slave_);
}

void PtyTerminal::Read() {
  char buf[4096];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;  // the terminal side is gone
    }
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buf, size_t(n));
    received_ += uint64_t(n);
  }
}

void PtyTerminal::Type(std::string_view bytes) {
  int queued = 0;
  // Keys not yet read count as a base: with 3 bytes queued, typing 2 waits until 5 are readable.
  // Nothing may read the terminal side meanwhile, or the total is not reached and the call throws
  // after five seconds.
  ioctl(slave_, FIONREAD, &queued);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("typing on the terminal failed");
    off += size_t(n);
  }
  // The kernel hands typed bytes to the terminal side a moment later.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int now = 0;
    ioctl(slave_, FIONREAD, &now);
    if (size_t(now) >= size_t(queued) + bytes.size()) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("typed keys did not arrive");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string PtyTerminal::TakeOutput(int quietMs) {
  // A count that cannot occur, so that at least one quiet period passes before anything is
  // returned.
  uint64_t seen = ~uint64_t(0);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (received_ == seen) {
        std::string out;
        out.swap(output_);
        return out;
      }
      seen = received_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
  }
}

void PtyTerminal::Resize(int cols, int rows) {
  winsize ws{};
  ws.ws_col = uint16_t(cols);
  ws.ws_row = uint16_t(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

}  // namespace kf::test
