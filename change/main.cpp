// KFCHANGE, the converter of an earlier KERFAL.CFG layout.
#include "platform/exit.h"
#include "runtime/frame.h"

int main() {
  return kf::RunProgram([] { kf::RuntimeInit(); });
}
