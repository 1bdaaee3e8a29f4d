// Key input: the local keyboard and the caller's line merged into one stream
// of PC keys, and the waits built on it.
//
// Every wait here sleeps in poll() (platform/wait.h) until input arrives or
// the next thing is due; nothing spins.
#include "runtime/keys.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "core/frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/keysequences.h"
#include "platform/scancodes.h"
#include "platform/wait.h"
#include "runtime/callercharset.h"
#include "runtime/com.h"
#include "runtime/slots.h"

namespace kf {

KeysState& Keys() {
  static KeysState s;
  return s;
}

namespace {

constexpr size_t kQueueLimit = 250;       // a source is read only below this
constexpr int64_t kMs = 1000000;          // nanoseconds
constexpr int64_t kSecond = 1000 * kMs;
constexpr int kNulPolls = 255;            // polls for the byte after a caller's 0
constexpr int kEscWaits = 10;             // ESC: 10 waits of 10 ms
constexpr int64_t kEscWaitNs = 10 * kMs;

constexpr uint8_t kLastSysopSlot = 150;  // the sysop-key table has 151 slots

// The full key poll runs only once the door's runtime is started; before
// that, and in KFSETUP and KFCHANGE, the local keyboard is all there is.
bool FullPoll() { return Frame().doorStarted; }

// Nanoseconds until the wall clock's next second begins (the status line's
// clock), at least one millisecond.
int64_t NsToNextSecond() {
  WallTime now = GetClock().Now();
  int64_t ns = (100 - now.hundredths) * 10 * kMs;
  return std::clamp<int64_t>(ns, kMs, kSecond);
}

// Nanoseconds from now until TickCount() reaches target (which lies ahead).
int64_t NsUntilTick(uint32_t target) {
  uint32_t now = TickCount();
  int32_t ahead = int32_t(target - now);
  if (ahead <= 0) return 0;
  // The tick count is floor(ns * 1193180 / (65536 * 1e9)) + 1: find where
  // the next tick begins, then add whole ticks for the rest.
  constexpr __int128 kDen = __int128(65536) * 1000000000;
  __int128 mono = GetClock().MonotonicNs();
  __int128 pos = mono * 1193180 % kDen;  // how far into the current tick
  __int128 toNext = (kDen - pos + 1193180 - 1) / 1193180;
  return int64_t(toNext) + TicksToNs(ahead - 1) + 1;
}

bool RemoteByteReady();

// One sleep of a wait: output sent, screen drawn, a terminating signal
// honoured, then poll() until input or timeoutNs. A source whose queue is
// full is not watched, so that its unread input cannot keep waking us.
void SleepForInput(int64_t timeoutNs) {
  if (FullPoll()) ComFlush();
  ConsoleRefresh();
  CheckTerminateSignal();
  // Drain what the sysop's terminal sent into the keyboard buffer, so that a
  // full key queue cannot leave the terminal readable.
  bool localReady = ConsoleKeyAvailable();
  // Keys already read from a source but not yet taken by the poll do not
  // wake poll(): go round again instead of sleeping on them.
  if (FullPoll()) {
    if (localReady && Keys().localKeys.size() < kQueueLimit) return;
    if (!Com().localMode && Keys().remoteKeys.size() < kQueueLimit && RemoteByteReady()) return;
    // The caller hung up since the last key poll (the look above found the
    // line's end): the next poll ends the call, so no sleep first. While
    // the exit runs, nothing ends it, and the line is not watched any more.
    if (!Com().localMode && Slots().checkCall && ComCarrierGone() && !CurrentExit().chainRunning) return;
  }
  int64_t due = ConsoleNextDueNs();
  if (due >= 0) {
    int64_t left = std::max<int64_t>(due - GetClock().MonotonicNs(), 0);
    timeoutNs = timeoutNs < 0 ? left : std::min(timeoutNs, left);
  }
  int lineFd = GetWaitFd(WaitSource::Line);
  bool hideLine = lineFd >= 0 && (!FullPoll() || Com().localMode ||
                                  Keys().remoteKeys.size() >= kQueueLimit);
  int consoleFd = GetWaitFd(WaitSource::Console);
  bool hideConsole = consoleFd >= 0 && Keys().localKeys.size() >= kQueueLimit && localReady;
  if (hideLine) SetWaitFd(WaitSource::Line, -1);
  if (hideConsole) SetWaitFd(WaitSource::Console, -1);
  WaitForInput(timeoutNs);
  if (hideLine) SetWaitFd(WaitSource::Line, lineFd);
  if (hideConsole) SetWaitFd(WaitSource::Console, consoleFd);
  CheckTerminateSignal();
}

// How long a wait for keys may sleep before something is due without a key:
// the call guards' next minute or inactivity step, the status line's clock
// on the sysop's console (every second), a serial line's carrier (looked at
// every second); -1: nothing.
//
// The guards count whole ticks, so their wake-up aims half a tick into the
// tick they need: a sleep that ends a little early (a clock that runs fast
// for a test rounds its sleeps down) still finds that tick begun, instead
// of waking once more for the rest of it.
int64_t IdleDeadlineNs() {
  if (!FullPoll()) return -1;
  int64_t ns = -1;
  auto sooner = [&](int64_t t) { ns = ns < 0 ? t : std::min(ns, t); };
  if (Slots().ticksToNextGuard) {
    const int64_t ticks = Slots().ticksToNextGuard();
    if (ticks == 0) sooner(0);
    if (ticks > 0)
      sooner(NsUntilTick(TickCount() + uint32_t(std::min<int64_t>(ticks, 1 << 30))) + TicksToNs(1) / 2);
  }
  if (ConsolePresent()) sooner(NsToNextSecond());
  if (!Com().localMode && ComCarrierNeedsPolling()) sooner(NsToNextSecond());
  return ns;
}

// Waits while the door waits for a key, until a key or the next thing due.
void IdleSleep() { SleepForInput(IdleDeadlineNs()); }

// A wait on the caller's line alone (the ESC timing): the keyboard is not
// read meanwhile, so it is not watched either.
bool WaitForLine(int64_t timeoutNs) {
  ComFlush();
  ConsoleRefresh();
  CheckTerminateSignal();
  pollfd fds[2];
  nfds_t n = 0;
  int lineFd = GetWaitFd(WaitSource::Line);
  if (lineFd >= 0) fds[n++] = pollfd{lineFd, POLLIN, 0};
  int sig = SignalWakeFd();
  if (sig >= 0) fds[n++] = pollfd{sig, POLLIN, 0};
  int r = GetClock().Poll(fds, n, timeoutNs);
  bool input = false;
  if (r > 0) {
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == sig)
        DrainSignalWakeFd();
      else
        input = true;
    }
  }
  CheckTerminateSignal();
  return input;
}

