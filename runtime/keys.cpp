// Key input: the local keyboard and the caller's line merged into one stream
// of PC keys, and the waits built on it.
//
// Every wait here sleeps in poll() (platform/wait.h) until input arrives or
// the next thing is due; nothing spins.
#include "runtime/keys.h"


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
  // A line that reads nothing until its output has left (answers to a
  // telnet caller who reads nothing) is waited on for output instead: its
  // unread input would wake every sleep.
  const int outputFd = FullPoll() && !Com().localMode ? ComOutputHoldingInput() : -1;
  bool hideLine = lineFd >= 0 && (!FullPoll() || Com().localMode ||
                                  Keys().remoteKeys.size() >= kQueueLimit || outputFd >= 0);
  int consoleFd = GetWaitFd(WaitSource::Console);
  bool hideConsole = consoleFd >= 0 && Keys().localKeys.size() >= kQueueLimit && localReady;
  if (hideLine) SetWaitFd(WaitSource::Line, -1);
  if (hideConsole) SetWaitFd(WaitSource::Console, -1);
  WaitForInput(timeoutNs, outputFd);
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
  const bool input = WaitForInput(timeoutNs, -1, kWaitOnLine);
  CheckTerminateSignal();
  return input;
}

void RunCheckCall() {
  if (Slots().checkCall) Slots().checkCall();
}

// The caller's bytes, with the one read ahead first.
bool RemoteByteReady() { return Keys().remoteHeld >= 0 || ComCharReady(); }
// The same, looking at the line for a byte that is on its way.
bool RemoteByteReadyNow() { return Keys().remoteHeld >= 0 || ComCharReadyNow(); }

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

bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// A sequence longer than this is no key: what is read of it is dropped and
// the rest arrives as typed.
constexpr int kMaxSequenceBytes = 32;

// The key an escape sequence from the caller stands for, worked out one
// byte at a time after the ESC, whether the bytes are waited for one by one
// or are already held: ESC alone, ESC "[" parameters and final byte (the
// final byte and parameters looked up in the key table,
// platform/keysequences.h), ESC "[" "[" x (the Linux console's F1-F5), ESC
// "O" x (the application cursor keys, Home, End and F1-F4), or ESC and the
// character after it. A sequence that is no key of ours is dropped whole;
// a control byte (or one above 127) inside ESC "[" cuts it short, and that
// byte starts the next key.
class EscapeKey {
 public:
  // How the next byte is waited for: up to 100 ms (after the ESC and after
  // ESC "O"), or without a time limit (inside ESC "[").
  bool NextTimed() const { return state_ == State::Second || state_ == State::Ss3; }
  // Takes the next byte (-1: none came in time, only for a timed byte);
  // true once the key is complete.
  bool Feed(int b) {
    switch (state_) {
      case State::Second:
        if (b == '[') {
          state_ = State::CsiFirst;
          return false;
        }
        if (b == 'O') {
          state_ = State::Ss3;
          return false;
        }
        chars_.push_back(key::kEsc);
        if (b >= 0) chars_.push_back(char(b));
        return true;
      case State::Ss3:
        if (b >= 0 && IsFinalByte(uint8_t(b))) {
          scan_ = TerminalKeyScan(keyform::kSs3, char(b), 0, keymod::kPlain);
          return true;
        }
        chars_ = {key::kEsc, 'O'};
        held_ = b;
        return true;
      case State::CsiFirst:
        if (b == '[') {
          state_ = State::LinuxConsole;
          return false;
        }
        state_ = State::Csi;
        return Feed(b);
      case State::LinuxConsole:
        if (IsFinalByte(uint8_t(b)))
          scan_ = TerminalKeyScan(keyform::kLinuxConsole, char(b), 0, keymod::kPlain);
        else
          held_ = b;
        return true;
      case State::Csi:
        if (IsFinalByte(uint8_t(b))) {
          scan_ = TerminalKeyScan(keyform::kCsi, char(b), params_[0], count_ >= 1 ? params_[1] : keymod::kPlain);
          return true;
        }
        if (b < 0x20 || b > 0x3F) {
          held_ = b;
          return true;
        }
        if (b >= '0' && b <= '9' && count_ < 2) params_[count_] = std::min(params_[count_] * 10 + (b - '0'), 9999);
        if (b == ';') ++count_;
        // After the longest sequence one more byte is read, and dropped
        // with it.
        if (++bytes_ == kMaxSequenceBytes) state_ = State::Overlong;
        return false;
      case State::Overlong:
        return true;
    }
    return true;
  }
  // The result: an extended key's scan code (0: none), or the characters
  // that go on as typed, and a byte that starts the next key (-1: none).
  uint8_t Scan() const { return scan_; }
  const std::string& Chars() const { return chars_; }
  int Held() const { return held_; }

