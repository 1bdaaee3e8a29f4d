// Opening the FOSSIL port on the line the environment names, and purging
// its output with the break that MODEM.RA may ask for; settling the
// character set the line speaks (DOOR_CHARSET, DOOR_DEL).
#pragma once

namespace kf {

class CallerLine;

// Opens the line; without one: "Unable to initialize fossil driver!!",
// three bells and exit code 0.
void ComInit();
// Reads DOOR_CHARSET and DOOR_DEL once; a value of neither form is
// logged and the default used.
void ReadCallerCharsetSettings();
// Whether the line should ask for the terminal type when it opens.
bool WantTerminalType();
// Settles the character set of the line just opened (nullptr: no line, a
// local call) and what DEL means. With auto on a telnet line this waits
// for the terminal type, at most 1 second; where no name decides and the
// call record says ANSI or AVATAR, it asks the caller's terminal with the
// cursor-position test, at most 500 ms. Done once a run.
void DecideCallerCharset(CallerLine* line);

// Drops the output not yet sent; sends a break when MODEM.RA says so.
void ComPurgeOutput();

}  // namespace kf
