// The runtime's initialisation and exit procedure, common to all programs.
#include "runtime/frame.h"

#include "platform/exit.h"
#include "platform/files.h"
#include "runtime/slots.h"
#include "runtime/text.h"

namespace kf {

void RuntimeInit() {
  DetectMultitasker();
  InstallExitHandler("DoorExit", DoorExit);
  FrameState& fr = Frame();
  std::string exe = ProgramFilePath();
  size_t slash = exe.rfind('/');
  fr.homeDir = slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  fr.startDirRaw = CurrentHostDir();
  fr.startDir = fr.startDirRaw;
  if (fr.startDir.empty() || fr.startDir.back() != '/') fr.startDir += '/';
  fr.portDigit = 0;
  fr.nodeNumber = 1;
}

void DoorExit() {
  FrameState& fr = Frame();
  if (fr.doorStarted && Slots().doorExitPart) Slots().doorExitPart();
  // The PC speaker is silent here; nothing to switch off.
  ChangeHostDir(fr.startDirRaw);
}

}  // namespace kf
