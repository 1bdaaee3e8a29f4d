// The runtime's initialisation and exit procedure, shared by all three
// programs.
#pragma once

namespace kf {

// Runs once before a program's main flow: finds HomeDir and StartDir,
// installs the runtime's exit procedure (DoorExit), fills the runtime's
// slots and tables with their defaults and opens the sysop's terminal.
void RuntimeInit();

// Fills the slots through which the lower pieces of the runtime reach the
// higher ones (the channel's cursor move) with the runtime's own
// operations. RuntimeInit does it; a test that builds a runtime by hand
// calls it too.
void InstallRuntimeSlots();

// The runtime's exit procedure. Its door part (call record, port, language,
// node files) is installed by the door start-up through the doorExitPart
// slot; KFSETUP and KFCHANGE only switch the speaker off and go back to the
// start directory.
void DoorExit();

}  // namespace kf