void RunCheckCall() {
  if (Slots().checkCall) Slots().checkCall();
}

// The caller's bytes, with the one read ahead first.
bool RemoteByteReady() { return Keys().remoteHeld >= 0 || ComCharReady(); }

uint8_t RemoteByte() {
  KeysState& k = Keys();
  if (k.remoteHeld >= 0) {
    const uint8_t b = uint8_t(k.remoteHeld);
    k.remoteHeld = -1;
    return b;
  }
  return uint8_t(ComReadChar());
}

void HoldRemoteByte(uint8_t b) { Keys().remoteHeld = b; }

// The byte that follows at once (after ESC, inside a UTF-8 character): up
// to 10 plain waits of 10 ms; -1 when none came.
int FollowingByte() {
  for (int i = 0;; ++i) {
    if (RemoteByteReady()) return RemoteByte();
    if (i == kEscWaits) return -1;
    int64_t end = GetClock().MonotonicNs() + kEscWaitNs;
    // A signal or a byte of telnet control may end a sleep early; the wait
    // still lasts its 10 ms unless a character arrived.
    for (;;) {
      int64_t left = end - GetClock().MonotonicNs();
      if (left <= 0) break;
      WaitForLine(left);
      if (RemoteByteReady()) break;
    }
  }
}

// A byte inside ESC "[": no time limit, but the call guards run, so that a
// lost carrier, the time limit or inactivity still end the call.
uint8_t SequenceByte() {
  for (;;) {
    if (RemoteByteReady()) return RemoteByte();
    RunCheckCall();
    if (Slots().idleCheck) Slots().idleCheck(false);
    WaitForLine(NsToNextSecond());
  }
}

void QueueExtended(std::string* q, uint8_t s) {
  q->push_back(key::kExtended);
  q->push_back(char(s));
}

void QueueKeyOf(std::string* q, uint8_t form, char final, int number, int modifier) {
  // A sequence that is no key of ours is dropped whole.
  if (uint8_t s = TerminalKeyScan(form, final, number, modifier)) QueueExtended(q, s);
}

bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// A sequence longer than this is no key: what is read of it is dropped and
// the rest arrives as typed.
constexpr int kMaxSequenceBytes = 32;

