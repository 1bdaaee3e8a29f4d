// The programs' standard output: before the door start-up the local screen
// (and standard error without a sysop's terminal); afterwards the
// OutputChannel, which sends every write to the caller and carries it out
// on the local screen.
#include "runtime/channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/text.h"
#include "core/textcodes.h"
#include "platform/callerline.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "runtime/com.h"
#include "runtime/cursor.h"
#include "runtime/keys.h"
#include "runtime/slots.h"

namespace kf {

ChannelState& Channel() {
  static ChannelState s;
  return s;
}

namespace {

constexpr size_t kChannelBuffer = 128;

// The text of writes cut into lines as UTF-8 (bells and returns left
// out), each handed to take once its line end has come; pending holds the
// line begun.
template <class Take>
void CutLines(std::string& pending, std::string_view text, Take take) {
  for (char c : text) {
    if (c == '\n') {
      take(Cp437ToUtf8(pending));
      pending.clear();
    } else if (c != '\r' && c != '\a') {
      pending.push_back(c);
    }
  }
}

// A line for the sysop's terminal: on standard error at once when there is
// no terminal; else kept and written to standard error once the program has
// given the terminal back (platform/exit.h), since the program's screen
// goes with it. Either way once.
// Standard error is the caller's line itself (a caller on standard input
// and output whose standard error goes the same way, as a telnet daemon
// starts a program): the sysop's lines must not go there.
bool StderrIsTheCallersLine() {
  const CallerLine* line = ComOpenLine();
  if (!line) return false;
  struct stat err {}, out {};
  if (fstat(2, &err) != 0 || fstat(line->OutputFd(), &out) != 0) return false;
  return err.st_dev == out.st_dev && err.st_ino == out.st_ino;
}

void ToSysopTerminal(std::string_view text) {
  ChannelState& c = Channel();
  if (!ConsolePresent()) {
    if (StderrIsTheCallersLine()) return;
    CutLines(c.sysopLineNow, text, [](const std::string& line) {
      const std::string out = line + "\n";
      ssize_t r = ::write(2, out.data(), out.size());
      (void)r;
    });
  } else {
    CutLines(c.sysopLineLater, text, [](const std::string& line) { KeepForAfterEnd(line); });
  }
}

// Before the channel is installed: the local screen; the door's start-up
// messages also go to the sysop's terminal, as does everything when nobody
// watches the screen (KFSETUP's and KFCHANGE's screens stay their own).
void LocalWrite(std::string_view text) {
  Screen().WriteText(text.data(), text.size());
  if (!ConsolePresent() || Channel().keepStartupLines) ToSysopTerminal(text);
}

std::string ExpandCode(char ch) {
  const auto& slot = Slots().expandControlCode;
  return slot ? slot(ch) : std::string(1, ch);
}

// The column that centres the visible text of a flush that starts with the
// centering code.
int CenterColumn(std::string_view t) {
  std::string copy(t);
  for (size_t pos; (pos = copy.find(textcodes::kBackquote)) != std::string::npos;) {
    size_t end = pos + 1;
    while (end < copy.size() && textcodes::IsBackquoteCodeChar(copy[end])) ++end;
    if (end < copy.size() && copy[end] == textcodes::kCodeEnd) ++end;
    copy.erase(pos, end - pos);
  }
  std::string visible;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (textcodes::IsValueLead(copy[i]) && i + 1 < copy.size()) {
      if (const auto& measure = Slots().measureControlCode) {
        visible += measure(copy[i], copy[i + 1]);
      } else {
        visible += ExpandCode(copy[i]);
        visible += ExpandCode(copy[i + 1]);
      }
      ++i;
    } else {
      visible.push_back(copy[i]);
    }
  }
  if (size_t lf = visible.find('\n'); lf != std::string::npos) visible.resize(lf);
  if (size_t cr = visible.find('\r'); cr != std::string::npos) visible.resize(cr);
  const size_t len = visible.size();
  return len > 80 ? 1 : 41 - int(len / 2);
}

// A running text display watches its stop keys while it writes: a stop key
// typed by either side is queued again for the display and marks the rest
// of the output as dropped (NUL in front).
// Returns false when the byte is to be dropped.
bool CheckStopKeys() {
  ChannelState& c = Channel();
  if (c.stopKeys.empty()) return true;
  if (c.stopKeys[0] == '\0') return false;
  if (TakeTypedStopKey(c.stopKeys)) c.stopKeys.insert(c.stopKeys.begin(), '\0');
  return true;
}

// How a flush is taken: as written text (AVATAR, then the text codes), or
// as data that only the local emulation sees.
enum class Flush { kText, kLiteral };

// How many bytes at the front of text pass the channel unchanged: no stop
// keys to watch, no AVATAR command begun or beginning, no text code.
size_t PlainRun(std::string_view text, Flush kind) {
  const ChannelState& c = Channel();
  if (!c.stopKeys.empty()) return 0;
  if (kind == Flush::kLiteral) return text.size();
  // Each scan stops at the first byte it acts on, so that a text of such
  // bytes (a row of bells) costs no scan of the rest at every byte.
  size_t n = text.size();
  if (Slots().expandControlCode) {
    const auto& codes = Slots().plainCodeRun;
    n = codes ? codes(text) : 0;
  }
  return c.patternDepth > 0 ? n : c.avatar.PlainRun(text.substr(0, n));
}

// How many bytes at the front of text are bells that the text codes only
// send to the caller: they go out in one piece.
size_t BellRun(std::string_view text, Flush kind) {
  const ChannelState& c = Channel();
  const auto& bells = Slots().bellCodeRun;
  if (kind == Flush::kLiteral || !c.stopKeys.empty() || !bells || !Slots().expandControlCode) return 0;
  if (c.patternDepth == 0 && c.avatar.Collected() > 0) return 0;
  return bells(text);
}

// The flush starts with the centring code.
bool StartsCentred(std::string_view t) {
  if (t.size() < 3 || t[0] != textcodes::kBackquote || t[2] != textcodes::kCodeEnd) return false;
  const textcodes::Row* code = textcodes::Find(textcodes::Family::kBackquote, t[1]);
  return code && code->code == textcodes::Code::kCentre;
}

// A code's text: to the caller, and through the ANSI interpreter to the
// local screen.
void SendCodeText(std::string_view text) {
  ComSendString(text);
  Channel().ansi.FeedText(LocalEmulation(), text);
}

void ProcessFlush(const std::string& t, Flush kind = Flush::kText) {
  ChannelState& c = Channel();
  EmulationScreen& local = LocalEmulation();
  const bool literal = kind == Flush::kLiteral;
  const bool dropping = !c.stopKeys.empty() && c.stopKeys[0] == '\0';
  if (!literal && !dropping && StartsCentred(t))
    if (const std::string plain = MoveCursorSending(uint8_t(CenterColumn(t)), uint8_t(Screen().CursorY()));
        !plain.empty())
      Write(plain);
  for (size_t at = 0; at < t.size();) {
    // A run that neither AVATAR nor the text codes act on goes to the line
    // in one piece and to the local emulation byte by byte: the same bytes
    // as one by one, without a string per byte.
    if (const size_t run = PlainRun(std::string_view(t).substr(at), kind); run > 0) {
      SendCodeText(std::string_view(t).substr(at, run));
      at += run;
      continue;
    }
    if (const size_t bells = BellRun(std::string_view(t).substr(at), kind); bells > 0) {
      ComSendString(std::string_view(t).substr(at, bells));
      at += bells;
      continue;
    }
    const char b = t[at++];
    if (!CheckStopKeys()) continue;
    std::string expanded;
    if (literal) {
      expanded.assign(1, b);
    } else if (c.patternDepth > 0) {
      expanded = ExpandCode(b);
    } else {
      AvatarStep step;
      c.avatar.Feed(local, b, &step);
      if (!step.send.empty()) ComSendString(step.send);
      if (!step.pattern.empty()) WritePatternText(step.pattern);
      for (char p : step.passOn) expanded += ExpandCode(p);
    }
    if (!expanded.empty()) SendCodeText(expanded);
  }
  KeyWaiting();
}

void FlushChannel() {
  ChannelState& c = Channel();
  if (c.buffer.empty()) return;
  // Taken out first: the processing may write again (a pattern repeat, a
  // plain-mode cursor move, a sysop key).
  std::string t = std::move(c.buffer);
  c.buffer.clear();
  ProcessFlush(t);
}

}  // namespace

