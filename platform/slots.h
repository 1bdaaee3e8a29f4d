// Slots through which the platform calls a higher layer: the call guards
// of the runtime and the door's log. The door's wiring (doorstart/wiring.h)
// fills them; an empty slot does nothing, as in KFSETUP and KFCHANGE.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kf {

struct PlatformSlots {
  // Run by every wait for output or for a lock before each of its sleeps
  // (RunWaitGuard). It may end the program (the exception unwinds the
  // wait), and it may write, so that a wait inside it runs it again.
  std::function<void()> waitGuard;
  // How long a wait that no descriptor can end (a lock another program
  // holds, waited for in the kernel) may sleep before waitGuard has
  // something to do again, in nanoseconds; negative: nothing is due
  // (WaitGuardDueNs).
  std::function<int64_t()> waitGuardDueNs;
  // Told of two entries of a host directory (ending in "/") whose names
  // differ only in case: the one used and the other. Once per pair and
  // process; the door writes a line in its log.
  std::function<void(const std::string& dir, const std::string& used, const std::string& other)> nameClash;
};
PlatformSlots& PlatformUpcalls();

}  // namespace kf
