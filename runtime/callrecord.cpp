// Reading EXITINFO.BBS at start-up and writing it back at the end.
#include "runtime/callrecord.h"

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/exit.h"
#include "runtime/channel.h"
#include "runtime/modes.h"

namespace kf {

void ReadExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  if (Frame().bbsFound != BbsKind::RemoteAccess && !st.written) return;
  if (!LoadExitInfoFile(st.path, &st.rec)) {
    WriteLn("\xFE Error opening EXITINFO.BBS! (READ)");
    EndProgram(0);
  }
  if (st.rec.Get(ei::MinutesAllowed) == 0) st.rec.Set(ei::MinutesAllowed, 1);
  TerminalModesFromExitInfo();
  st.loaded = true;
}

void TerminalModesFromExitInfo() {
  const ExitInfoRecord& rec = ExitInfo();
  Terminal().ansiMode = (rec.Get(ei::UserAttributes) & 8) != 0;
  Terminal().avatarMode = (rec.Get(ei::UserAttributes2) & 2) != 0;
}

void WriteExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  if (!st.loaded) EndProgramAtOnce(0);
  if (!StoreExitInfoFile(st.path, &st.rec)) {
    WriteLn("Error while opening: " + st.path + " (Write)");
    WriteLn("Please check this out and run again.");
    Write("\a\a\a");
    EndProgramAtOnce(0);
  }
  st.written = true;
}

}  // namespace kf
