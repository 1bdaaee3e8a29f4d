// The caller's line on Linux (see line.h).
#include "platform/line.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/wait.h"

namespace kf {

namespace {

constexpr int64_t kMs = 1000000;
// How long one wait for the line sleeps before carrier is looked at again
// (a line with modem lines never sleeps longer than kModemCheckNs).
constexpr int64_t kModemCheckNs = 100 * kMs;
constexpr int64_t kStreamCheckNs = 1000 * kMs;
constexpr int64_t kQueueCheckNs = 10 * kMs;
constexpr int kConnectTimeoutMs = 15000;

constexpr uint8_t kIac = 255;
constexpr uint8_t kSe = 240;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;

LineStats g_stats;

// Options we take: echo and go-ahead suppression on our side, binary both
// ways. Everything else is refused.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void Count() { ++g_stats.calls; }

bool ParseInt(std::string_view s, long max, long* out) {
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// The state of a telnet command stream after one more byte. 0 data, 1 after
// IAC, 2 after IAC WILL/WONT/DO/DONT, 3 inside a subnegotiation, 4 after IAC
// inside it. done is set when the byte ends a command.
uint8_t TelnetStep(uint8_t st, uint8_t b, bool* done) {
  *done = false;
  switch (st) {
    case 0:
      return b == kIac ? 1 : 0;
    case 1:
      if (b >= kWill && b <= kDont) return 2;
      if (b == kSb) return 3;
      *done = true;
      return 0;
    case 2:
      *done = true;
      return 0;
    case 3:
      return b == kIac ? 4 : 3;
    default:
      if (b == kSe) {
        *done = true;
        return 0;
      }
      return 3;
  }
}

}  // namespace

LineStats& LineStatistics() { return g_stats; }

LineAddress ParseLineAddress(std::string_view value, std::string* error) {
  LineAddress a;
  a.text = std::string(value);
  auto fail = [&](const char* why) {
    LineAddress none;
    none.text = a.text;
    none.error = why;
    if (error) *error = why;
    return none;
  };
  std::string_view v = value;
  if (v.substr(0, 7) == "telnet:") {
    a.telnet = true;
    v.remove_prefix(7);
  }
  if (v.substr(0, 3) == "fd:") {
    long n = 0;
    if (!ParseInt(v.substr(3), INT_MAX, &n)) return fail("fd: needs a descriptor number");
    a.kind = LineAddress::Kind::Fd;
    a.fd = int(n);
  } else if (v.substr(0, 4) == "tcp:") {
    std::string_view rest = v.substr(4);
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return fail("tcp: needs HOST:PORT");
    std::string_view host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    long p = 0;
    if (host.empty() || !ParseInt(port, 65535, &p) || p == 0)
      return fail("tcp: needs HOST:PORT");
    a.kind = LineAddress::Kind::Tcp;
    a.host = std::string(host);
    a.port = std::string(port);
  } else if (v == "stdio") {
    a.kind = LineAddress::Kind::Stdio;
  } else {
    if (a.telnet) return fail("telnet: goes before fd:, tcp: or stdio");
    if (v.empty()) return fail("no line named");
    a.kind = LineAddress::Kind::Device;
    a.path = std::string(v);
  }
  if (error) error->clear();
  return a;
}

LineAddress LineForPort(uint16_t port) {
  uint16_t d = uint16_t(port + 1);
  std::string name = "DOOR_COM" + std::to_string(d);
  if (const char* v = std::getenv(name.c_str())) {
    LineAddress a = ParseLineAddress(v);
    a.text = name + "=" + v;
    return a;
  }
  LineAddress a;
  if (d == 0) {
    a.text = name;
    a.error = "COM0 has no line";
    return a;
  }
  a.kind = LineAddress::Kind::Device;
  a.path = "/dev/ttyS" + std::to_string(d - 1);
  a.text = a.path;
  return a;
}

Line::Line(LineAddress address) : address_(std::move(address)) {}

Line::~Line() {
  if (active_) Deactivate();
  CloseOwned();
  if (telnet_) telnet_free(telnet_);
}

bool Line::Open() {
  if (active_) return true;
  error_.clear();
  switch (address_.kind) {
    case LineAddress::Kind::None:
      error_ = address_.error.empty() ? "no line" : address_.error;
      return false;
    case LineAddress::Kind::Device:
      if (!OpenDevice()) return false;
      break;
    case LineAddress::Kind::Fd:
      if (!everOpened_ && !TakeStream(address_.fd, address_.fd)) return false;
      break;
    case LineAddress::Kind::Stdio:
      if (!everOpened_ && !TakeStream(0, 1)) return false;
      break;
    case LineAddress::Kind::Tcp:
      if (!everOpened_ && !OpenTcp()) return false;
      break;
  }
  if (inFd_ < 0 || outFd_ < 0) {
    error_ = "the line was closed";
    return false;
  }
  Activate();
  return true;
}

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool Line::OpenDevice() {
  Count();
  int fd = ::open(address_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error_ = Reason(address_.path);
    return false;
  }
  inFd_ = outFd_ = fd;
  owned_ = true;
  hungUp_ = false;
  inType_ = outType_ = isatty(fd) ? FdType::Tty : FdType::Other;
  sendQueue_ = outType_ == FdType::Tty;
  if (inType_ == FdType::Tty) {
    MakeRaw(fd, false);
    ProbeModemLines(fd);
  }
  return true;
}

bool Line::OpenTcp() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &list);
  if (rc != 0) {
    error_ = address_.host + ": " + gai_strerror(rc);
    return false;
  }
  int fd = -1;
  error_ = address_.host + ":" + address_.port + ": no address";
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // No close-on-exec: programs the door runs may take the caller over.
    Count();
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    Count();
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      Count();
      int pr;
      do pr = ::poll(&p, 1, kConnectTimeoutMs);
      while (pr < 0 && errno == EINTR);
      int err = ETIMEDOUT;
      socklen_t len = sizeof err;
      if (pr > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      errno = err;
      r = err == 0 ? 0 : -1;
    }
    if (r == 0) break;
    error_ = Reason(address_.host + ":" + address_.port);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(list);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // we write in blocks
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!TakeStream(fd, fd)) {
    ::close(fd);
    return false;
  }
  owned_ = true;
  return true;
}

