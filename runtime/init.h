// The runtime's initialisation and exit procedure, shared by all three
// programs.
#pragma once

namespace kf {

// Runs once before a program's main flow: finds HomeDir and StartDir,
// installs the runtime's exit procedure (DoorExit), fills the runtime's
// tables with their defaults and opens the sysop's terminal.
void RuntimeInit();

// The runtime's exit procedure. Its door part (call record, port, language,
// node files) comes through the doorExitPart slot, which the door's wiring
// fills; KFSETUP and KFCHANGE only switch the speaker off and go back to the
// start directory.
void DoorExit();

}  // namespace kf
