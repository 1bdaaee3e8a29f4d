// Opening the FOSSIL port and purging it: the parts of the port that know
// the kinds of line and MODEM.RA.
#include "runtime/comsetup.h"

#include <cstdlib>
#include <string>

#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/line.h"
#include "runtime/callercharset.h"
#include "runtime/channel.h"
#include "runtime/com.h"

namespace kf {

namespace {

constexpr int64_t kBreakNs = 250 * int64_t(1000000);
constexpr int64_t kTerminalTypeWaitNs = 1000 * int64_t(1000000);  // 1 second
constexpr size_t kMaxLoggedValue = 40;  // of a setting's value in the log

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
    DecideCallerCharset(c.line.get());
    return;
  }
  c.line.reset();
  c.linePort = kNoPort;
  WriteLn("Unable to initialize fossil driver!!");
  Write("\a\a\a");
  EndProgram(0);
}

void ReadCallerCharsetSettings() {
  CallerCharsetState& c = CallerCharset();
  if (c.settingsRead) return;
  c.settingsRead = true;
  const char* charset = std::getenv("DOOR_CHARSET");
  if (auto v = ParseCharsetSetting(charset)) {
    c.setting = *v;
  } else {
    c.setting = CharsetSetting::Auto;
    WriteLog("DOOR_CHARSET=" + Cut(charset, kMaxLoggedValue) + " is not cp437, utf8 or auto: auto used");
  }
  const char* del = std::getenv("DOOR_DEL");
  if (auto v = ParseDelSetting(del)) {
    c.delSetting = *v;
  } else {
    c.delSetting = DelSetting::Default;
    WriteLog("DOOR_DEL=" + Cut(del, kMaxLoggedValue) + " is not delete or backspace: the default used");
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
      if (!c.terminalType.empty()) c.charset = CharsetForTerminalType(c.terminalType);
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
  if (RaConfig().modem.Get(modem::BreakOnPurge) != 0) {
    line->SetBreak(true);
    GetClock().Sleep(kBreakNs);
    line->SetBreak(false);
    GetClock().Sleep(kBreakNs);
  }
}

}  // namespace kf
