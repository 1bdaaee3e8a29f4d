// The caller's line as the FOSSIL port.
#include "runtime/com.h"

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/wait.h"
#include "runtime/callercharset.h"

namespace kf {

namespace {

constexpr uint16_t kStatusCarrier = 0x0080;
constexpr uint16_t kStatusData = 0x0100;
constexpr uint16_t kStatusDrained = 0x4000;

}  // namespace

ComState& Com() {
  static ComState s;
  return s;
}

CallerCharsetState& CallerCharset() { return Com().charset; }

CallerLine* ComOpenLine() {
  ComState& c = Com();
  if (c.comPort == kNoPort || c.localMode || !c.line || c.linePort != c.comPort) return nullptr;
  return c.line->IsOpen() ? c.line.get() : nullptr;
}

void ComSetPort(uint16_t port) { Com().comPort = port; }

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
  CallerLine* line = ComOpenLine();
  if (!line) return 0;
  uint16_t st = 0;
  if (line->Carrier()) st |= kStatusCarrier;
  if (line->DataWaiting()) st |= kStatusData;
  if (line->Drained()) st |= kStatusDrained;
  return st;
}

// Line::Send tests carrier against what the line last found (the call
// guards look at the line itself at every poll, and every write that fails
// ends it), so that sending costs no system call per character. A UTF-8
// caller gets the characters of the text as UTF-8 (callercharset.h).
void ComSendString(std::string_view s) {
  CallerLine* line = ComOpenLine();
  if (!line) return;
  CallerCharsetState& cs = CallerCharset();
  if (cs.charset != Charset::Utf8) {
    line->Send(s);
    return;
  }
  std::string encoded;
  cs.encoder.Encode(s, &encoded);
  line->Send(encoded);
}

void ComSendChar(char ch) { ComSendString(std::string_view(&ch, 1)); }

char ComReadChar() {
  CallerLine* line = ComOpenLine();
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
  CallerLine* line = ComOpenLine();
  return line && line->DataWaiting();
}

bool ComCharReadyNow() {
  CallerLine* line = ComOpenLine();
  return line && line->DataWaitingNow();
}

bool ComCarrier() {
  CallerLine* line = ComOpenLine();
  return line && line->Carrier();
}

bool ComCarrierGone() {
  CallerLine* line = ComOpenLine();
  return line && !line->CarrierKnown();
}

bool ComCarrierNeedsPolling() {
  CallerLine* line = ComOpenLine();
  return line && line->CarrierNeedsPolling();
}

void ComWaitSent() {
  if (CallerLine* line = ComOpenLine()) line->WaitDrained();
}

void ComSetDTR(bool raise) {
  if (CallerLine* line = ComOpenLine()) line->SetDtr(raise);
}

void ComFlush() {
  if (CallerLine* line = ComOpenLine()) line->Flush();
}

int ComLineFd() {
  CallerLine* line = ComOpenLine();
  return line ? line->InputFd() : -1;
}

int ComOutputHoldingInput() {
  CallerLine* line = ComOpenLine();
  return line && line->InputWaitsForOutput() ? line->OutputFd() : -1;
}

LineHandOver ComHandOver() {
  LineHandOver h;
  CallerLine* line = ComOpenLine();
  if (!line) return h;
  CallerLine::HandOverLine given = line->HandOver();
  h.fd = given.fd;
  if (given.setValue) {
    h.variable = "DOOR_COM" + std::to_string(uint16_t(Com().linePort + 1));
    h.value = given.value;
  }
  return h;
}

void ComEndHandOver() {
  if (Com().line) Com().line->EndHandOver();
}

}  // namespace kf
