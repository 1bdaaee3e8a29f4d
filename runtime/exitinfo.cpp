// Reading and writing EXITINFO.BBS.
#include "runtime/exitinfo.h"

#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/frame.h"
#include "runtime/terminal.h"
#include "runtime/text.h"

namespace kf {

// Fills the shared record from the file, clamps the minutes and derives the terminal modes; a
// failed open or read does not return to the caller.
void ReadExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  // Without RemoteAccess there is a file to read back only after WriteExitInfo has set written.
  if (Frame().bbsFound != BbsKind::RemoteAccess && !st.written) return;
  DosFile f;
  // Read-only, deny write: others may read, nobody writes while we read.
  if (f.Open(st.path, Access::Read, Share::DenyWrite) != 0) {
    WriteLn("\xFE Error opening EXITINFO.BBS! (READ)");
    EndProgram(0);
  }
  size_t got = 0;
  int err = f.Read(st.rec.data(), kExitInfoSize, &got);
  if (err) RunError(err, KF_HERE);
  f.Close();
  // The call guards take 0 minutes as time over; with 1, the count reaches 0 after the first full
  // minute.
  if (st.rec.Get(ei::MinutesAllowed) == 0) st.rec.Set(ei::MinutesAllowed, 1);
  TerminalModesFromExitInfo();
  st.loaded = true;
}

// Both modes are overwritten, so a clear bit switches its mode off.
void TerminalModesFromExitInfo() {
  const ExitInfoRecord& rec = ExitInfo();
  Terminal().ansiMode = (rec.Get(ei::UserAttributes) & 8) != 0;
  Terminal().avatarMode = (rec.Get(ei::UserAttributes2) & 2) != 0;
}

void WriteExitInfo() {
  ExitInfoState& st = ExitInfoModule();
  // A record that was never loaded must not overwrite the file.
  if (!st.loaded) EndProgramAtOnce(0);
  DosFile f;
  if (f.Open(st.path, Access::ReadWrite, Share::DenyWrite) != 0) {
    WriteLn("Error while opening: " + st.path + " (Write)");
    WriteLn("Please check this out and run again.");
    Write("\a\a\a");
    EndProgramAtOnce(0);
  }
  st.rec.Set(ei::CreatedAt, TimeText(false, false));
  int err = f.Write(st.rec.data(), kExitInfoSize);
  if (err) RunError(err, KF_HERE);
  f.Close();
  st.written = true;
}

}  // namespace kf
