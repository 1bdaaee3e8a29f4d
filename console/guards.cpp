// The call guards: carrier, the caller's time limit and inactivity. They run
// inside every key poll, so the door's straight-line flow needs no loop of
// its own to end a call that has lost its caller or its time.
#include "console/guards.h"

#include <algorithm>
#include <cstdlib>

#include "bbsfiles/language.h"
#include "bbsfiles/log.h"
#include "core/exitinfo.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/wait.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/slots.h"

namespace kf {

namespace {

// Ends the program once the minutes left reach 0 or wrap below it.
bool TimeUp(uint16_t minutesLeft) { return minutesLeft == 0 || minutesLeft > 60000; }

// How long the last output of a call (the time-up text, what the exit
// sends) may take to leave: a line that takes nothing for kEndStallNs has a
// caller who stopped reading, and even a line that trickles does not keep
// the node longer than kEndDrainNs.
constexpr int64_t kEndStallNs = 5'000'000'000;
constexpr int64_t kEndDrainNs = 30'000'000'000;

// Guards that fall due this close together (about a second) wait for each
// other while the door sleeps (TicksToNextGuard).
constexpr int64_t kJoinTicks = 18;

// The caller's time is over, counted to the tick: the minutes left are
// covered by the ticks counted since the last minute was taken off.
bool CallTimeSpent() {
  const auto& g = Guards();
  if (g.timeFrozen) return false;
  uint16_t left = ExitInfo().Get(ei::MinutesAllowed);
  return TimeUp(left) || uint32_t(left) * kTicksPerMinute <= g.minuteTicks;
}

// The end at the time limit. When the line did not take the output in the
// time there was, the caller has stopped reading: the line is hung up, and
// the sysop learns why the call ended from the log.
[[noreturn]] void EndAtTimeLimit() {
  if (CallerLine* line = ComOpenLine(); line && !line->Drained()) ComWaitSent();
  if (OutputGivenUp() && !Com().localMode) {
    WriteLog("Time limit reached; the caller's line took no more output. User disconnected.");
    ComSetDTR(false);
  }
  EndProgram(0);
}

void CountMinutes() {
  auto& g = Guards();
  auto& ei = ExitInfo();
  while (g.minuteTicks >= kTicksPerMinute) {
    g.minuteTicks = uint16_t(g.minuteTicks - kTicksPerMinute);
    uint16_t left = uint16_t(ei.Get(ei::MinutesAllowed) - 1);
    ei.Set(ei::MinutesAllowed, left);
    ei.Set(ei::MinutesUsed, int16_t(ei.Get(ei::MinutesUsed) + 1));
    const bool up = TimeUp(left);
    if (up) LimitOutputWaits(GetClock().MonotonicNs() + kEndDrainNs, kEndStallNs);
    DefaultOnMinute(left);
    if (Slots().setStatusPage) Slots().setStatusPage(uint8_t(ei.Get(ei::StatusLineMode) + 10));
    if (up) EndAtTimeLimit();
  }
}

}  // namespace

void GuardWait() {
  auto& g = Guards();
  CheckCall();
  const int64_t now = GetClock().MonotonicNs();
  if (CurrentExit().chainRunning) {
    // No guard ends the exit, but what it sends is bounded as the time-up
    // text is, and by the caller's time.
    LimitOutputWaits(CallTimeSpent() ? now : now + kEndDrainNs, kEndStallNs);
    return;
  }
  // Inside the guards' own writes (a time warning that cannot leave) no
  // minute is counted: the output gives up once the caller's time is over,
  // and the counting goes on to the time-up. The time-up text itself is
  // bounded by the time-up.
  if (g.inCheck && CallTimeSpent() && !TimeUp(ExitInfo().Get(ei::MinutesAllowed))) LimitOutputWaits(now);
}

// How long a wait for a lock may sleep in the kernel before GuardWait has
// something to do: the next minute step, the status line's clock on the
// sysop's console (every second), and a look at the caller's line, whose end
// no descriptor can tell such a wait (every kLineLookNs).
int64_t GuardWaitDueNs() {
  constexpr int64_t kLineLookNs = 250'000'000;
  int64_t ns = -1;
  auto sooner = [&](int64_t t) { ns = ns < 0 ? t : std::min(ns, t); };
  // The tick that completes the step, not the one before it.
  if (const int64_t ticks = TicksToNextGuard(); ticks >= 0) sooner(TicksToNs(ticks + 1));
  if (ConsolePresent()) sooner(1'000'000'000);
  if (!Com().localMode) sooner(kLineLookNs);
  return ns;
}

void CheckCall() {
  auto& g = Guards();
  uint32_t now = TickCount();
  // A count that went back (midnight on the BIOS clock) is not charged.
  if (now > g.lastTick && g.lastTick != 0) {
    uint32_t elapsed = now - g.lastTick;
    if (g.idleCounting) g.idleTicks = uint16_t(g.idleTicks + elapsed);
    if (!g.timeFrozen) g.minuteTicks = uint16_t(g.minuteTicks + elapsed);
  }
  g.lastTick = now;

  // While the exit chain runs the program is already ending: its handlers
  // write and wait, and no guard may cut them short.
  if (CurrentExit().chainRunning) return;

  CheckTerminateSignal();
  // A SIGHUP means the line (or the sysop's terminal) is gone, whatever the
  // call's mode.
  if (HangupSignalled() || (!Com().localMode && !ComCarrier())) {
    WriteLog("Carrier lost.");
    EndProgram(0);
  }

  // The hooks write, and every write polls: a nested CheckCall must not
  // count the next minute before this one is finished.
  if (!g.inCheck) {
    g.inCheck = true;
    try {
      CountMinutes();
    } catch (...) {
      g.inCheck = false;
      throw;
    }
    g.inCheck = false;
  }

  if (Slots().refreshStatusTime) Slots().refreshStatusTime();
}

int64_t TicksToNextGuard() {
  const auto& g = Guards();
  // Both counts stand as of lastTick, the last check.
  const int64_t since = g.lastTick == 0 ? 0 : int64_t(TickCount() - g.lastTick);
  const int64_t minute =
      g.timeFrozen ? -1 : std::max<int64_t>(int64_t(kTicksPerMinute) - g.minuteTicks - since, 0);
  // An inactivity step is due once more than a minute's ticks passed since
  // the last one.
  const int64_t idle =
      g.idleCounting
          ? std::max<int64_t>(int64_t(kTicksPerMinute) + 1 - uint16_t(g.idleTicks - g.idleMark) - since, 0)
          : -1;
  if (minute < 0 || idle < 0) return std::max(minute, idle);
  // Idle since the minute began counting, the step falls a tick or a few
  // after the minute (it needs one tick more, and each step starts from the
  // tick it ran at): one wake-up takes both, at the later one, so that an
  // idle door wakes once a minute. Neither is ever early; the sooner one
  // runs at most kJoinTicks late.
  if (std::abs(minute - idle) <= kJoinTicks) return std::max(minute, idle);
  return std::min(minute, idle);
}

void AdjustTime(int16_t minutes) {
  auto& ei = ExitInfo();
  // One minute at a time, each followed by the guards' check.
  const int step = minutes < 0 ? -1 : 1;
  for (int count = minutes; count != 0; count -= step) {
    ei.Set(ei::MinutesUsed, int16_t(ei.Get(ei::MinutesUsed) - step));
    ei.Set(ei::MinutesAllowed, uint16_t(ei.Get(ei::MinutesAllowed) + step));
    CheckCall();
  }
}

void IdleCheck(bool keyQueued) {
  auto& g = Guards();
  if (keyQueued) {
    g.idleTicks = 0;
    g.idleMark = 0;
  }
  if (uint16_t(g.idleTicks - g.idleMark) <= kTicksPerMinute) return;
  g.idleMark = g.idleTicks;
  if (CurrentExit().chainRunning) return;
  bool end = g.onIdle ? g.onIdle(uint16_t(g.idleTicks / kTicksPerMinute)) : false;
  if (!end) return;
  WriteLog("Keyboard inactivity timeout. User disconnected.");
  if (!Com().localMode) ComSetDTR(false);
  EndProgram(0);
}

void DefaultOnMinute(uint16_t minutesLeft) {
  if (minutesLeft >= 1 && minutesLeft <= 3) {
    WriteLn(GetText(65) + " " + LongToStr(minutesLeft) + " " + GetText(40) + "!\a");
  } else if (minutesLeft == 0) {
    Write("\r\n");
    WriteLn(GetText(64));
    if (!Com().localMode) ComWaitSent();
  }
}

bool DefaultOnIdle(uint16_t idleMinutes) {
  if (idleMinutes == 3) {
    Write("\r\n");
    WriteLn(GetText(67) + "\a");
    return false;
  }
  if (idleMinutes == 4) {
    Write("\r\n");
    WriteLn(GetText(66) + "\a");
    if (!Com().localMode) ComWaitSent();
    return true;
  }
  return false;
}

void StartCallGuards() {
  auto& g = Guards();
  g.idleCounting = true;
  g.timeFrozen = false;
  g.running = true;
  CheckCall();
  g.onIdle = DefaultOnIdle;
}

}  // namespace kf
