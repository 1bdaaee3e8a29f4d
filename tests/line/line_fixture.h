// Small helpers for tests of the caller's line: socket pairs, reading what
// the caller received, and timing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kf::test {

// A connected stream: `ours` goes to the door, `peer` is the caller.
struct SocketPair {
  int ours = -1;
  int peer = -1;
  SocketPair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      ours = sv[0];
      peer = sv[1];
    }
  }
  ~SocketPair() {
    ClosePeer();
    if (ours >= 0 && ::fcntl(ours, F_GETFD) >= 0) ::close(ours);
  }
  void ClosePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

inline void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// Reads from fd until nothing more arrives for quietMs (or maxMs passed).
inline std::string ReadQuiet(int fd, int quietMs = 50, int maxMs = 3000) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    char buf[65536];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, size_t(r));
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(maxMs)) break;
  }
  return got;
}

// Reads until n bytes arrived or maxMs passed.
inline std::string ReadCount(int fd, size_t n, int maxMs = 3000) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[65536];
      ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(maxMs)) break;
  }
  return got;
}

inline void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t r = ::write(fd, s.data(), s.size());
    if (r <= 0) return;
    s.remove_prefix(size_t(r));
  }
}

// Fills fd's send queue until the kernel takes nothing more.
inline size_t FillSendQueue(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  std::string block(65536, 'z');
  size_t total = 0;
  for (;;) {
    ssize_t r = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    if (r <= 0) break;
    total += size_t(r);
  }
  ::fcntl(fd, F_SETFL, fl);
  return total;
}

inline int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// The telnet offers every telnet line starts with.
inline const std::string& TelnetOffers() {
  static const std::string s(
      "\xFF\xFB\x01"   // WILL ECHO
      "\xFF\xFB\x03"   // WILL SUPPRESS-GO-AHEAD
      "\xFF\xFB\x00"   // WILL BINARY
      "\xFF\xFD\x00",  // DO BINARY
      12);
  return s;
}

}  // namespace kf::test
