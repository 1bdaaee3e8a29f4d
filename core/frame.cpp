// The program frame's state and the program's two directories.
#include "core/frame.h"

#include "platform/files.h"

namespace kf {

FrameState& Frame() {
  static FrameState s;
  return s;
}

void FindProgramDirs() {
  FrameState& fr = Frame();
  std::string exe = ProgramFilePath();
  size_t slash = exe.rfind('/');
  fr.homeDir = slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  fr.startDirRaw = CurrentHostDir();
  fr.startDir = fr.startDirRaw;
  if (fr.startDir.empty() || fr.startDir.back() != '/') fr.startDir += '/';
}

}  // namespace kf
