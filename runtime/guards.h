// The call guards: carrier, the caller's time limit and inactivity.
#pragma once

#include <cstdint>
#include <functional>

namespace kf {

// One minute of the 18.2 Hz tick count.
constexpr uint16_t kTicksPerMinute = 1092;

struct GuardState {
  uint32_t lastTick = 0;
  uint16_t minuteTicks = 0;
  uint16_t idleTicks = 0;
  uint16_t idleMark = 0;
  bool idleCounting = false;
  bool timeFrozen = false;
  bool inCheck = false;  // the minute accounting is running (hooks poll too)
  std::function<void(uint16_t minutesLeft)> onMinute;  // OnMinute
  std::function<bool(uint16_t idleMinutes)> onIdle;    // OnIdle
};
GuardState& Guards();

void CheckCall();
// Ticks from now until CheckCall or IdleCheck next has something to do; -1
// when nothing is due (time frozen, no inactivity counted).
int64_t TicksToNextGuard();
void AdjustTime(int16_t minutes);
// The idle check run by the key poll after it read the keys.
void IdleCheck(bool keyQueued);
void DefaultOnMinute(uint16_t minutesLeft);
bool DefaultOnIdle(uint16_t idleMinutes);
// Starts the guards (door start-up): idle counting on, time not frozen,
// the slots of the key poll filled, the clock started, default hooks.
void StartCallGuards();

}  // namespace kf
