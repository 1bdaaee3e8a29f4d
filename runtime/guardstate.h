// The call guards' state: carrier, the caller's time limit and inactivity.
// The guards themselves (console/guards.h) run in the door only; the
// runtime's initialisation and the runner of external programs set this
// state in every program.
#pragma once

#include <cstdint>
#include <functional>

namespace kf {

// One minute of the 18.2 Hz tick count.
constexpr uint16_t kTicksPerMinute = 1092;

struct GuardState {
  bool running = false;  // StartCallGuards ran: the key poll's slots act
  uint32_t lastTick = 0;
  uint16_t minuteTicks = 0;
  uint16_t idleTicks = 0;
  uint16_t idleMark = 0;
  bool idleCounting = false;
  bool timeFrozen = false;
  bool inCheck = false;  // the minute accounting is running (hooks poll too)
  // An inactivity step (a minute without keys); true ends the call. The
  // guards' own step (DefaultOnIdle) unless a test keeps a door idle longer.
  std::function<bool(uint16_t idleMinutes)> onIdle;
};
GuardState& Guards();

}  // namespace kf
