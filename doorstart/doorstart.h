// The door start-up and the door's part of the exit procedure.
#pragma once

namespace kf {

// RuntimeInit plus what a door program needs filled before its flow (the
// default sysop keys).
void InitDoorRuntime();
void DoorStartup();

}  // namespace kf