 private:
  enum class State { Second, Ss3, CsiFirst, LinuxConsole, Csi, Overlong };
  State state_ = State::Second;
  int params_[2] = {0, 0};
  int count_ = 0;  // the ";" seen
  int bytes_ = 0;  // inside ESC "["
  uint8_t scan_ = 0;
  std::string chars_;
  int held_ = -1;
};

// ESC from the caller, the bytes after it waited for as they come.
void ReadEscapeKey(std::string* q) {
  EscapeKey e;
  for (int b = FollowingByte(); !e.Feed(b);) b = e.NextTimed() ? FollowingByte() : SequenceByte();
  if (e.Scan()) QueueExtended(q, e.Scan());
  q->append(e.Chars());
  if (e.Held() >= 0) HoldRemoteByte(uint8_t(e.Held()));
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

QueuedKey Extended(uint8_t s) { return QueuedKey{key::kExtended, s}; }

// The key a byte from the caller stands for by itself; false for the bytes
// that need the ones after them: 0, ESC and, from a UTF-8 caller, the bytes
// above 127.
bool SingleByteKey(uint8_t b, QueuedKey* k) {
  switch (b) {
    case 0:
    case 27: return false;
    case 1: *k = Extended(scan::kCtrlLeft); return true;
    case 3: *k = Extended(scan::kPgDn); return true;
    case 6: *k = Extended(scan::kCtrlRight); return true;
    case 7: *k = Extended(scan::kDel); return true;
    case 18: *k = Extended(scan::kPgUp); return true;
    case 22: *k = Extended(scan::kIns); return true;
    case 127:
      // Unix terminals send DEL for Backspace; DOS terminal programs for
      // Delete.
      *k = CallerCharset().delIsBackspace ? QueuedKey{key::kBackspace} : Extended(scan::kDel);
      return true;
    default:
      if (b >= 0x80 && CallerCharset().charset == Charset::Utf8) return false;
      *k = QueuedKey{char(b)};
      return true;
  }
}

void QueueKey(std::string* q, QueuedKey k) {
  q->push_back(k.ch);
  if (k.ch == key::kExtended) q->push_back(char(k.scan));
}

// Reads one character from the caller and queues it as the PC key it means.
void ReadRemoteKey() {
  std::string& q = Keys().remoteKeys;
  uint8_t b = RemoteByte();
  if (QueuedKey k; SingleByteKey(b, &k)) {
    QueueKey(&q, k);
    return;
  }
  if (b == 27) {
    ReadEscapeKey(&q);
    return;
  }
  if (b != 0) {
    ReadUtf8Key(b, &q);
    return;
  }
  // Each of the polls looks at the line: the byte after the 0 may still be
  // on its way.
  for (int i = 0; i < kNulPolls; ++i) {
    if (RemoteByteReadyNow()) {
      q.push_back(key::kExtended);
      q.push_back(char(RemoteByte()));
      return;
    }
  }
  // A lone 0 is dropped.
}

// The caller's bytes the line has already read (or one read ahead here):
// they are taken without a system call.
bool RemoteBytesHeld() {
  if (Keys().remoteHeld >= 0) return true;
  CallerLine* line = ComOpenLine();
  return line && !line->Buffered().empty();
}

// Decodes keys from what the line already holds, dropping each that skip
// holds for, until one it does not hold for, which
// is queued in RemoteKeys as the poll queues it. The bytes that need the
// ones after them and are not all held (a key sequence, a 0 at the end of
// what is held), a sequence that gives characters as typed, a UTF-8
// character and a byte read ahead go the poll's way, ReadRemoteKey. False
// once nothing more is held or a key was queued.
bool DecodeHeldKeys(const std::function<bool(QueuedKey)>& skip) {
  KeysState& k = Keys();
  CallerLine* line = ComOpenLine();
  if (!line) return false;
  if (k.remoteHeld < 0) {
    const std::string_view held = line->Buffered();
    size_t i = 0;
    while (i < held.size()) {
      QueuedKey key;
      size_t len = 1;
      if (held[i] == 0 && i + 1 < held.size()) {
        key = Extended(uint8_t(held[i + 1]));
        len = 2;
      } else if (held[i] == key::kEsc) {
        // A key sequence that lies whole in what is held, taken here when
        // it is one key or none; the rest goes the poll's way.
        EscapeKey e;
        size_t end = i + 1;
        bool done = false;
        while (!done && end < held.size()) done = e.Feed(uint8_t(held[end++]));
        if (!done || !e.Chars().empty()) break;
        len = end - i - (e.Held() >= 0 ? 1 : 0);  // a byte that cut it short starts the next key
        if (!e.Scan()) {
          i += len;  // no key of ours: dropped whole
          continue;
        }
        key = Extended(e.Scan());
      } else if (!SingleByteKey(uint8_t(held[i]), &key)) {
        break;
      }
      if (!skip(key)) {
        line->Consume(i + len);
        QueueKey(&k.remoteKeys, key);
        return false;
      }
      i += len;
    }
    line->Consume(i);
    if (i == held.size()) return !line->Buffered().empty();
  }
  ReadRemoteKey();
  return true;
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
  if (!Com().localMode && k.remoteKeys.size() < kQueueLimit && RemoteByteReady()) {
    // Bytes that give no key (a sequence that is no key of ours, a lone 0)
    // do not end the poll while the line holds more: the key after them is
    // read in the same poll.
    static const std::function<bool(QueuedKey)> kSkipNone = [](QueuedKey) { return false; };
    const size_t before = k.remoteKeys.size();
    do {
      DecodeHeldKeys(kSkipNone);
    } while (k.remoteKeys.size() == before && RemoteBytesHeld());
  }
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
          // The terminal gives an extended key's two bytes together: the
          // slot sees the key whole, and a key it leaves has its scan code
          // next in the queue.
          int scan = 0;
          if (key == key::kExtended) scan = std::max(ConsoleReadKey(), 0);
          if (Slots().takeLocalKey && Slots().takeLocalKey(char(key), uint8_t(scan))) continue;
          if (key == key::kExtended) k.localKeys.insert(k.localKeys.begin(), char(scan));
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
  // An extended key counts as its 0.
  auto other = [keys](QueuedKey k) { return keys.find(k.ch) == std::string_view::npos; };
  for (;;) {
    char ch = GetKey();
    if (ch == key::kExtended) GetKey();
    if (keys.find(ch) != std::string_view::npos) return ch;
    DropRemoteKeys(other);
  }
}

size_t DropRemoteKeys(const std::function<bool(QueuedKey)>& skip) {
  KeysState& k = Keys();
  if (!FullPoll() || Com().localMode) return 0;
  size_t dropped = 0;
  QueuedKey last;
  const std::function<bool(QueuedKey)> take = [&](QueuedKey key) {
    if (!skip(key)) return false;
    last = key;
    ++dropped;
    return true;
  };
  std::string& q = k.remoteKeys;
  // GetKey would take a local key first, unless the pairing rule sends it
  // to the caller's queue: dropping stops there.
  while (k.localKeys.empty() || k.remotePairPending) {
    size_t at = 0;
    while (at < q.size()) {
      const bool extended = q[at] == key::kExtended && at + 1 < q.size();
      if (!take(extended ? Extended(uint8_t(q[at + 1])) : QueuedKey{q[at]})) break;
      at += extended ? 2 : 1;
    }
    q.erase(0, at);
    if (!q.empty() || !DecodeHeldKeys(take)) break;
  }
  if (dropped > 0) {
    // As GetKey leaves them after the last of these keys: a scan code 0
    // counts as the lead of a pair when more keys wait.
    k.remotePairPending = last.ch == key::kExtended && last.scan == 0 && !q.empty();
    k.lastKeyLocal = false;
    // Keys came: the caller is not idle.
    if (Slots().idleCheck) Slots().idleCheck(true);
  }
  return dropped;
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
      WaitForInput(NsUntilTick(target), -1, 0);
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
