// The sysop's hot keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "runtime/slots.h"

namespace kf {

using SysopKeyProc = std::function<void()>;
// One slot per scan code 0-150.
std::array<SysopKeyProc, 151>& SysopKeyTable();
// Clears the table and fills it with the default procedures.
void InstallDefaultSysopKeys();

// The dispatch of a local extended key (the sysopKey slot).
SysopKeyResult DispatchSysopKey(uint8_t scan);

struct SysopConsoleState {
  // Reads one key of the local keyboard for the prompts of the hot keys (a
  // character, or 0 and then the scan code); -1 when there is no keyboard.
  // Tests replace it.
  std::function<int()> readLocalKey;
};
SysopConsoleState& SysopConsole();

}  // namespace kf
