// Opening the FOSSIL port and purging it: the parts of the port that know
// the kinds of line and MODEM.RA.
#include "runtime/comsetup.h"

#include "bbsfiles/raconfig.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/line.h"
#include "runtime/channel.h"
#include "runtime/com.h"

namespace kf {

namespace {

constexpr int64_t kBreakNs = 250 * int64_t(1000000);

}  // namespace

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