bool TakeTypedStopKey(const std::string& stopKeys) {
  if (!KeyWaiting()) return false;
  const char key = GetKey();
  if (key == '\0') {
    GetKey();  // the scan code of an extended key
    return false;
  }
  if (stopKeys.find(key) == std::string::npos) return false;
  KeysState& k = Keys();
  (k.lastKeyLocal ? k.localKeys : k.remoteKeys).push_back(key);
  return true;
}

void Write(std::string_view text) {
  ChannelState& c = Channel();
  if (!c.installed) {
    LocalWrite(text);
    return;
  }
  for (char ch : text) {
    c.buffer.push_back(ch);
    if (c.buffer.size() >= kChannelBuffer) FlushChannel();
  }
  FlushChannel();
  // What the exit procedure writes (a call record that cannot be written
  // back) would otherwise reach nobody: the caller's line is released by
  // then, and the sysop's screen goes with the terminal.
  if (CurrentExit().chainRunning) ToSysopTerminal(text);
}

void WriteLn(std::string_view text) {
  std::string s(text);
  s += "\r\n";
  Write(s);
}

void WriteSysopLn(std::string_view text) {
  std::string line = Screen().CursorX() > 1 ? "\r\n" : "";
  line.append(text);
  line += "\r\n";
  Screen().WriteText(line.data(), line.size());
  ToSysopTerminal(line);
}

void KeepForSysop(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ToSysopTerminal(line);
}

void WriteLiteral(std::string_view text) {
  const std::string shown = PrintableText(text);
  ChannelState& c = Channel();
  if (!c.installed) {
    LocalWrite(shown);
    return;
  }
  FlushChannel();  // written text before it keeps its order
  for (size_t at = 0; at < shown.size(); at += kChannelBuffer)
    ProcessFlush(shown.substr(at, kChannelBuffer), Flush::kLiteral);
  if (CurrentExit().chainRunning) ToSysopTerminal(shown);
}

void WritePatternText(std::string_view text) {
  struct Depth {
    Depth() { ++Channel().patternDepth; }
    ~Depth() { --Channel().patternDepth; }
  } depth;
  Write(text);
}

void RingCallersBell() { ComSendChar(7); }

void HangUpCaller() {
  if (!Com().localMode) ComSetDTR(false);
}

void WriteCodeText(std::string_view text) {
  if (Channel().installed)
    SendCodeText(text);
  else
    LocalWrite(text);
}

void InstallOutputChannel() { Channel().installed = true; }

void RemoveOutputChannel() {
  FlushChannel();
  Channel().installed = false;
}

LocalEmulationOnly::LocalEmulationOnly() {
  FlushChannel();
  saved_ = Channel();
  Channel() = ChannelState{};
  Channel().installed = true;
}

LocalEmulationOnly::~LocalEmulationOnly() {
  FlushChannel();
  Channel() = saved_;
}

}  // namespace kf