bool Line::TakeStream(int inFd, int outFd) {
  auto typeOf = [](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FdType::Other;
    if (S_ISSOCK(st.st_mode)) return FdType::Socket;
    if (S_ISFIFO(st.st_mode)) return FdType::Pipe;
    if (isatty(fd)) return FdType::Tty;
    return FdType::Other;
  };
  for (int fd : {inFd, outFd}) {
    Count();
    if (::fcntl(fd, F_GETFL) < 0) {
      error_ = Reason("descriptor " + std::to_string(fd));
      return false;
    }
  }
  inFd_ = inFd;
  outFd_ = outFd;
  inType_ = typeOf(inFd);
  outType_ = typeOf(outFd);
  sendQueue_ = outType_ == FdType::Tty;
  if (outType_ == FdType::Socket) {
    int domain = 0;
    socklen_t len = sizeof domain;
    Count();
    sendQueue_ = ::getsockopt(outFd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
                 domain != AF_UNIX;
  }
  if (outType_ == FdType::Tty) ProbeModemLines(outFd);
  return true;
}

void Line::ProbeModemLines(int fd) {
  int st = 0;
  Count();
  modemLines_ = ::ioctl(fd, TIOCMGET, &st) == 0;
  lastCd_ = !modemLines_ || (st & TIOCM_CAR);
}

void Line::MakeRaw(int fd, bool keepSaved) {
  struct termios t {};
  Count();
  if (::tcgetattr(fd, &t) != 0) return;
  if (keepSaved && !termiosSaved_) {
    savedTermios_ = t;
    termiosSaved_ = true;
  }
  ::cfmakeraw(&t);  // 8 data bits, no parity; the speed stays as set
  t.c_cflag &= ~(CSTOPB | PARENB | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  Count();
  ::tcsetattr(fd, TCSANOW, &t);
}

void Line::Activate() {
  if (!owned_ || address_.kind == LineAddress::Kind::Tcp) {
    // Inherited (or to be inherited again): put the descriptor back as it was
    // whenever we let go of it.
    // Both first: standard input and output are often one description.
    Count();
    savedInFlags_ = ::fcntl(inFd_, F_GETFL);
    savedOutFlags_ = outFd_ != inFd_ ? ::fcntl(outFd_, F_GETFL) : -1;
    if (savedInFlags_ >= 0) ::fcntl(inFd_, F_SETFL, savedInFlags_ | O_NONBLOCK);
    if (savedOutFlags_ >= 0) ::fcntl(outFd_, F_SETFL, savedOutFlags_ | O_NONBLOCK);
    if (inType_ == FdType::Tty) MakeRaw(inFd_, true);
  }
  active_ = true;
  SetWaitFd(WaitSource::Line, inFd_);
  ConsoleLineOpened(inFd_);
  if (address_.telnet && !telnet_) {
    telnet_ = telnet_init(kTelnetOptions, &Line::TelnetEvent, 0, this);
    if (telnet_) {
      // Harmless on a connection already negotiated: a peer that agrees
      // already does not answer again.
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
      telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
      FlushSome();
    }
  }
  everOpened_ = true;
}

void Line::RestoreInherited() {
  if (inFd_ < 0) return;
  if (owned_ && address_.kind != LineAddress::Kind::Tcp) return;
  Count();
  if (savedInFlags_ >= 0) ::fcntl(inFd_, F_SETFL, savedInFlags_);
  if (outFd_ != inFd_ && savedOutFlags_ >= 0) ::fcntl(outFd_, F_SETFL, savedOutFlags_);
  savedInFlags_ = savedOutFlags_ = -1;
  if (termiosSaved_) {
    struct termios t = savedTermios_;
    t.c_cflag &= ~HUPCL;  // letting go of the line never hangs up
    ::tcsetattr(inFd_, TCSANOW, &t);
    termiosSaved_ = false;
  }
}

void Line::Deactivate() {
  RestoreInherited();
  active_ = false;
  if (GetWaitFd(WaitSource::Line) == inFd_) SetWaitFd(WaitSource::Line, -1);
}

void Line::CloseOwned() {
  if (owned_ && inFd_ >= 0) {
    Count();
    ::close(inFd_);
    inFd_ = outFd_ = -1;
  }
}

void Line::Release() {
  if (!active_) return;
  FlushDownTo(0);
  Deactivate();
  if (address_.kind == LineAddress::Kind::Device) CloseOwned();
}

void Line::Close() {
  if (active_) {
    FlushDownTo(0);
    Deactivate();
  }
  if (address_.kind == LineAddress::Kind::Fd && inFd_ >= 0) {
    Count();
    ::close(inFd_);
    inFd_ = outFd_ = -1;
  }
  CloseOwned();
  inFd_ = outFd_ = -1;
}

void Line::LoseCarrier() {
  hungUp_ = true;
  out_.clear();
  outPos_ = 0;
  outEscape_ = 0;
  // A line that hung up is readable for ever (end of stream); waits must
  // not wake on it. What it still holds is read when asked for.
  if (inFd_ >= 0 && GetWaitFd(WaitSource::Line) == inFd_) SetWaitFd(WaitSource::Line, -1);
}

bool Line::CarrierKnown() const {
  return active_ && !hungUp_ && !HangupSignalled() && (!modemLines_ || lastCd_);
}

bool Line::Carrier() {
  if (!active_) return false;
  if (HangupSignalled()) return false;
  if (hungUp_) return false;
  if (modemLines_) {
    int st = 0;
    Count();
    if (::ioctl(outFd_, TIOCMGET, &st) != 0) {
      LoseCarrier();
      return false;
    }
    lastCd_ = (st & TIOCM_CAR) != 0;
    return lastCd_;
  }
  Pump();
  if (hungUp_) return false;
  pollfd p[2];
  nfds_t n = 1;
  short rdhup = inType_ == FdType::Socket ? POLLRDHUP : 0;
  p[0] = pollfd{inFd_, rdhup, 0};
  if (outFd_ != inFd_) p[n++] = pollfd{outFd_, 0, 0};
  Count();
  if (::poll(p, n, 0) > 0) {
    for (nfds_t i = 0; i < n; ++i)
      if (p[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) hungUp_ = true;
  }
  // What the caller sent before hanging up can still be read.
  if (hungUp_) LoseCarrier();
  return !hungUp_;
}

void Line::Pump() {
  if (!active_ || inFd_ < 0) return;
  size_t room = kInputCap - inCount_;
  if (telnet_ && Pending() >= kOutputBlock) {
    // Answers to the caller's negotiation must fit too.
    FlushSome();
    if (Pending() >= kOutputBlock) room = 0;
  }
  if (room == 0) return;
  char buf[kInputCap];
  Count();
  ssize_t r = ::read(inFd_, buf, room);
  if (r > 0) {
    if (telnet_) {
      size_t before = Pending();
      telnet_recv(telnet_, buf, size_t(r));
      if (Pending() > before) FlushSome();
    } else {
      Deliver(buf, size_t(r));
    }
  } else if (r == 0) {
    LoseCarrier();
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    LoseCarrier();
  }
}

void Line::Deliver(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(data[i]);
    if (telnet_) {
      // CR LF and CR NUL from a telnet caller are one CR.
      if (crSeen_) {
        crSeen_ = false;
        if (b == '\n' || b == 0) continue;
      }
      if (b == '\r') crSeen_ = true;
    }
    if (inCount_ == kInputCap) continue;  // full: dropped
    in_[(inHead_ + inCount_) % kInputCap] = b;
    ++inCount_;
  }
}

void Line::TelnetEvent(telnet_t*, telnet_event_t* ev, void* self) {
  auto* line = static_cast<Line*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      line->Deliver(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      line->out_.append(ev->data.buffer, ev->data.size);
      break;
    default:
      break;  // commands, subnegotiations and errors reach nobody
  }
}

bool Line::DataWaiting() {
  if (inCount_ == 0) Pump();
  return inCount_ > 0;
}

int Line::ReadByte() {
  if (inCount_ == 0) Pump();
  if (inCount_ == 0) return -1;
  uint8_t b = in_[inHead_];
  inHead_ = (inHead_ + 1) % kInputCap;
  --inCount_;
  return b;
}

void Line::Queue(const char* data, size_t n) {
  if (!telnet_) {
    out_.append(data, n);
    return;
  }
  const char* end = data + n;
  while (data < end) {
    const char* iac = static_cast<const char*>(std::memchr(data, char(kIac), size_t(end - data)));
    if (!iac) {
      out_.append(data, size_t(end - data));
      break;
    }
    out_.append(data, size_t(iac - data) + 1);
    out_.push_back(char(kIac));
    data = iac + 1;
  }
}

void Line::Send(std::string_view data) {
  if (!CarrierKnown() || data.empty()) return;
  Queue(data.data(), data.size());
  if (Pending() >= kOutputBlock) FlushDownTo(kOutputBlock - 1);
}

void Line::Flush() { FlushSome(); }

void Line::TrackWritten(const char* data, size_t n) {
  if (!telnet_) return;
  bool done;
  for (size_t i = 0; i < n; ++i) outEscape_ = TelnetStep(outEscape_, uint8_t(data[i]), &done);
}

bool Line::FlushSome() {
  if (!active_ || outFd_ < 0) return false;
  bool progress = false;
  while (Pending()) {
    const char* p = out_.data() + outPos_;
    size_t n = Pending();
    Count();
    ++g_stats.writes;
    ssize_t r = outType_ == FdType::Socket ? ::send(outFd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                                           : ::write(outFd_, p, n);
    if (r > 0) {
      TrackWritten(p, size_t(r));
      outPos_ += size_t(r);
      progress = true;
      if (size_t(r) < n) break;  // the line's queue is full
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    LoseCarrier();  // EPIPE, a reset, EIO of a hung-up tty
    break;
  }
  if (outPos_ == out_.size()) {
    out_.clear();
    outPos_ = 0;
  } else if (outPos_ > kOutputBlock) {
    out_.erase(0, outPos_);
    outPos_ = 0;
  }
  return progress;
}

bool Line::WaitLine(bool forOutput, int64_t timeoutNs) {
  if (HangupSignalled()) {
    LoseCarrier();
    return false;
  }
  if (TerminateSignalled()) return false;
  if (!Carrier()) return false;
  pollfd p[3];
  nfds_t n = 0;
  short rdhup = inType_ == FdType::Socket ? POLLRDHUP : 0;
  p[n++] = pollfd{outFd_, short(forOutput ? POLLOUT : 0), 0};
  if (inFd_ == outFd_)
    p[0].events |= rdhup;
  else
    p[n++] = pollfd{inFd_, rdhup, 0};
  int sig = SignalWakeFd();
  if (sig >= 0) p[n++] = pollfd{sig, POLLIN, 0};
  if (modemLines_) timeoutNs = std::min(timeoutNs, kModemCheckNs);
  Count();
  int r = GetClock().Poll(p, n, timeoutNs);
  if (r > 0 && sig >= 0 && (p[n - 1].revents & POLLIN)) DrainSignalWakeFd();
  return true;
}

void Line::FlushDownTo(size_t most) {
  for (FlushSome(); Pending() > most; FlushSome()) {
    if (!WaitLine(true, kStreamCheckNs)) {
      out_.clear();
      outPos_ = 0;
      return;
    }
  }
}

// What the kernel still has to send: a TCP connection's unsent and
// unacknowledged bytes, a tty's output queue. A local socket or a pipe has
// no send queue: what was written already waits at the reader's end.
size_t Line::KernelQueue() {
  if (outFd_ < 0 || !sendQueue_) return 0;
  int n = 0;
  Count();
  int r = ::ioctl(outFd_, outType_ == FdType::Tty ? TIOCOUTQ : SIOCOUTQ, &n);
  return r == 0 && n > 0 ? size_t(n) : 0;
}

bool Line::Drained() {
  if (!active_) return true;
  FlushSome();
  // Without carrier nothing more leaves; what the kernel still holds for a
  // caller who is gone counts as sent.
  if (!CarrierKnown()) return true;
  return !Pending() && KernelQueue() == 0;
}

void Line::WaitDrained() {
  if (!active_) return;
  for (;;) {
    FlushSome();
    if (!Carrier()) return;
    bool pending = Pending() > 0;
    if (!pending && KernelQueue() == 0) return;
    if (TerminateSignalled()) return;
    WaitLine(pending, pending ? kStreamCheckNs : kQueueCheckNs);
  }
}

void Line::Purge() {
  if (!active_) return;
  std::string keep;
  if (telnet_) {
    // Telnet commands stay (half of one may be written already, and the
    // caller waits for our answers); only text goes.
    uint8_t st = outEscape_;
    bool head = st != 0;  // completes a command partly written
    std::string cmd;
    for (size_t i = outPos_; i < out_.size(); ++i) {
      uint8_t b = uint8_t(out_[i]);
      bool done;
      uint8_t next = TelnetStep(st, b, &done);
      if (st != 0 || next != 0) cmd.push_back(char(b));
      st = next;
      if (done) {
        bool escapedData = cmd.size() == 2 && uint8_t(cmd[0]) == kIac && uint8_t(cmd[1]) == kIac;
        if (head || !escapedData) keep += cmd;
        head = false;
        cmd.clear();
      }
    }
    keep += cmd;
  }
  out_ = std::move(keep);
  outPos_ = 0;
  if (outType_ == FdType::Tty) {
    Count();
    ::tcflush(outFd_, TCOFLUSH);
  }
}

void Line::SetBreak(bool on) {
  if (!active_ || outType_ != FdType::Tty) return;
  Count();
  ::ioctl(outFd_, on ? TIOCSBRK : TIOCCBRK);
}

void Line::SetDtr(bool raise) {
  if (!active_) return;
  if (modemLines_) {
    int bit = TIOCM_DTR;
    Count();
    ::ioctl(outFd_, raise ? TIOCMBIS : TIOCMBIC, &bit);
    return;
  }
  if (raise) return;
  // Hanging up: what the line takes now still goes out first.
  FlushSome();
  if (outType_ == FdType::Socket) {
    Count();
    ::shutdown(outFd_, SHUT_RDWR);
    LoseCarrier();
    return;
  }
  // A device without modem lines, a pipe: our side goes.
  Deactivate();
  if (address_.kind == LineAddress::Kind::Stdio) {
    Count();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (null > 1) ::close(null);
    }
  } else {
    Count();
    ::close(inFd_);
    if (outFd_ != inFd_) ::close(outFd_);
  }
  inFd_ = outFd_ = -1;
  owned_ = false;
  LoseCarrier();
}

}  // namespace kf
