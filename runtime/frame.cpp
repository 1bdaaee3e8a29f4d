// The runtime's initialisation and exit procedure, common to all programs.
#include "runtime/frame.h"

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/guards.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "runtime/text.h"

namespace kf {

void RuntimeInit() {
  DetectMultitasker();
  InstallExitHandler("DoorExit", DoorExit);
  FrameState& fr = Frame();
  // HomeDir and StartDir are host paths, kept whole.
  std::string exe = ProgramFilePath();
  size_t slash = exe.rfind('/');
  fr.homeDir = slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  fr.startDirRaw = CurrentHostDir();
  fr.startDir = fr.startDirRaw;
  if (fr.startDir.empty() || fr.startDir.back() != '/') fr.startDir += '/';
  // The sysop keys are on and idle time counts; a door program fills the
  // key table itself (InitDoorRuntime).
  Keys().sysopKeysEnabled = true;
  Guards().idleCounting = true;
  fr.portDigit = 0;
  fr.nodeNumber = 1;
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
