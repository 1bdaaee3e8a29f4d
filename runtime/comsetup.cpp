// Opening the FOSSIL port and purging it: the parts of the port that know
// the kinds of line and MODEM.RA.
#include "runtime/comsetup.h"

#include <cstdlib>
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/line.h"
#include "runtime/callercharset.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/faultnote.h"
#include "runtime/modes.h"
#include "runtime/sysopnote.h"

namespace kf {

namespace {

constexpr int64_t kBreakNs = 250 * int64_t(1000000);
constexpr int64_t kTerminalTypeWaitNs = 1000 * int64_t(1000000);  // 1 second
constexpr int64_t kCursorTestNs = 500 * int64_t(1000000);
constexpr size_t kMaxLoggedValue = 40;  // of a setting's value in the log
// What a DOOR_COM<n> may be, after "set DOOR_COMn".
constexpr char kLineForms[] =
    " to the caller's line: a device, fd:N, tcp:HOST:PORT or stdio, with telnet: in front for a telnet "
    "connection.";

// Which line port p was and why it did not open, where the port number
// came from (DORINFO1.DEF), and the variable that names the line.
std::string NoLineNote(uint16_t port, const std::string& why) {
  const std::string com = "COM" + std::to_string(uint16_t(port + 1));
  const std::string var = "DOOR_" + com;
  const LineAddress a = LineForPort(port);
  std::string s = "The caller's line " + com + " could not be opened: ";
  if (std::getenv(var.c_str()))
    s += a.text + ": " + why;
  else if (a.kind == LineAddress::Kind::Device)
    s += var + " is not set, so " + com + " is " + a.path + ": " + why;
  else
    s += var + " is not set, and " + com + " has no line of its own";
  const FrameState& fr = Frame();
  if (!fr.dorInfoPath.empty()) {
    if (!fr.dorInfoRead)
      s += "; DORINFO1.DEF was not found at " + PathText(fr.dorInfoPath) + ", so the port is " + com;
    else
      s += "; " + com + " is the port DORINFO1.DEF names (" + PathText(fr.dorInfoPath) + ")";
  }
  return s + ". Set " + var + kLineForms;
}

// A remote call on a port whose DOOR_COM<n> is not set goes to the serial
// device of the port's number: right for a modem there, and a line that
// waits for nobody (the caller is elsewhere) until the limits end the call
// otherwise. The sysop learns which device it was.
void ReportDefaultDevice(uint16_t port) {
  const std::string com = "COM" + std::to_string(uint16_t(port + 1));
  const std::string var = "DOOR_" + com;
  if (std::getenv(var.c_str())) return;
  const LineAddress a = LineForPort(port);
  if (a.kind != LineAddress::Kind::Device) return;
  ReportToSysop(var + " is not set, so the caller's line " + com + " is the serial port " + a.path +
                ". If the caller is not on that port, set " + var + kLineForms);
}

// The cursor-position test (callercharset.h) on the line, before anything
// else is shown: the answers are read for at most kCursorTestNs, what the
// caller typed meanwhile goes back to the line to be read as keys, and the
// test's character is erased. No answer: code page 437.
Charset AskCallersTerminal(CallerLine* line, CallerCharsetState* c) {
  c->cursorTested = true;
  line->Send(cursortest::Sent());
  line->Flush();
  const int64_t deadline = GetClock().MonotonicNs() + kCursorTestNs;
  CursorReportReader reader;
  while (!reader.Done()) {
    for (int b; !reader.Done() && (b = line->ReadByte()) >= 0;) reader.Feed(uint8_t(b));
    const int64_t left = deadline - GetClock().MonotonicNs();
    if (reader.Done() || left <= 0 || !line->WaitInput(left)) break;
  }
  // The last wait may have found a byte that came just in time.
  for (int b; !reader.Done() && (b = line->ReadByte()) >= 0;) reader.Feed(uint8_t(b));
  line->Unread(reader.Kept());
  c->cursorReports = reader.Reports();
  // The erasure goes out with what follows it (the first screen): a write
  // of its own would wait for the caller's acknowledgement on a TCP line.
  line->Send(CursorTestErase(c->cursorReports));
  return CharsetFromCursorReports(c->cursorReports).value_or(Charset::Cp437);
}

}  // namespace

void ComInit() {
  ComState& c = Com();
  if (c.comPort == kNoPort || c.localMode) return;
  if (c.line && c.linePort != c.comPort) {
    c.line->Close();
    c.line.reset();
  }
  if (!c.line) {
    auto line = std::make_unique<Line>(LineForPort(c.comPort));
    line->AskTerminalType(WantTerminalType());
    c.line = std::move(line);
    c.linePort = c.comPort;
  }
  if (c.line->Open()) {
    ReportDefaultDevice(c.comPort);
    DecideCallerCharset(c.line.get());
    return;
  }
  const std::string why = c.line->Error();
  c.line.reset();
  c.linePort = kNoPort;
  WriteLn("Unable to initialize fossil driver!!");
  Write("\a\a\a");
  ReportToSysop(NoLineNote(c.comPort, why));
  EndProgram(0);
}

void ReadCallerCharsetSettings() {
  CallerCharsetState& c = CallerCharset();
  if (c.settingsRead) return;
  // Set before parsing, so a rejected value is reported to the sysop once and not at every later
  // call.
  c.settingsRead = true;
  const char* charset = std::getenv("DOOR_CHARSET");
  if (auto v = ParseCharsetSetting(charset)) {
    c.setting = *v;
  } else {
    // The value is not null here: a missing or empty variable parses as Auto and never reaches
    // this branch.
    c.setting = CharsetSetting::Auto;
    ReportToSysop("DOOR_CHARSET is \"" + Cut(charset, kMaxLoggedValue) +
                  "\", which is none of cp437, utf8 and auto: auto is used. Set one of these or leave it unset.");
  }
  const char* del = std::getenv("DOOR_DEL");
  if (auto v = ParseDelSetting(del)) {
    c.delSetting = *v;
  } else {
    c.delSetting = DelSetting::Default;
    ReportToSysop("DOOR_DEL is \"" + Cut(del, kMaxLoggedValue) +
                  "\", which is neither delete nor backspace: the default is used. Set one of these or leave it "
                  "unset.");
  }
}

bool WantTerminalType() {
  ReadCallerCharsetSettings();
  return CallerCharset().setting == CharsetSetting::Auto;
}

void DecideCallerCharset(CallerLine* line) {
  CallerCharsetState& c = CallerCharset();
  if (c.decided) return;
  ReadCallerCharsetSettings();
  c.decided = true;
  switch (c.setting) {
    case CharsetSetting::Cp437: c.charset = Charset::Cp437; break;
    case CharsetSetting::Utf8: c.charset = Charset::Utf8; break;
    case CharsetSetting::Auto: {
      c.charset = Charset::Cp437;
      if (!line) break;
      c.terminalType = line->WaitTerminalType(kTerminalTypeWaitNs);
      if (!c.terminalType.empty() && !IsGenericTerminalType(c.terminalType)) {
        c.charset = CharsetForTerminalType(c.terminalType);
      } else if (Terminal().ansiMode || Terminal().avatarMode) {
        c.charset = AskCallersTerminal(line, &c);
      }
      break;
    }
  }
  c.delIsBackspace = c.delSetting == DelSetting::Backspace ||
                     (c.delSetting == DelSetting::Default && c.charset == Charset::Utf8);
  c.encoder.Reset();
}

void ComPurgeOutput() {
  CallerLine* line = ComOpenLine();
  if (!line) return;
  line->Purge();
  // The break is held for 250 ms and followed by an equal pause, so a purge with this setting
  // blocks the door for half a second.
  if (RaConfig().modem.Get(modem::BreakOnPurge) != 0) {
    line->SetBreak(true);
    GetClock().Sleep(kBreakNs);
    line->SetBreak(false);
    GetClock().Sleep(kBreakNs);
  }
}

}  // namespace kf
