// Waiting without spinning: every wait sleeps in poll() on the caller's line,
// the sysop's keyboard and the signal pipe until input arrives or the next
// thing is due.
#pragma once

#include <cstdint>

namespace kf {

enum class WaitSource { Line, Console, Count };

// The descriptor a source is read from (-1: none).
void SetWaitFd(WaitSource source, int fd);
int GetWaitFd(WaitSource source);

// Sleeps until a source is readable, a signal arrived or timeoutNs passed
// (negative: no limit). Goes through the process clock, so a fake clock
// lets the time pass instead. Returns true when a source became readable.
bool WaitForInput(int64_t timeoutNs);

}  // namespace kf
