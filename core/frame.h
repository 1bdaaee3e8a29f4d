// The program frame: where the program file and the start directory are,
// and what the start-up found about the BBS and the node. Filled by the
// runtime's initialisation and the door start-up, read everywhere.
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
  std::string dorInfoPath;   // where DORINFO1.DEF was looked for (empty: not yet)
  bool dorInfoRead = false;  // it opened
  uint8_t nodeNumber = 1;    // NodeNumber
  bool statusLineFixed = false;  // StatusLineFixed
  bool ctrlBreakCheck = true;    // kept as state; no meaning on Linux
  bool directVideo = false;      // kept as state
  bool snowCheck = false;        // kept as state
};
FrameState& Frame();

// Sets HomeDir from the running program file and StartDir from the current
// directory. Both are host paths and kept whole.
void FindProgramDirs();

}  // namespace kf
