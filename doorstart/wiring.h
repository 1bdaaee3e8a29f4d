// The door's wiring: every slot through which a lower layer calls a higher
// one (platform/slots.h, runtime/slots.h), filled in this one place. The
// door's start-up runs it, and so do the tests that want the door's layers
// joined as the door joins them.
#pragma once

namespace kf {

// Fills the platform's and the runtime's slots with the door's pieces: the
// call guards (they act once StartCallGuards has run), the door's log for
// names that differ only in case, the sysop keys and the status line, the
// text codes (used while the output channel is installed), the inter-node
// message and the door part of the exit. Leaves the ones only another
// program fills (takeLocalKey, runProgram) as they are.
void WireDoorLayers();

// RuntimeInit plus what a door program needs before its flow: the default
// sysop keys and the layers wired (WireDoorLayers). DoorStartup
// (doorstart/doorstart.h) comes next.
void InitDoorRuntime();

}  // namespace kf
