// Waiting without spinning: every wait sleeps in poll() on the caller's line,
// the sysop's keyboard and the signal pipe until input arrives or the next
// thing is due.
//
// The waits that are not waits for keys (the line taking output, the line
// draining, a lock that another program holds) run the wait guard between
// their sleeps, so that the call's limits still end the call while output
// cannot leave or a file stays locked. A lock is waited for in the kernel,
// where neither the line nor the signal pipe can wake the wait: it sleeps
// until the guard's next due time (WaitGuardDueNs), and a signal cuts it
// short (platform/clock.h, CutLockWaitShort). The door fills the guard with its
// call guards (platform/slots.h); an output deadline bounds what is left of the output when the
// program has to end without the caller's time for it.
#pragma once

#include <cstdint>
#include <functional>

namespace kf {

enum class WaitSource { Line, Console, Count };

// What the waits keep: the descriptors they sleep on and the limits on the
// waits for output (LimitOutputWaits).
struct WaitState {
  int fds[int(WaitSource::Count)] = {-1, -1};
  int64_t outputDeadline = -1;
  int64_t outputStall = -1;
  int64_t outputLimitSet = -1;
  bool outputGivenUp = false;
};
WaitState& Waits();

// The descriptor a source is read from (-1: none).
void SetWaitFd(WaitSource source, int fd);
int GetWaitFd(WaitSource source);

// The sources a wait watches: a bit for each WaitSource.
constexpr unsigned kWaitOnLine = 1u << unsigned(WaitSource::Line);
constexpr unsigned kWaitOnConsole = 1u << unsigned(WaitSource::Console);
constexpr unsigned kWaitOnAll = kWaitOnLine | kWaitOnConsole;

// The one wait of the program for input: sleeps until one of the sources
// (a set of kWaitOn bits; 0: none, a plain wait) is readable, writableFd
// (unless -1) can take output, a signal arrived or timeoutNs passed
// (negative: no limit). Goes through the process clock, so a fake clock
// lets the time pass instead. Returns true when a source became readable
// or writableFd writable.
bool WaitForInput(int64_t timeoutNs, int writableFd = -1, unsigned sources = kWaitOnAll);

// Runs the guard of the waits for output and for locks
// (PlatformSlots::waitGuard, platform/slots.h), when one is filled.
void RunWaitGuard();
// The due time of that guard (PlatformSlots::waitGuardDueNs); negative when
// nothing is due or no guard is filled.
int64_t WaitGuardDueNs();

// Limits on waits for the line's output when the program has to end soon
// (times on the process clock's monotonic time): a wait gives up, and drops
// what the line holds, at deadlineNs, or sooner once stallNs have passed
// (counted from the limit, or from the last byte that left if later)
// without a byte leaving (negative: no such limit). The tighter of two
// limits wins; ClearOutputDeadline lifts them and forgets that output was
// given up.
void LimitOutputWaits(int64_t deadlineNs, int64_t stallNs = -1);
void ClearOutputDeadline();
// Nanoseconds a wait for output may still sleep, given when a byte last
// left the line: timeoutNs, less when a limit comes sooner; 0 once one has
// passed.
int64_t OutputWaitNs(int64_t timeoutNs, int64_t lastProgressNs = -1);
// The line gave output up at a limit (NoteOutputGivenUp), since the
// limits were last lifted.
bool OutputGivenUp();
void NoteOutputGivenUp();

}  // namespace kf
