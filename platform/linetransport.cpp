// The transports of the caller's line (see linetransport.h).
#include "platform/linetransport.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/syscalls.h"

namespace kf {

namespace {

constexpr int64_t kMs = 1000000;
// A line with modem lines never sleeps longer than this before CD is looked
// at again.
constexpr int64_t kModemCheckNs = 100 * kMs;
constexpr int kConnectTimeoutMs = 15000;

// Reads errno, so call it before another system call can change it.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

bool IsTerminal(int fd) {
  struct termios t {};
  return RetryOnEintr([&] { return Sys().Tcgetattr(fd, &t); }) == 0;
}

}  // namespace

LineTransport::LineTransport(LineAddress address) : address_(std::move(address)) {}

LineTransport::~LineTransport() { CloseOwned(); }

// On a later open (again is true) a stream keeps the descriptors it had, and nothing is checked
// here; after Close or Drop they are -1, which Line::Open reports. A device is opened anew each
// time, because Release closed it.
bool LineTransport::Open(bool again, std::string* error) {
  switch (address_.kind) {
    case LineAddress::Kind::None:
      *error = address_.error.empty() ? "no line" : address_.error;
      return false;
    case LineAddress::Kind::Device:
      return OpenDevice(error);
    case LineAddress::Kind::Fd:
      return again || TakeStream(address_.fd, address_.fd, error);
    case LineAddress::Kind::Stdio:
      return again || TakeStream(0, 1, error);
    case LineAddress::Kind::Tcp:
      return again || OpenTcp(error);
  }
  return false;
}

bool LineTransport::OpenDevice(std::string* error) {
  // Close-on-exec: a program the door runs opens the device by its name.
  int fd = RetryOnEintr(
      [&] { return Sys().Open(address_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0); });
  if (fd < 0) {
    *error = Reason(address_.path);
    return false;
  }
  // One descriptor serves both directions, which is why CloseOwned closes only inFd_.
  inFd_ = outFd_ = fd;
  owned_ = true;
  inType_ = outType_ = IsTerminal(fd) ? FdType::Tty : FdType::Other;
  sendQueue_ = outType_ == FdType::Tty;
  if (inType_ == FdType::Tty) {
    MakeRaw(fd, false);
    ProbeModemLines(fd);
  }
  return true;
}

bool LineTransport::OpenTcp(std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &list);
  if (rc != 0) {
    *error = address_.host + ": " + gai_strerror(rc);
    return false;
  }
  int fd = -1;
  *error = address_.host + ":" + address_.port + ": no address";
  // Each address is tried in turn until one connects; when none does, the error of the last failed
  // connect is the one reported.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Close-on-exec: a program the door runs gets the connection only when
    // it is handed over (HandOver).
    fd = Sys().Socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int r = Sys().Connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect is finished when the socket turns writable, and SO_ERROR then holds
    // its result. When poll gives nothing, the preset ETIMEDOUT stands, and errno carries it to
    // Reason below. The limit is per address: two silent ones take 30 seconds.
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int pr = RetryOnEintr([&] { return Sys().Poll(&p, 1, kConnectTimeoutMs); });
      int err = ETIMEDOUT;
      socklen_t len = sizeof err;
      if (pr > 0) Sys().Getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      errno = err;
      r = err == 0 ? 0 : -1;
    }
    if (r == 0) break;
    *error = Reason(address_.host + ":" + address_.port);
    (void)Sys().Close(fd);
    fd = -1;
  }
  ::freeaddrinfo(list);
  if (fd < 0) return false;
  int one = 1;
  Sys().Setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // we write in blocks
  Sys().Fcntl(fd, F_SETFL, Sys().Fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  if (!TakeStream(fd, fd, error)) {
    (void)Sys().Close(fd);
    return false;
  }
  // Set only after TakeStream succeeded, since the failure branch above closes the descriptor
  // itself.
  owned_ = true;
  return true;
}

// The type chooses between send and write, whether POLLRDHUP is asked for, and which queue request
// is used. A descriptor that cannot be examined is treated as Other.
LineTransport::FdType LineTransport::TypeOf(int fd) {
  struct stat st {};
  if (RetryOnEintr([&] { return Sys().Fstat(fd, &st); }) != 0) return FdType::Other;
  if (S_ISSOCK(st.st_mode)) return FdType::Socket;
  if (S_ISFIFO(st.st_mode)) return FdType::Pipe;
  if (IsTerminal(fd)) return FdType::Tty;
  return FdType::Other;
}

