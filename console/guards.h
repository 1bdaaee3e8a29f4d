// The call guards: carrier, the caller's time limit and inactivity. The key
// poll of the runtime and the waits of the platform run them through their
// slots, which the door's wiring fills (doorstart/wiring.h); they act once
// StartCallGuards has run.
#pragma once

#include <cstdint>

#include "runtime/guardstate.h"

namespace kf {

void CheckCall();
// Ticks from now until CheckCall or IdleCheck next has something to do; -1
// when nothing is due (time frozen, no inactivity counted).
int64_t TicksToNextGuard();
void AdjustTime(int16_t minutes);
// The idle check run by the key poll after it read the keys.
void IdleCheck(bool keyQueued);
void DefaultOnMinute(uint16_t minutesLeft);
bool DefaultOnIdle(uint16_t idleMinutes);
// What the waits for output and for locks run between their sleeps, and
// when they must run it next (platform/slots.h).
void GuardWait();
int64_t GuardWaitDueNs();
// Starts the guards (door start-up): idle counting on, time not frozen,
// the clock started, the default inactivity step.
void StartCallGuards();

}  // namespace kf
