/*
 * Drives the caller's side of a test connection: helpers on bare descriptors read, write or fill a
 * stream, and others set up TCP on the loopback. In CallerEnd the waits for content go through one
 * ReadUntil that takes a predicate: it drains what has arrived, asks the predicate about the whole
 * buffer, then sleeps in poll for the time left. ReadOnce is the step that appends bytes and notes
 * the end of the stream, after which PollFd gives -1 and the waits stop.
 */
#include "tests/support/caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kf::test {

SocketPair::SocketPair() {
  int sv[2];
  // On failure both ends stay -1, which the destructor skips.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
    ours = sv[0];
    peer = sv[1];
  }
}

SocketPair::~SocketPair() {
  ClosePeer();
  // The door's end may have been closed by the line already.
  if (ours >= 0 && ::fcntl(ours, F_GETFD) >= 0) ::close(ours);
}

void SocketPair::ClosePeer() {
  if (peer >= 0) ::close(peer);
  // Forgetting the number lets the destructor call this again after a test hung up early, without
  // a second close.
  peer = -1;
}

// Without this, writing to a stream whose other end has closed would end the test process; now the
// write fails and WriteAll returns.
void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

std::string ReadQuiet(int fd, int quietMs, int maxMs) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The quiet time starts anew with each chunk, so maxMs is what ends a stream that keeps
    // talking.
    if (::poll(&p, 1, quietMs) <= 0) break;
    char buf[65536];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, size_t(r));
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(maxMs)) break;
  }
  return got;
}

std::string ReadCount(int fd, size_t n, int maxMs) {
  std::string got;
  auto start = std::chrono::steady_clock::now();
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms lets the check of maxMs run even while nothing arrives.
    if (::poll(&p, 1, 50) > 0) {
      char buf[65536];
      // Asks only for what is missing, so later bytes stay in the socket: with n 10 and 7
      // received, at most 3 are read.
      ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(maxMs)) break;
  }
  return got;
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t r = ::write(fd, s.data(), s.size());
    if (r <= 0) return;
    s.remove_prefix(size_t(r));
  }
}

size_t FillSendQueue(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  // The descriptor is non-blocking by now, so the send that finds the queue full fails and ends
  // the loop instead of hanging; the old flags return afterwards.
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

int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

const std::string& TelnetOffers() {
  // The length is given because the offers contain zero bytes; without it the string would stop
  // after 8 of the 12.
  static const std::string s(
      "\xFF\xFB\x01"   // WILL ECHO
      "\xFF\xFB\x03"   // WILL SUPPRESS-GO-AHEAD
      "\xFF\xFB\x00"   // WILL BINARY
      "\xFF\xFD\x00",  // DO BINARY
      12);
  return s;
}

std::string WithoutTelnet(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (uint8_t(s[i]) != 0xFF) {
      out.push_back(s[i]);
    } else if (i + 1 < s.size() && uint8_t(s[i + 1]) == 0xFF) {
      out.push_back(s[++i]);
    } else if (i + 1 < s.size() && uint8_t(s[i + 1]) == 0xFA) {
      // A subnegotiation is dropped through its closing FF F0; if that has not arrived, the rest
      // of the input goes.
      size_t end = s.find("\xFF\xF0", i);
      i = end == std::string::npos ? s.size() : end + 1;
    } else {
      // Commands from FB up carry an option byte. The loop's own ++i takes the last byte, so FF FB
      // 01 moves on by 3 and FF F1 by 2.
      i += i + 1 < s.size() && uint8_t(s[i + 1]) >= 0xFB ? 2 : 1;
    }
  }
  return out;
}

// ---- TCP on the loopback ----------------------------------------------------

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the number is known only after bind, through
  // getsockname.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::Accept(int timeoutMs) {
  if (fd_ < 0) return -1;
  // One deadline spans the retries, so interrupting signals do not lengthen the wait.
  Deadline deadline(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, deadline.MsLeft());
    if (r > 0) return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (r == 0 || errno != EINTR || deadline.Passed()) return -1;
  }
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---- the caller's end ---------------------------------------------------------

CallerEnd::CallerEnd(int fd) : fd_(fd) {}

CallerEnd::~CallerEnd() { Close(); }

CallerEnd::CallerEnd(CallerEnd&& o) noexcept { *this = std::move(o); }

CallerEnd& CallerEnd::operator=(CallerEnd&& o) noexcept {
  if (this != &o) {
    // Swapping hands this object's old connection to o, whose destructor closes it; a move into a
    // fresh object leaves o with -1.
    std::swap(fd_, o.fd_);
    std::swap(eof_, o.eof_);
    std::swap(received_, o.received_);
  }
  return *this;
}

// False can follow a partial send: the bytes accepted before the error are gone.
bool CallerEnd::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

size_t CallerEnd::SendWhatFits(std::string_view bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += size_t(n);
  }
  return sent;
}

void CallerEnd::ReadOnce() {
  if (fd_ < 0 || eof_) return;
  char buf[4096];
  ssize_t got = ::read(fd_, buf, sizeof buf);
  if (got > 0) {
    received_.append(buf, size_t(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The end of the stream. The caller's side stays open for writing until
    // the test hangs up; a socket at its end keeps polling readable, so it
    // is watched no more.
    eof_ = true;
  }
}

void CallerEnd::ReadAvailable() {
  for (;;) {
    if (PollFd() < 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    size_t before = received_.size();
    ReadOnce();
    // No growth means the end or a passing error; returning keeps this from spinning.
    if (received_.size() == before) return;
  }
}

bool CallerEnd::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    ReadAvailable();
    // Asked before the time is checked, so bytes that came with the last poll, or before a wait of
    // 0 ms, still count.
    if (done(received_)) return true;
    int left = deadline.MsLeft();
    if (left == 0 || PollFd() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) > 0) ReadOnce();
  }
}

bool CallerEnd::ReadUntil(std::string_view needle, int timeoutMs) {
  return ReadUntil([needle](const std::string& got) { return got.find(needle) != std::string::npos; },
                   timeoutMs);
}

bool CallerEnd::ReadUntilCount(std::string_view needle, size_t n, int timeoutMs) {
  return ReadUntil(
      [needle, n](const std::string& got) {
        size_t count = 0;
        // Matches do not overlap: "aa" is found twice in "aaaa".
        for (size_t at = 0; (at = got.find(needle, at)) != std::string::npos; at += needle.size()) ++count;
        return count >= n;
      },
      timeoutMs);
}

bool CallerEnd::ReadUntilEnd(int timeoutMs) {
  // The predicate never holds, so only the end of the stream or the deadline stops the wait.
  ReadUntil([](const std::string&) { return false; }, timeoutMs);
  return eof_;
}

void CallerEnd::ReadFor(int ms) {
  Deadline deadline(ms);
  while (int left = deadline.MsLeft()) {
    if (PollFd() < 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) > 0) ReadOnce();
  }
  ReadAvailable();
}

void CallerEnd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kf::test
