// The caller's line as the FOSSIL port.
#include "runtime/com.h"

#include "bbsfiles/raconfig.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/wait.h"
#include "runtime/channel.h"

namespace kf {

namespace {

constexpr int64_t kBreakNs = 250 * int64_t(1000000);

constexpr uint16_t kStatusCarrier = 0x0080;
constexpr uint16_t kStatusData = 0x0100;
constexpr uint16_t kStatusDrained = 0x4000;

// The open line, or nullptr: no port, a local call, or not initialised.
Line* OpenLine() {
  ComState& c = Com();
  if (c.comPort == kNoPort || c.localMode || !c.line || c.linePort != c.comPort) return nullptr;
  return c.line->IsOpen() ? c.line.get() : nullptr;
}

}  // namespace

void ComSetPort(uint16_t port) { Com().comPort = port; }

void ComInit() {
  ComState& c = Com();
  if (c.comPort == kNoPort || c.localMode) return;
  if (c.line && c.linePort != c.comPort) {
    c.line->Close();
    c.line.reset();
  }
  if (!c.line) {
    c.line = std::make_unique<Line>(LineForPort(c.comPort));
    c.linePort = c.comPort;
  }
  if (c.line->Open()) return;
  c.line.reset();
  c.linePort = kNoPort;
  WriteLn("Unable to initialize fossil driver!!");
  Write("\a\a\a");
  EndProgram(0);
}

void ComDeinit() {
  ComState& c = Com();
  if (c.comPort == kNoPort || c.localMode || !c.line) return;
  if (CurrentExit().chainRunning) {
    c.line->Close();
    c.line.reset();
    c.linePort = kNoPort;
  } else {
    c.line->Release();
  }
}

uint16_t ComStatus() {
  Line* line = OpenLine();
  if (!line) return 0;
  uint16_t st = 0;
  if (line->Carrier()) st |= kStatusCarrier;
  if (line->DataWaiting()) st |= kStatusData;
  if (line->Drained()) st |= kStatusDrained;
  return st;
}

// Line::Send tests carrier against what the line last found (the call
// guards look at the line itself at every poll, and every write that fails
// ends it), so that sending costs no system call per character.
void ComSendChar(char ch) {
  if (Line* line = OpenLine()) line->Send(std::string_view(&ch, 1));
}

void ComSendString(std::string_view s) {
  if (Line* line = OpenLine()) line->Send(s);
}

char ComReadChar() {
  Line* line = OpenLine();
  if (!line) return 0;
  // Waits for a character like the driver does, but not for one that
  // cannot come any more.
  for (;;) {
    int b = line->ReadByte();
    if (b >= 0) return char(b);
    if (!line->Carrier() || TerminateSignalled()) return 0;
    line->Flush();
    WaitForInput(100 * int64_t(1000000));  // carrier is looked at again
  }
}

bool ComCharReady() {
  Line* line = OpenLine();
  return line && line->DataWaiting();
}

bool ComCarrier() {
  Line* line = OpenLine();
  return line && line->Carrier();
}

void ComWaitSent() {
  if (Line* line = OpenLine()) line->WaitDrained();
}

void ComPurgeOutput() {
  Line* line = OpenLine();
  if (!line) return;
  line->Purge();
  if (RaConfig().modem.Get(modem::BreakOnPurge) != 0) {
    line->SetBreak(true);
    GetClock().Sleep(kBreakNs);
    line->SetBreak(false);
    GetClock().Sleep(kBreakNs);
  }
}

void ComSetDTR(bool raise) {
  if (Line* line = OpenLine()) line->SetDtr(raise);
}

void ComFlush() {
  if (Line* line = OpenLine()) line->Flush();
}

int ComLineFd() {
  Line* line = OpenLine();
  return line ? line->InputFd() : -1;
}

}  // namespace kf
