// Reading EXITINFO.BBS at start-up and writing it back at the end.
#include "runtime/callrecord.h"

#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/exit.h"
#include "platform/filefault.h"
#include "runtime/channel.h"
#include "runtime/faultnote.h"
#include "runtime/sysopnote.h"
#include "runtime/modes.h"

namespace kf {

namespace {

// Why the call record did not open, and where Remote Access puts it.
std::string ReadFailureNote(const FileFault& fault) {
  // A MultiLine value of 0 selects the system directory for the note; any other value selects the
  // node directory.
  const bool inSystemDir = RaConfig().config.Get(cfg::MultiLine) == 0;
  return "EXITINFO.BBS could not be read: " + FileFaultText(fault) +
         ". Remote Access writes it before it starts the door, " +
         (inSystemDir ? "in the system directory (CONFIG.RA has multi-line off)"
                      : "in the node directory, where the door is started (CONFIG.RA has multi-line on)") +
         ".";
}

}  // namespace

void ReadExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  // For another kind of BBS the file is read only once WriteExitInfo has stored it in this run;
  // otherwise the record stays as it is and loaded is not set.
  if (Frame().bbsFound != BbsKind::RemoteAccess && !st.written) return;
  if (!LoadExitInfoFile(st.path, &st.rec)) {
    // Copied before any message goes out, so that the note describes this failure and not a later
    // one.
    const FileFault fault = LastFileFault();
    WriteLn("\xFE Error opening EXITINFO.BBS! (READ)");
    ReportToSysop(ReadFailureNote(fault), LogKnownBeforeNode());
    EndProgram(0);
  }
  st.arrivedStatusPage = st.rec.Get(ei::StatusLineMode);
  // A record with 0 minutes goes on with 1; other values stay.
  if (st.rec.Get(ei::MinutesAllowed) == 0) st.rec.Set(ei::MinutesAllowed, 1);
  TerminalModesFromExitInfo();
  // Set last, because WriteExitInfo takes it as proof that the record came from the file.
  st.loaded = true;
}

void TerminalModesFromExitInfo() {
  const ExitInfoRecord& rec = ExitInfo();
  // Tests one bit: attributes of 10 (8 + 2) turn ANSI on, 7 turns it off.
  Terminal().ansiMode = (rec.Get(ei::UserAttributes) & 8) != 0;
  Terminal().avatarMode = (rec.Get(ei::UserAttributes2) & 2) != 0;
}

void WriteExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  // Without a loaded record the program ends here, before the file could be overwritten with
  // unread contents.
  if (!st.loaded) EndProgramAtOnce(0);
  if (!StoreExitInfoFile(st.path, &st.rec)) {
    const FileFault fault = LastFileFault();
    WriteLn("Error while opening: " + st.path + " (Write)");
    WriteLn("Please check this out and run again.");
    Write("\a\a\a");
    ReportToSysop("EXITINFO.BBS could not be written back, so Remote Access does not see the "
                  "caller's new level and flags: " + FileFaultText(fault) + ".");
    EndProgramAtOnce(0);
  }
  st.written = true;
}

}  // namespace kf
