// KERFAL, the registration door.
#include "platform/exit.h"
#include "runtime/frame.h"

int main() {
  return kf::RunProgram([] { kf::RuntimeInit(); });
}
