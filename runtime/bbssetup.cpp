// Loading the BBS's configuration and the caller's language at start-up.
#include "runtime/bbssetup.h"

#include "bbsfiles/language.h"
#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "platform/clock.h"
#include "runtime/channel.h"

namespace kf {

bool ReadRaConfig() {
  RaConfigLoad load = LoadRaConfig();
  if (!load.configOpened) WriteLn("\xFE Error opening CONFIG.RA!");
  // An unusable version ends the load before MODEM.RA is mentioned. CONFIG.RA failing to open does
  // not return by itself; the later checks decide.
  if (!load.versionUsable) return false;
  if (!load.modemOpened) WriteLn("\xFE Error opening MODEM.RA");
  return RaConfig().loaded;
}

void SelectLanguage() {
  LanguageState& L = Language();
  ExitInfoRecord& ei = ExitInfo();
  // Language 0 stands for none chosen, so a 0 left by the fallback below becomes 1 on the next
  // call.
  if (ei.Get(ei::UserLanguage) == 0) ei.Set(ei::UserLanguage, 1);
  if (!OpenLanguage(ei.Get(ei::UserLanguage))) {
    WriteLn("Unable to use requested .RAL file. Trying language 1.");
    GetClock().Sleep(1000000000);
    // A caller whose language is already 1 has it tried a second time here.
    if (!OpenLanguage(1)) {
      Write("Unable to use language 1. Trying ");
      WriteLn("ENGLISH.RAL");
      ei.Set(ei::UserLanguage, 0);
      L.record.Set(lang::Name, "Default");
      L.record.Set(lang::RalFileName, "ENGLISH.RAL");
      if (!CanOpenRalFile("ENGLISH.RAL")) {
        const char* warning = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
        WriteLn(warning);
        GetClock().Sleep(1000000000);
        WriteLog(warning);
        // Leaves without LoadRalTexts, with the language number at 0 and the record still naming
        // ENGLISH.RAL.
        return;
      }
    }
  }
  LoadRalTexts();
}

}  // namespace kf
