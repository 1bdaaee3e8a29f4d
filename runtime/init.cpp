// The runtime's initialisation and exit procedure, common to all programs.
#include "runtime/init.h"

#include "core/frame.h"
#include "core/multitasker.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/faultnote.h"
#include "runtime/guardstate.h"
#include "runtime/keys.h"
#include "runtime/slots.h"

namespace kf {

void RuntimeInit() {
  DetectMultitasker();
  InstallExitHandler("DoorExit", DoorExit);
  FindProgramDirs();
  // The sysop keys are on and idle time counts; a door program fills the
  // key table itself (InitDoorRuntime).
  Keys().sysopKeysEnabled = true;
  Guards().idleCounting = true;
  Frame().portDigit = 0;
  Frame().nodeNumber = 1;
  // The sysop's terminal, when there is one (DOOR_CONSOLE=none runs without).
  ConsoleOpen();
}

void DoorExit() {
  FrameState& fr = Frame();
  // The door part hands the call record back. An end asked for inside it
  // still lets the speaker and the directory be put back, then goes on down
  // the chain; the failed write-back of the call record ends at once.
  bool pending = false;
  ProgramEnd end;
  // Before the door start-up (and in KFSETUP and KFCHANGE) nothing logs a
  // run-time error: the sysop reads on the screen, or on standard error,
  // what failed.
  const ExitStatus& ex = CurrentExit();
  if (ex.runtimeError && ex.code > 0 && !(fr.doorStarted && Slots().doorExitPart))
    WriteSysopLn(RuntimeErrorNote(ex));
  if (fr.doorStarted && Slots().doorExitPart) {
    try {
      Slots().doorExitPart();
    } catch (const ProgramEnd& e) {
      if (e.atOnce) throw;
      end = e;
      pending = true;
    }
  }
  // The PC speaker is silent on this platform; there is nothing to switch off.
  ChangeHostDir(fr.startDirRaw);
  if (pending) throw end;
}

}  // namespace kf