// After ESC "[": parameters, intermediates and the final byte, looked up in
// the key table (platform/keysequences.h). "ESC [ [ x" is the Linux
// console's F1-F5. A control byte (or one above 127) cuts the sequence
// short: what came is dropped and that byte starts the next key.
void ReadCsiKey(std::string* q) {
  uint8_t x = SequenceByte();
  if (x == '[') {
    x = SequenceByte();
    if (IsFinalByte(x))
      QueueKeyOf(q, keyform::kLinuxConsole, char(x), 0, keymod::kPlain);
    else
      HoldRemoteByte(x);
    return;
  }
  int params[2] = {0, 0};
  int count = 0;  // the ";" seen
  for (int n = 0; n < kMaxSequenceBytes; ++n, x = SequenceByte()) {
    if (IsFinalByte(x)) {
      QueueKeyOf(q, keyform::kCsi, char(x), params[0], count >= 1 ? params[1] : keymod::kPlain);
      return;
    }
    if (x < 0x20 || x > 0x3F) {
      HoldRemoteByte(x);
      return;
    }
    if (x >= '0' && x <= '9' && count < 2) params[count] = std::min(params[count] * 10 + (x - '0'), 9999);
    if (x == ';') ++count;
  }
}

// ESC from the caller: alone, a key sequence, or ESC and the character after
// it.
void ReadEscapeKey(std::string* q) {
  const int second = FollowingByte();
  if (second < 0) {
    q->push_back(key::kEsc);
    return;
  }
  if (second == '[') {
    ReadCsiKey(q);
    return;
  }
  if (second == 'O') {
    // ESC O x: the application cursor keys, Home, End and F1-F4.
    const int third = FollowingByte();
    if (third >= 0 && IsFinalByte(uint8_t(third))) {
      QueueKeyOf(q, keyform::kSs3, char(third), 0, keymod::kPlain);
      return;
    }
    q->push_back(key::kEsc);
    q->push_back('O');
    if (third >= 0) HoldRemoteByte(uint8_t(third));
    return;
  }
  q->push_back(key::kEsc);
  q->push_back(char(second));
}

