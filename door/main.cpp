// KERFAL, the registration door.
#include "door/flow.h"
#include "doorstart/doorstart.h"
#include "platform/exit.h"

int main() {
  return kf::RunProgram([] {
    kf::InitDoorRuntime();
    kf::RunDoorFlow();
  });
}
