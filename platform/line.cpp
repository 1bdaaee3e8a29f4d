// The caller's line: the transport, the telnet codec and the buffers joined
// (see line.h).
#include "platform/line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/wait.h"

namespace kf {

namespace {

constexpr int64_t kMs = 1000000;
// How long one wait for the line sleeps before carrier is looked at again.
constexpr int64_t kStreamCheckNs = 1000 * kMs;
// The kernel's send queue is looked at after 10 ms, then less often while it
// does not move (a caller who stopped reading), at least twice a second.
constexpr int64_t kQueueCheckNs = 10 * kMs;
constexpr int64_t kQueueCheckMaxNs = 500 * kMs;
// A key check looks at the line no more often than this while nothing says
// that something may have come (see Line::LookAgain).
constexpr int64_t kLookAgainNs = 1 * kMs;

}  // namespace

Line::Line(LineAddress address) : transport_(std::move(address)) {}

Line::~Line() {
  if (active_) Deactivate();
}

bool Line::Open() {
  if (active_) return true;
  error_.clear();
  if (!transport_.Open(everOpened_, &error_)) return false;
  if (transport_.Address().kind == LineAddress::Kind::Device) hungUp_ = false;
  if (transport_.InputFd() < 0 || transport_.OutputFd() < 0) {
    error_ = "the line was closed";
    return false;
  }
  Activate();
  return true;
}

void Line::Activate() {
  transport_.Activate();
  active_ = true;
  lookNow_ = true;
  SetWaitFd(WaitSource::Line, transport_.InputFd());
  ConsoleLineOpened(transport_.InputFd());
  if (transport_.Address().telnet && !telnet_) {
    telnet_ = TelnetCodec::Create(askTerminalType_);
    if (telnet_) {
      out_.Append(telnet_->Offers());
      FlushSome();
    }
  }
  everOpened_ = true;
}

void Line::Deactivate() {
  transport_.RestoreInherited();
  active_ = false;
  if (GetWaitFd(WaitSource::Line) == transport_.InputFd()) SetWaitFd(WaitSource::Line, -1);
}

void Line::Release() {
  if (!active_) return;
  FlushDownTo(0);
  Deactivate();
  transport_.Release();
}

void Line::Close() {
  if (active_) {
    FlushDownTo(0);
    Deactivate();
  }
  transport_.Close();
}

void Line::LoseCarrier() {
  hungUp_ = true;
  out_.Clear();
  if (telnet_) telnet_->ForgetWritten();
  // A line that hung up is readable for ever (end of stream); waits must
  // not wake on it. What it still holds is read when asked for.
  int in = transport_.InputFd();
  if (in >= 0 && GetWaitFd(WaitSource::Line) == in) SetWaitFd(WaitSource::Line, -1);
}

// Every key check of the door asks the line, as it always did: the output
// channel makes one after each piece of its output, the call guards one at
// every poll. The first check after output begins looks at the line; the
// checks after the further pieces of that output do not (no system call;
// they find what the last look found) unless something may have come
// since: the program waited (for a key, for the line to take output, for
// anything: a wait ends when input comes), the door took all the input the
// line had read, or a millisecond passed. So a screen costs a look when it
// begins and one a millisecond instead of one for each piece of it, a key
// that arrives while it goes out is still seen within a millisecond or at
// the next wait, and a check that follows no output looks, as before.
bool Line::LookAgain() {
  const int64_t now = GetClock().MonotonicNs();
  const bool taken = std::exchange(takenSinceLook_, false);
  if (in_.Count() > 0) {
    // While input read before waits to be taken, the line is looked at
    // again once the door has stopped taking it, and at most once a
    // millisecond meanwhile: a flood costs a look a block, not a look a
    // key, and a hang-up is seen as soon as the keys before it are taken.
    if (taken || now - lastLookNs_ < kLookAgainNs) return false;
  } else if (looked_ && sentSinceLook_ && lookBetweenOutput_ && !lookNow_ && !taken &&
             lookedAfterWaits_ == WaitsSoFar() && now - lastLookNs_ < kLookAgainNs) {
    return false;
  }
  looked_ = justLooked_ = true;
  lookBetweenOutput_ = sentSinceLook_;
  lookNow_ = sentSinceLook_ = false;
  lastLookNs_ = now;
  lookedAfterWaits_ = WaitsSoFar();
  return true;
}

void Line::Look() {
  if (transport_.HasModemLines()) {
    if (!transport_.ReadCd()) {
      LoseCarrier();
      return;
    }
    Pump();
    return;
  }
  // One look at the stream tells both whether the caller sent something
  // and whether the other side has gone; it is read only when it has input.
  bool readable = false;
  const bool gone = transport_.PeekStream(&readable);
  if (readable) Pump();
  // What the caller sent before hanging up can still be read.
  if (gone && !hungUp_) LoseCarrier();
}

bool Line::CarrierKnown() const {
  return active_ && !hungUp_ && !HangupSignalled() && (!transport_.HasModemLines() || transport_.LastCd());
}

bool Line::Carrier() {
  justLooked_ = false;
  if (!active_) return false;
  if (HangupSignalled()) return false;
  if (hungUp_) return false;
  if (LookAgain()) Look();
  if (hungUp_) return false;
  return !transport_.HasModemLines() || transport_.LastCd();
}

void Line::Pump() {
  if (!active_ || transport_.InputFd() < 0) return;
  size_t room = in_.Room();
  if (InputWaitsForOutput()) {
    // Answers to the caller's negotiation must fit too.
    FlushSome();
    if (InputWaitsForOutput()) room = 0;
  }
  if (room == 0) return;
  char buf[kInputCap];
  ssize_t r = transport_.Read(buf, room);
  if (r < 0) {
    LoseCarrier();
    return;
  }
  std::string_view got(buf, size_t(r));
  if (telnet_) {
    decoded_.Clear();
    telnet_->Receive(got, &decoded_);
    got = decoded_.keys;
  }
  in_.Push(got);  // a full buffer drops the rest
  if (telnet_ && !decoded_.answers.empty()) {
    out_.Append(decoded_.answers);
    FlushSome();
  }
}

bool Line::DataWaiting() {
  if (in_.Count() > 0) return true;
  if (!active_ || transport_.InputFd() < 0) return false;
  // The key check right after a look that found nothing (the carrier check
  // of a wait for input, of the call guards) needs no look of its own,
  // unless the program waited in between.
  if (std::exchange(justLooked_, false) && lookedAfterWaits_ == WaitsSoFar()) return false;
  if (LookAgain()) Look();
  justLooked_ = false;
  return in_.Count() > 0;
}

bool Line::DataWaitingNow() {
  lookNow_ = true;
  return DataWaiting();
}

int Line::ReadByte() {
  justLooked_ = false;
  if (in_.Count() == 0) Pump();
  const int b = in_.Pop();
  if (b >= 0) takenSinceLook_ = true;
  return b;
}

void Line::Consume(size_t n) {
  if (n == 0) return;
  justLooked_ = false;
  in_.Drop(n);
  takenSinceLook_ = true;
}

bool Line::WaitInput(int64_t waitNs) {
  if (!active_) return false;
  const int64_t deadline = GetClock().MonotonicNs() + waitNs;
  for (;;) {
    // Carrier() reads what has arrived from a stream, DataWaiting() from a
    // device; answers to the caller's telnet negotiation go out meanwhile.
    const bool carrier = Carrier();
    if (DataWaiting()) return true;
    FlushSome();
    if (!carrier || TerminateSignalled()) return false;
    const int64_t left = deadline - GetClock().MonotonicNs();
    if (left <= 0) return false;
    transport_.WaitInput(left);
  }
}

void Line::Send(std::string_view data) {
  if (!CarrierKnown() || data.empty()) return;
  sentSinceLook_ = true;
  justLooked_ = false;
  if (telnet_) {
    std::string encoded;
    TelnetCodec::Encode(data, &encoded);
    out_.Append(encoded);
  } else {
    out_.Append(data);
  }
  if (out_.Pending() >= kOutputBlock) FlushDownTo(kOutputBlock - 1);
}

void Line::Flush() { FlushSome(); }

void Line::FlushSome() {
  justLooked_ = false;
  if (!active_ || transport_.OutputFd() < 0) return;
  bool ok = out_.WriteOut([this](const char* data, size_t n) {
    ssize_t r = transport_.Write(data, n);
    if (r > 0) {
      lastProgressNs_ = GetClock().MonotonicNs();
      if (telnet_) telnet_->Written(std::string_view(data, size_t(r)));
    }
    return r;
  });
  if (!ok) LoseCarrier();
}

bool Line::WaitLine(bool forOutput, int64_t timeoutNs) {
  if (HangupSignalled()) {
    LoseCarrier();
    return false;
  }
  if (TerminateSignalled()) return false;
  if (!Carrier()) return false;
  // The call's guards: the time limit and carrier end a call whose output
  // cannot leave (they may end the program here, or hang the line up).
  RunWaitGuard();
  if (!Carrier()) return false;
  timeoutNs = OutputWaitNs(timeoutNs, lastProgressNs_);
  if (timeoutNs == 0) {
    GiveUpOutput();
    return false;
  }
  transport_.Wait(forOutput, timeoutNs);
  return true;
}

void Line::GiveUpOutput() {
  // The caller has not taken it in the time there was: what was not
  // written, telnet commands included, will never be.
  out_.Clear();
  if (telnet_) telnet_->ForgetWritten();
  transport_.PurgeKernelOutput();
  NoteOutputGivenUp();
}

void Line::FlushDownTo(size_t most) {
  for (FlushSome(); out_.Pending() > most; FlushSome()) {
    if (!WaitLine(true, kStreamCheckNs)) {
      out_.Clear();
      return;
    }
  }
}

bool Line::Drained() {
  if (!active_) return true;
  FlushSome();
  // Without carrier nothing more leaves; what the kernel still holds for a
  // caller who is gone counts as sent.
  if (!CarrierKnown()) return true;
  return !out_.Pending() && transport_.KernelQueue() == 0;
}

void Line::WaitDrained() {
  if (!active_) return;
  size_t lastQueue = SIZE_MAX;
  int64_t queueCheckNs = kQueueCheckNs;
  for (;;) {
    FlushSome();
    if (!Carrier()) return;
    bool pending = out_.Pending() > 0;
    size_t queue = transport_.KernelQueue();
    if (!pending && queue == 0) return;
    // The kernel's queue going down is the line taking output too.
    if (queue < lastQueue && lastQueue != SIZE_MAX) {
      lastProgressNs_ = GetClock().MonotonicNs();
      queueCheckNs = kQueueCheckNs;
    } else if (lastQueue != SIZE_MAX) {
      queueCheckNs = std::min(queueCheckNs * 2, kQueueCheckMaxNs);
    }
    lastQueue = queue;
    if (TerminateSignalled()) return;
    if (!WaitLine(pending, pending ? kStreamCheckNs : queueCheckNs)) return;
  }
}

CallerLine::HandOverLine Line::HandOver() {
  HandOverLine h;
  const LineAddress& a = transport_.Address();
  if (a.kind == LineAddress::Kind::Device || a.kind == LineAddress::Kind::None) return h;
  h.setValue = true;
  h.fd = hungUp_ ? -1 : transport_.HandOver();
  if (h.fd >= 0) h.value = std::string(a.telnet ? "telnet:" : "") + "fd:" + std::to_string(h.fd);
  return h;
}

void Line::Purge() {
  if (!active_) return;
  // Telnet commands stay (half of one may be written already, and the
  // caller waits for our answers); only text goes.
  out_.Replace(telnet_ ? telnet_->CommandsOf(out_.Waiting()) : std::string());
  transport_.PurgeKernelOutput();
}

std::string Line::WaitTerminalType(int64_t waitNs) {
  if (!active_ || !telnet_) return {};
  const int64_t deadline = GetClock().MonotonicNs() + waitNs;
  for (;;) {
    // Carrier() reads what has arrived; our request for the name goes out
    // with the answers.
    const bool carrier = Carrier();
    FlushSome();
    switch (telnet_->TerminalTypeState()) {
      case TelnetCodec::TerminalType::Answered: return telnet_->TerminalTypeName();
      case TelnetCodec::TerminalType::Asked: break;
      default: return {};
    }
    if (!carrier || TerminateSignalled()) return {};
    // A full input buffer cannot take the answer any more.
    if (in_.Room() == 0) return {};
    const int64_t left = deadline - GetClock().MonotonicNs();
    if (left <= 0) return {};
    transport_.WaitInput(left);
  }
}

void Line::SetBreak(bool on) {
  if (!active_) return;
  transport_.SetBreak(on);
}

void Line::SetDtr(bool raise) {
  if (!active_) return;
  if (transport_.HasModemLines()) {
    transport_.SetModemDtr(raise);
    return;
  }
  if (raise) return;
  // Hanging up: what the line takes now still goes out first.
  FlushSome();
  if (transport_.OutputIsSocket()) {
    transport_.Shutdown();
    LoseCarrier();
    return;
  }
  // A device without modem lines, a pipe: our side goes.
  Deactivate();
  transport_.Drop();
  LoseCarrier();
}

}  // namespace kf
