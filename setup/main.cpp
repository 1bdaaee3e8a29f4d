// KFSETUP, the sysop's editor of KERFAL.CFG.
#include "platform/exit.h"
#include "runtime/frame.h"

int main() {
  return kf::RunProgram([] { kf::RuntimeInit(); });
}
