// Loading the BBS's configuration and the caller's language at start-up.
#include "doorstart/bbssetup.h"

#include <cstdlib>

#include "bbsfiles/language.h"
#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "runtime/channel.h"
#include "runtime/faultnote.h"
#include "runtime/sysopnote.h"

namespace kf {

namespace {

// "in /bbs/ra/node1/ nor in C:\RA\ (/srv/dos/c/RA/)"
std::string SearchText(const ConfigFileSearch& s) {
  std::string start = s.startPath.substr(0, s.startPath.rfind('/') + 1);
  // The colon counts as an end too, so "C:CONFIG.RA" leaves "C:". With no separator at all, npos +
  // 1 wraps to 0 and the text is empty, which the next statement words as no system directory
  // named.
  std::string system = s.systemPath.substr(0, s.systemPath.find_last_of("\\/:") + 1);
  std::string text = "in " + start + " (the start directory) nor in " +
                     (system.empty() ? std::string("the system directory (CONFIG.RA names none)")
                                     : PathText(system) + " (the system directory)");
  if (std::string wrong = WrongDriveText(system); !wrong.empty()) text += ", and " + wrong;
  return text;
}

// Only these two codes mean the file is not there. Every other error is worded as a failed open,
// with its own fault text.
bool Absent(const FileFault& f) {
  return f.dosError == doserr::kFileNotFound || f.dosError == doserr::kPathNotFound;
}

// Why MODEM.RA did not open; the door goes on without it.
std::string ModemRaNote(const RaConfigLoad& load) {
  // A missing file on an unmapped drive is not reported as "neither here nor there": the fault
  // text is used instead, as for a file that exists but would not open.
  const ConfigFileSearch& m = load.modem;
  std::string s = "MODEM.RA ";
  if (Absent(m.fault) && !UnmappedDrive(m.fault.path))
    s += "is neither " + SearchText(m);
  else
    s += "could not be opened: " + FileFaultText(m.fault);
  return s + "; the door goes on without it (no break when output is purged, no error-free "
             "text on the status line).";
}

}  // namespace

// Only the version check and the loaded flag decide the result. A CONFIG.RA that did not open gets
// its line on the screen first, and a missing MODEM.RA is reported without failing the load.
bool ReadRaConfig(RaConfigLoad* out) {
  RaConfigLoad load = LoadRaConfig();
  // Copied before the early return, because DetectBbs needs these findings for
  // UnusableConfigRaNote when the result is false.
  if (out) *out = load;
  if (!load.configOpened) WriteLn("\xFE Error opening CONFIG.RA!");
  if (!load.versionUsable) return false;
  if (!load.modemOpened) {
    WriteLn("\xFE Error opening MODEM.RA");
    ReportToSysop(ModemRaNote(load), LogKnownBeforeNode());
  }
  return RaConfig().loaded;
}

// The cases run from the most specific cause to the most general, and each one returns. Later
// cases rely on the earlier ones being ruled out, so their order matters.
std::string NoConfigRaNote() {
  const std::string here = Frame().startDir;
  const char* ra = std::getenv("RA");
  std::string s = "CONFIG.RA is not in " + here + " (the start directory)";
  // An empty RA counts as unset, the same rule FileInDirOrEnv applies when it searches.
  if (!ra || !*ra) {
    // Started where Remote Access put the call's files, the door is in the
    // node directory already: only RA is missing.
    for (const char* callFile : {"EXITINFO.BBS", "DORINFO1.DEF"})
      if (DosFileExists(JoinPath(here, callFile)))
        return s + ", the node directory (" + callFile + " is there), and RA is not set: set RA to the Remote "
                   "Access system directory, the one that holds CONFIG.RA.";
    return s + " and RA is not set: start the door in the node directory, or set RA to the "
               "Remote Access system directory.";
  }
  const std::string setting = std::string("RA=") + ra;
  const std::string dir = AddBackslash(ra);
  // With RA=D:\RA and drive D unmapped, the note names DOOR_DRIVE_D as the variable to set.
  if (char drive = UnmappedDrive(dir)) {
    const std::string d(1, drive);
    return s + ", and " + setting + " is on drive " + d + ":, which has no DOOR_DRIVE_" + d +
           ": set DOOR_DRIVE_" + d + " to the host directory of drive " + d + ":.";
  }
  // RA as the BBS writes it, on a drive whose host directory is wrong: the
  // drive's variable is the mistake, not RA.
  if (std::string wrong = WrongDriveText(dir); !wrong.empty())
    return s + ", and " + setting + " is on drive " + std::string(1, UpCaseChar(dir[0])) + ":, but " + wrong + ".";
  // CONFIG.RA is missing either way. This separates a path that leads nowhere from a directory
  // that exists without the file, which the last return covers.
  if (!DosFileExists(dir)) {
    // A drive here has its DOOR_DRIVE_ variable (an unmapped one was named
    // above); "@:" or "1:" is no drive, only a name.
    const char letter = DriveLetter(dir);
    const std::string d(1, letter);
    // A name without a drive letter gives a null root and falls through to the advice about RA
    // alone.
    if (const char* root = letter ? DriveVariable(letter) : nullptr) {
      return s + ", and " + setting + " names " + PathText(dir) + ", which does not exist: set DOOR_DRIVE_" + d +
             " (now " + root + ") to the host directory of drive " + d +
             ":, or RA to the Remote Access system directory.";
    }
    return s + ", and " + setting + " names " + PathText(dir) +
           ", which does not exist: set RA to the Remote Access system directory.";
  }
  return s + " nor in " + PathText(dir) + " (" + setting +
         "): set RA to the directory that holds CONFIG.RA.";
}

std::string UnusableConfigRaNote(const RaConfigLoad& load) {
  if (!load.configOpened)
    return "CONFIG.RA could not be opened: " + FileFaultText(load.config.fault) + ".";
  std::string s = "CONFIG.RA at " + load.config.opened + " ";
  // The version takes two bytes, so a file of 0 or 1 bytes has none to show and its length is
  // given instead.
  if (load.configLength < 2)
    s += "holds " + LongToStr(int32_t(load.configLength)) + " bytes, no version number";
  else
    s += "has version number " + LongToStr(load.version);
  return s + ": the door needs the CONFIG.RA of Remote Access 2.00 or later (version number 512 "
             "or more).";
}

// Needs the call record read first, for UserLanguage, and must run before DoorStartup fetches its
// shell texts with GetText.
void SelectLanguage() {
  LanguageState& L = Language();
  ExitInfoRecord& ei = ExitInfo();
  // The 1 goes into the shared call record, not a local copy, so later readers of UserLanguage see
  // it as well.
  if (ei.Get(ei::UserLanguage) == 0) ei.Set(ei::UserLanguage, 1);
  if (!OpenLanguage(ei.Get(ei::UserLanguage))) {
    // Taken at once, since it describes the latest file operation and the report below still needs
    // it.
    const FileFault fault = LastFileFault();
    WriteLn("Unable to use requested .RAL file. Trying language 1.");
    // A successful open clears the fault: then the file was there but had
    // no such language.
    ReportToSysop("Language " + LongToStr(ei.Get(ei::UserLanguage)) + " could not be used: " +
                  (fault.dosError != 0 ? FileFaultText(fault)
                                       : std::string("LANGUAGE.RA has no such language, or no .RAL file named")) +
                  ".");
    GetClock().Sleep(1000000000);
    // When language 1 opens, this function leaves UserLanguage at the caller's number; only the
    // ENGLISH.RAL fallback below changes it.
    if (!OpenLanguage(1)) {
      Write("Unable to use language 1. Trying ");
      WriteLn("ENGLISH.RAL");
      // A later call that finds this 0 turns it into 1 and starts again with language 1.
      ei.Set(ei::UserLanguage, 0);
      L.record.Set(lang::Name, "Default");
      L.record.Set(lang::RalFileName, "ENGLISH.RAL");
      if (!CanOpenRalFile("ENGLISH.RAL")) {
        const char* warning = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
        WriteLn(warning);
        GetClock().Sleep(1000000000);
        WriteLog(warning);
        // Leaves without loading texts, but the start-up itself goes on.
        return;
      }
    }
  }
  LoadRalTexts();
}

}  // namespace kf