// A UTF-8 character from the caller as its code page 437 character: "?"
// when it has none (a control character's glyph counts as none); a broken
// sequence is dropped, and a byte that broke it starts the next key.
void ReadUtf8Key(uint8_t lead, std::string* q) {
  const size_t len = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4                  ? 4
                                                                     : 0;
  if (len == 0) return;  // no lead byte
  char32_t cp = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const int c = FollowingByte();
    if (c < 0) return;
    if ((c & 0xC0) != 0x80) {
      HoldRemoteByte(uint8_t(c));
      return;
    }
    cp = (cp << 6) | char32_t(c & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are broken too.
  if ((len == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return;
  const int pc = UnicodeToCp437(cp);
  q->push_back(pc >= 0x80 ? char(pc) : '?');
}

// Reads one character from the caller and queues it as the PC key it means.
void ReadRemoteKey() {
  std::string& q = Keys().remoteKeys;
  const CallerCharsetState& cs = CallerCharset();
  uint8_t b = RemoteByte();
  if (b >= 0x80 && cs.charset == Charset::Utf8) {
    ReadUtf8Key(b, &q);
    return;
  }
  switch (b) {
    case 0:
      for (int i = 0; i < kNulPolls; ++i) {
        if (RemoteByteReady()) {
          q.push_back(key::kExtended);
          q.push_back(char(RemoteByte()));
          return;
        }
      }
      return;  // a lone 0 is dropped
    case 27: ReadEscapeKey(&q); return;
    case 1: QueueExtended(&q, scan::kCtrlLeft); return;
    case 3: QueueExtended(&q, scan::kPgDn); return;
    case 6: QueueExtended(&q, scan::kCtrlRight); return;
    case 7: QueueExtended(&q, scan::kDel); return;
    case 18: QueueExtended(&q, scan::kPgUp); return;
    case 22: QueueExtended(&q, scan::kIns); return;
    case 127:
      // Unix terminals send DEL for Backspace; DOS terminal programs for
      // Delete.
      if (cs.delIsBackspace)
        q.push_back(key::kBackspace);
      else
        QueueExtended(&q, scan::kDel);
      return;
    default: q.push_back(char(b)); return;
  }
}

// Reads one key of the local keyboard; extended keys go to the sysop-key
// dispatch first.
void ReadLocalKey() {
  std::string& q = Keys().localKeys;
  int k = ConsoleReadKey();
  if (k < 0) return;
  if (k != 0) {
    q.push_back(char(k));
    return;
  }
  int s = ConsoleReadKey();
  if (s < 0) return;
  uint8_t sc = uint8_t(s);
  if (sc > kLastSysopSlot || !Slots().sysopKey) {
    QueueExtended(&q, sc);
    return;
  }
  if (!Keys().sysopKeysEnabled) {
    // A hot-key procedure is running: keys are not dispatched again. The
    // function keys, which never reach a program, are dropped.
    if (sc < scan::kF1 || sc > scan::kF10) QueueExtended(&q, sc);
    return;
  }
  switch (Slots().sysopKey(sc)) {
    case SysopKeyResult::Handled: return;
    case SysopKeyResult::Queue: QueueExtended(&q, sc); return;
    case SysopKeyResult::Drop: return;
  }
}

bool QueuesHoldKey() { return !Keys().localKeys.empty() || !Keys().remoteKeys.empty(); }

char TakeFront(std::string* q) {
  char c = q->front();
  q->erase(0, 1);
  return c;
}

}  // namespace

bool KeyWaiting() {
  KeysState& k = Keys();
  if (!FullPoll()) return !k.localKeys.empty() || ConsoleKeyAvailable();
  RunCheckCall();
  if (k.localKeys.size() < kQueueLimit && ConsoleKeyAvailable()) ReadLocalKey();
  if (!Com().localMode && k.remoteKeys.size() < kQueueLimit && RemoteByteReady()) ReadRemoteKey();
  bool queued = QueuesHoldKey();
  if (Slots().idleCheck) Slots().idleCheck(queued);
  return queued;
}

char GetKey() {
  KeysState& k = Keys();
  if (!FullPoll()) {
    // The local keyboard's own blocking read (a key put back into the local
    // queue comes first).
    k.lastKeyLocal = true;
    for (;;) {
      if (!k.localKeys.empty()) return TakeFront(&k.localKeys);
      if (ConsoleKeyAvailable()) {
        int key = ConsoleReadKey();
        if (key >= 0) {
          const bool scan = std::exchange(k.localScanNext, key == key::kExtended && !k.localScanNext);
          if (!scan && Slots().takeLocalKey && Slots().takeLocalKey(char(key))) continue;
          return char(key);
        }
      }
      // Without a door start-up the sysop's keyboard is the only source:
      // once the terminal is gone (hung up, closed) no key can ever come,
      // so the program ends instead of waiting for ever.
      if (!ConsolePresent()) EndProgram(0);
      IdleSleep();
    }
  }
  while (!KeyWaiting()) IdleSleep();
  if ((k.remotePairPending && !k.remoteKeys.empty()) || k.localKeys.empty()) {
    bool more = k.remoteKeys.size() > 1;
    char c = TakeFront(&k.remoteKeys);
    k.remotePairPending = c == key::kExtended && more;
    k.lastKeyLocal = false;
    return c;
  }
  k.lastKeyLocal = true;
  return TakeFront(&k.localKeys);
}

char WaitForKeyIn(std::string_view keys) {
  for (;;) {
    char ch = GetKey();
    if (ch == key::kExtended) GetKey();
    if (keys.find(ch) != std::string_view::npos) return ch;
  }
}

void FlushKeys() {
  while (KeyWaiting()) GetKey();
}

void PollDelay(uint16_t ms) {
  uint32_t ticks = (uint32_t(ms) + 27) / 55;
  uint32_t target = TickCount() + ticks;
  // The tick count never goes back (not even at midnight), so the
  // difference tells how far the target lies ahead.
  if (!FullPoll()) {
    // A plain wait; only a terminating signal cuts it short.
    while (int32_t(target - TickCount()) > 0) {
      ConsoleRefresh();
      CheckTerminateSignal();
      pollfd fd{SignalWakeFd(), POLLIN, 0};
      int r = GetClock().Poll(&fd, fd.fd >= 0 ? 1 : 0, NsUntilTick(target));
      if (r > 0) DrainSignalWakeFd();
      CheckTerminateSignal();
    }
    return;
  }
  while (int32_t(target - TickCount()) > 0) {
    KeyWaiting();
    if (int32_t(target - TickCount()) <= 0) break;
    const int64_t due = IdleDeadlineNs();
    SleepForInput(due < 0 ? NsUntilTick(target) : std::min(NsUntilTick(target), due));
  }
}

void SleepForKeys(int64_t timeoutNs) {
  const int64_t due = IdleDeadlineNs();
  SleepForInput(due < 0 ? timeoutNs : timeoutNs < 0 ? due : std::min(timeoutNs, due));
}

}  // namespace kf
