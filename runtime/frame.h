// The program frame: the runtime's initialisation, shared by all three
// programs, and the state that start-up and exit keep.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

enum class BbsKind { None, RemoteAccess };

struct FrameState {
  std::string homeDir;       // HomeDir: directory of the program file, ending in "/"
  std::string startDirRaw;   // the current directory at start
  std::string startDir;      // StartDir: the start directory ending in "/"
  bool doorStarted = false;  // DoorStarted
  BbsKind bbsFound = BbsKind::None;
  uint8_t portDigit = 0;     // PortDigit from DORINFO1.DEF
  uint8_t nodeNumber = 1;    // NodeNumber
  bool statusLineFixed = false;  // StatusLineFixed
  bool ctrlBreakCheck = true;    // kept as state; no meaning on Linux
  bool directVideo = false;      // kept as state
  bool snowCheck = false;        // kept as state
};
FrameState& Frame();

// Runs once before a program's main flow: finds HomeDir and StartDir,
// installs the runtime's exit procedure (DoorExit) and fills the runtime's
// tables with their defaults.
void RuntimeInit();

// The runtime's exit procedure. Its door part (call record, port, language,
// node files) is installed by the door start-up through DoorExitHook;
// KFSETUP and KFCHANGE only switch the speaker off and go back to the start
// directory.
void DoorExit();

}  // namespace kf
