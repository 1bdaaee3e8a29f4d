// The caller's side of the line for tests: socket pairs whose one end goes
// to the door (in this process, or a child as DOOR_COM1=fd:N) while the test
// holds the other, TCP on the loopback for a line the door dials or a
// telnet client reaches, and CallerEnd, which reads what the caller receives
// and sends the caller's keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/wait.h"

namespace kf::test {

// A connected stream: `ours` goes to the door, `peer` is the caller.
struct SocketPair {
  int ours = -1;
  int peer = -1;
  SocketPair();
  ~SocketPair();
  void ClosePeer();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

void IgnoreSigpipe();

// Reads from fd until nothing more arrives for quietMs (or maxMs passed).
std::string ReadQuiet(int fd, int quietMs = 50, int maxMs = 3000);
// Reads until n bytes arrived or maxMs passed.
std::string ReadCount(int fd, size_t n, int maxMs = 3000);
void WriteAll(int fd, std::string_view s);
// Fills fd's send queue until the kernel takes nothing more.
size_t FillSendQueue(int fd);
int64_t MsSince(std::chrono::steady_clock::time_point t);

// The telnet offers every telnet line starts with.
const std::string& TelnetOffers();
// What a caller received with the telnet commands taken out (a doubled
// 0xFF is the character 255).
std::string WithoutTelnet(const std::string& s);

// A listening TCP socket on 127.0.0.1 at a port the kernel picks.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int Port() const { return port_; }
  int Fd() const { return fd_; }
  // The next connection within timeoutMs, or -1.
  int Accept(int timeoutMs = kPatienceMs);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connection to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// The caller's end of a connection: what a caller's terminal program does
// with it. Everything that arrives is kept (Received()) until cleared; the
// waits read until what they look for has come or their deadline passed.
class CallerEnd {
 public:
  CallerEnd() = default;
  explicit CallerEnd(int fd);  // takes the descriptor over
  ~CallerEnd();
  CallerEnd(CallerEnd&& o) noexcept;
  CallerEnd& operator=(CallerEnd&& o) noexcept;
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  int Fd() const { return fd_; }
  bool Connected() const { return fd_ >= 0; }
  // The door has closed its side: nothing more can arrive.
  bool AtEnd() const { return eof_; }

  // The caller's keys.
  bool Send(std::string_view bytes);
  // As much of bytes as the line takes now, without waiting: the count.
  size_t SendWhatFits(std::string_view bytes);

  // Waits until Received() holds needle (true) or timeoutMs passed.
  bool ReadUntil(std::string_view needle, int timeoutMs = kPatienceMs);
  // Waits until Received() holds needle n times in all.
  bool ReadUntilCount(std::string_view needle, size_t n, int timeoutMs = kPatienceMs);
  // Waits until done(Received()) holds.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = kPatienceMs);
  // Waits until the door has closed its side.
  bool ReadUntilEnd(int timeoutMs = kPatienceMs);
  // Collects what arrives within ms: for checking that nothing more comes.
  void ReadFor(int ms);
  // Takes what has arrived, without waiting.
  void ReadAvailable();

  const std::string& Received() const { return received_; }
  void ClearReceived() { received_.clear(); }
  // Hangs up: closes the caller's side.
  void Close();

  // For a test's own poll loop: the descriptor to watch (-1 once at the
  // end), and the read to make when it is readable.
  int PollFd() const { return eof_ ? -1 : fd_; }
  void ReadOnce();

 private:
  int fd_ = -1;
  bool eof_ = false;
  std::string received_;
};

}  // namespace kf::test