bool LineTransport::TakeStream(int inFd, int outFd, std::string* error) {
  // The flags tell an open descriptor; Activate starts from them.
  int flags[2] = {-1, -1};
  for (int i : {0, 1}) {
    const int fd = i == 0 ? inFd : outFd;
    if (i == 1 && outFd == inFd) break;
    if ((flags[i] = RetryOnEintr([&] { return Sys().Fcntl(fd, F_GETFL, 0); })) < 0) {
      *error = Reason("descriptor " + std::to_string(fd));
      return false;
    }
  }
  takenInFlags_ = flags[0];
  takenOutFlags_ = flags[1];
  inFd_ = inFd;
  outFd_ = outFd;
  inType_ = TypeOf(inFd);
  outType_ = outFd == inFd ? inType_ : TypeOf(outFd);
  sendQueue_ = outType_ == FdType::Tty;
  if (outType_ == FdType::Socket) {
    int domain = 0;
    socklen_t len = sizeof domain;
    sendQueue_ = Sys().Getsockopt(outFd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain != AF_UNIX;
    outTcp_ = sendQueue_ && (domain == AF_INET || domain == AF_INET6);
  }
  if (outType_ == FdType::Tty) ProbeModemLines(outFd);
  return true;
}

// A terminal has modem lines if it answers TIOCMGET. A pseudo-terminal does not, so lastCd_ stays
// true and Line judges carrier with PeekStream instead.
void LineTransport::ProbeModemLines(int fd) {
  int st = 0;
  modemLines_ = RetryOnEintr([&] { return Sys().Ioctl(fd, TIOCMGET, &st); }) == 0;
  lastCd_ = !modemLines_ || (st & TIOCM_CAR);
}

void LineTransport::MakeRaw(int fd, bool keepSaved) {
  struct termios t {};
  if (RetryOnEintr([&] { return Sys().Tcgetattr(fd, &t); }) != 0) return;
  // Only the first settings are saved; saving again before a restore would replace the originals
  // with raw ones.
  if (keepSaved && !termiosSaved_) {
    savedTermios_ = t;
    termiosSaved_ = true;
  }
  ::cfmakeraw(&t);  // 8 data bits, no parity; the speed stays as set
  // HUPCL off keeps the last close from dropping DTR. CLOCAL below makes the terminal driver
  // ignore carrier, which ReadCd watches instead.
  t.c_cflag &= ~(CSTOPB | PARENB | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With VMIN 1 an empty non-blocking read fails with EAGAIN, which Read reports as 0. With VMIN 0
  // it could return 0, which Read takes for the end of the stream.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  RetryOnEintr([&] { return Sys().Tcsetattr(fd, TCSANOW, &t); });
}

void LineTransport::Activate() {
  if (!Inherited()) return;
  // Inherited (or to be inherited again): put the descriptor back as it was
  // whenever we let go of it.
  // Both first: standard input and output are often one description.
  auto getFlags = [](int fd) { return RetryOnEintr([&] { return Sys().Fcntl(fd, F_GETFL, 0); }); };
  auto setFlags = [](int fd, int flags) { RetryOnEintr([&] { return Sys().Fcntl(fd, F_SETFL, flags); }); };
  // The flags read as the stream was taken, the first time; afterwards (a
  // program ran meanwhile) as they are now.
  savedInFlags_ = takenInFlags_ >= 0 ? takenInFlags_ : getFlags(inFd_);
  savedOutFlags_ = outFd_ == inFd_ ? -1 : takenOutFlags_ >= 0 ? takenOutFlags_ : getFlags(outFd_);
  takenInFlags_ = takenOutFlags_ = -1;
  if (savedInFlags_ >= 0) setFlags(inFd_, savedInFlags_ | O_NONBLOCK);
  if (savedOutFlags_ >= 0) setFlags(outFd_, savedOutFlags_ | O_NONBLOCK);
  if (inType_ == FdType::Tty) MakeRaw(inFd_, true);
  // Output leaves in blocks, each written when it is complete (a full
  // buffer, a wait for the caller): held back until the caller's
  // acknowledgement of the one before (Nagle's rule, which a caller's
  // delayed acknowledgement stretches to 40 ms and more) it would only come
  // late. A connection handed to the door gets it back as it was.
  if (outTcp_) {
    int on = 0;
    socklen_t len = sizeof on;
    if (Sys().Getsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on == 0) {
      const int one = 1;
      nagleToRestore_ = Sys().Setsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
  }
}

void LineTransport::RestoreInherited() {
  if (inFd_ < 0 || !Inherited()) return;
  auto setFlags = [](int fd, int flags) { RetryOnEintr([&] { return Sys().Fcntl(fd, F_SETFL, flags); }); };
  if (savedInFlags_ >= 0) setFlags(inFd_, savedInFlags_);
  if (outFd_ != inFd_ && savedOutFlags_ >= 0) setFlags(outFd_, savedOutFlags_);
  savedInFlags_ = savedOutFlags_ = -1;
  if (nagleToRestore_) {
    const int zero = 0;
    Sys().Setsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero);
    nagleToRestore_ = false;
  }
  if (termiosSaved_) {
    struct termios t = savedTermios_;
    t.c_cflag &= ~HUPCL;  // letting go of the line never hangs up
    RetryOnEintr([&] { return Sys().Tcsetattr(inFd_, TCSANOW, &t); });
    termiosSaved_ = false;
  }
}

void LineTransport::CloseOwned() {
  if (owned_ && inFd_ >= 0) {
    (void)Sys().Close(inFd_);
    inFd_ = outFd_ = -1;
  }
}

// Streams stay open here because the next Open uses the same descriptors again.
void LineTransport::Release() {
  if (address_.kind == LineAddress::Kind::Device) CloseOwned();
}

// An inherited fd: descriptor is closed here although owned_ is false for it; standard input and
// output are only forgotten, not closed.
void LineTransport::Close() {
  EndHandOver();
  if (address_.kind == LineAddress::Kind::Fd && inFd_ >= 0) (void)Sys().Close(inFd_);
  CloseOwned();
  inFd_ = outFd_ = -1;
}

// Gives one descriptor that serves both directions, or -1 when there is none, as with two separate
// pipes.
int LineTransport::HandOver() {
  if (address_.kind == LineAddress::Kind::Device || inFd_ < 0) return -1;
  if (inFd_ != outFd_) {
    // Standard input and output: one stream only when both are the same
    // socket, terminal or file.
    struct stat in {}, out {};
    if (RetryOnEintr([&] { return Sys().Fstat(inFd_, &in); }) != 0 ||
        RetryOnEintr([&] { return Sys().Fstat(outFd_, &out); }) != 0 || in.st_dev != out.st_dev ||
        in.st_ino != out.st_ino || S_ISFIFO(in.st_mode))
      return -1;
  }
  // A number above 2 is returned as it is, and EndHandOver leaves it open. For 0 to 2 a duplicate
  // numbered 3 or higher is made once and reused until EndHandOver closes it.
  if (inFd_ > 2) return inFd_;
  if (handOverFd_ < 0) handOverFd_ = RetryOnEintr([&] { return Sys().Fcntl(inFd_, F_DUPFD_CLOEXEC, 3); });
  return handOverFd_;
}

void LineTransport::EndHandOver() {
  if (handOverFd_ >= 0) (void)Sys().Close(handOverFd_);
  handOverFd_ = -1;
}

// Gives the byte count, 0 when nothing has arrived, or -1 when the line is gone. room must not be
// 0: such a read returns 0 and would look like the end of the stream. Pump returns early in that
// case.
ssize_t LineTransport::Read(char* buf, size_t room) {
  ssize_t r = RetryOnEintr([&] { return Sys().Read(inFd_, buf, room); });
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // end of stream, or an error of a line that is gone
}

ssize_t LineTransport::Write(const char* data, size_t n) {
  // On a socket MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE, and
  // MSG_DONTWAIT keeps the call from blocking whatever the descriptor's flags are.
  ssize_t r = RetryOnEintr([&] {
    return outType_ == FdType::Socket ? Sys().Send(outFd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                                      : Sys().Write(outFd_, data, n);
  });
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

// The result tells whether the lines could be read, not whether carrier is up; that is in lastCd_.
// Line::Carrier treats a failed read as a lost line, while a low CD may rise again.
bool LineTransport::ReadCd() {
  int st = 0;
  if (RetryOnEintr([&] { return Sys().Ioctl(outFd_, TIOCMGET, &st); }) != 0) return false;
  lastCd_ = (st & TIOCM_CAR) != 0;
  return true;
}

// Looks without waiting. Both answers can be true at once, as when the caller sent text and then
// closed, so Carrier reads before it gives the line up. A hangup counts as readable because the
// read finds the end.
bool LineTransport::PeekStream(bool* readable) {
  pollfd p[2];
  nfds_t n = 1;
  short rdhup = inType_ == FdType::Socket ? POLLRDHUP : 0;
  p[0] = pollfd{inFd_, short(POLLIN | rdhup), 0};
  // Asks for no events: poll reports errors and hangups anyway.
  if (outFd_ != inFd_) p[n++] = pollfd{outFd_, 0, 0};
  *readable = false;
  bool gone = false;
  if (RetryOnEintr([&] { return Sys().Poll(p, n, 0); }) > 0) {
    *readable = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    for (nfds_t i = 0; i < n; ++i)
      if (p[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) gone = true;
  }
  return gone;
}

// Input is not asked for, since unread bytes would end every wait at once. Without forOutput the
// wait lasts until the timeout, a hangup or a signal, which suits watching the kernel's queue.
void LineTransport::Wait(bool forOutput, int64_t timeoutNs) {
  pollfd p[3];
  nfds_t n = 0;
  short rdhup = inType_ == FdType::Socket ? POLLRDHUP : 0;
  p[n++] = pollfd{outFd_, short(forOutput ? POLLOUT : 0), 0};
  if (inFd_ == outFd_)
    p[0].events |= rdhup;
  else
    p[n++] = pollfd{inFd_, rdhup, 0};
  int sig = SignalWakeFd();
  // The signal descriptor must be added last, because the check after the poll looks at p[n - 1].
  if (sig >= 0) p[n++] = pollfd{sig, POLLIN, 0};
  // With modem lines a wait of 1000 ms is cut to 100 ms, as a change of CD does not wake poll.
  if (modemLines_) timeoutNs = std::min(timeoutNs, kModemCheckNs);
  // An interrupted wait just ends early: the caller looks at the line again.
  int r = GetClock().Poll(p, n, timeoutNs);
  if (r > 0 && sig >= 0 && (p[n - 1].revents & POLLIN)) DrainSignalWakeFd();
}

// Unlike Wait, this one wakes on arriving input. It returns no result, so the caller must look at
// the line and its deadline again.
void LineTransport::WaitInput(int64_t timeoutNs) {
  pollfd p[2];
  nfds_t n = 0;
  p[n++] = pollfd{inFd_, short(POLLIN | (inType_ == FdType::Socket ? POLLRDHUP : 0)), 0};
  int sig = SignalWakeFd();
  if (sig >= 0) p[n++] = pollfd{sig, POLLIN, 0};
  if (modemLines_) timeoutNs = std::min(timeoutNs, kModemCheckNs);
  int r = GetClock().Poll(p, n, timeoutNs);
  if (r > 0 && sig >= 0 && (p[n - 1].revents & POLLIN)) DrainSignalWakeFd();
}

// A local socket or a pipe has no send queue: what was written already
// waits at the reader's end.
size_t LineTransport::KernelQueue() {
  if (outFd_ < 0 || !sendQueue_) return 0;
  int n = 0;
  unsigned long request = outType_ == FdType::Tty ? TIOCOUTQ : SIOCOUTQ;
  int r = RetryOnEintr([&] { return Sys().Ioctl(outFd_, request, &n); });
  // A failed request counts as an empty queue, so draining cannot wait on a number it will never
  // get.
  return r == 0 && n > 0 ? size_t(n) : 0;
}

// Only a terminal's queue can be dropped; what a socket or pipe has taken still goes out.
void LineTransport::PurgeKernelOutput() {
  if (outType_ == FdType::Tty) RetryOnEintr([&] { return Sys().Tcflush(outFd_, TCOFLUSH); });
}

// The break lasts until a call with false ends it; nothing here times it.
void LineTransport::SetBreak(bool on) {
  if (outType_ != FdType::Tty) return;
  RetryOnEintr([&] { return Sys().Ioctl(outFd_, on ? TIOCSBRK : TIOCCBRK, nullptr); });
}

// TIOCMBIS and TIOCMBIC change only the bits given, so RTS keeps its state.
void LineTransport::SetModemDtr(bool raise) {
  int bit = TIOCM_DTR;
  RetryOnEintr([&] { return Sys().Ioctl(outFd_, raise ? TIOCMBIS : TIOCMBIC, &bit); });
}

// Ends the connection for every holder of the socket, which closing one descriptor would not; the
// descriptors stay open.
void LineTransport::Shutdown() { RetryOnEintr([&] { return Sys().Shutdown(outFd_, SHUT_RDWR); }); }

void LineTransport::Drop() {
  if (address_.kind == LineAddress::Kind::Stdio) {
    // Numbers 0 and 1 are pointed at /dev/null instead of closed, so that a later open cannot
    // receive them.
    int null = RetryOnEintr([] { return Sys().Open("/dev/null", O_RDWR, 0); });
    if (null >= 0) {
      RetryOnEintr([&] { return Sys().Dup2(null, 0); });
      RetryOnEintr([&] { return Sys().Dup2(null, 1); });
      // If 0 or 1 was free, open may have returned that very number, and closing it would undo the
      // replacement.
      if (null > 1) (void)Sys().Close(null);
    }
  } else {
    (void)Sys().Close(inFd_);
    if (outFd_ != inFd_) (void)Sys().Close(outFd_);
  }
  inFd_ = outFd_ = -1;
  // Keeps CloseOwned from acting on descriptors that are already gone.
  owned_ = false;
}

}  // namespace kf
