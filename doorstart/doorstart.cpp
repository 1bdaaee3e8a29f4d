// The door start-up and the door's part of the exit procedure.
#include "doorstart/doorstart.h"

#include "runtime/frame.h"

namespace kf {

void InitDoorRuntime() { RuntimeInit(); }  // TODO: sysop keys

void DoorStartup() {}  // TODO: the start-up steps

}  // namespace kf
