// The sysop's console: the local screen drawn on the sysop's terminal
// (platform/renderer.h), and the terminal's keys decoded into PC keys
// (platform/keydecoder.h).
//
// The terminal is /dev/tty unless that is the caller's line; DOOR_CONSOLE
// names another one, DOOR_CONSOLE=none runs without. Without a terminal the
// screen lives in memory only and no local keys arrive.
#pragma once

#include <cstdint>

namespace kf {

// Opens the sysop's terminal once (later calls do nothing). False when the
// program runs without one. lineFd is the caller's line descriptor when it
// is known (the terminal is never the caller's line).
bool ConsoleOpen(int lineFd = -1);
bool ConsolePresent();
// Told by the line when the caller's line is open: when it is the same
// terminal as the console, the console steps aside (headless).
void ConsoleLineOpened(int lineFd);
// Draws what changed on the local screen since the last call.
void ConsoleRefresh();
// A PC key is waiting (reads what the terminal has sent, without blocking).
bool ConsoleKeyAvailable();
// The next PC key: a character, or 0 and then the scan code on the next
// call. Returns -1 when none is waiting.
int ConsoleReadKey();
// Around an external program: the terminal goes back to its normal state
// and is taken back and redrawn afterwards.
void ConsoleSuspend();
void ConsoleResume();
// Gives the terminal back at the end of the program.
void ConsoleClose();
// The descriptor of the terminal (-1 without one), for the program
// runner's standard input and output.
int ConsoleFd();
// When a key begun on the terminal (a lone Esc, a sequence cut short) is
// due to be decided, on the process clock's monotonic nanoseconds; -1 when
// nothing is pending. A wait sleeps no longer than that.
int64_t ConsoleNextDueNs();

}  // namespace kf
