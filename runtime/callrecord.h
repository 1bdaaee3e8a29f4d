// The call record as the door's start-up and exit handle it: read from
// EXITINFO.BBS and written back, with what the caller and sysop are told
// when the file cannot be opened.
#pragma once

namespace kf {

// Fills the call record from EXITINFO.BBS; may end the program.
void ReadExitInfo();
// Writes the call record back; may end the program at once.
void WriteExitInfo();
// Sets the caller's ANSI and AVATAR modes from the call record's user
// attributes.
void TerminalModesFromExitInfo();

}  // namespace kf
