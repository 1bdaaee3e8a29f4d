// The door's lines for the sysop beside a failure, on the screen and in
// the BBS log.
#include "runtime/sysopnote.h"

#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/text.h"
#include "runtime/channel.h"

namespace kf {

void ReportToSysop(std::string_view text, bool toLog) {
  WriteSysopLn(text);
  // Only the BBS's own log: before CONFIG.RA is read there is none.
  if (toLog && RaConfig().loaded) WriteLog(text);
}

void ReportToSysopOffScreen(std::string_view text) {
  KeepForSysop(text);
  if (RaConfig().loaded) WriteLog(text);
}

bool LogKnownBeforeNode() {
  return UpCaseStr(RaConfig().config.Get(cfg::LogFileName)).find("*N") == std::string::npos;
}

}  // namespace kf
