// The cursor move of both screens, in the caller's mode: below the output
// channel, so that the channel's centring and the terminal's MoveCursor
// (runtime/terminal.h) share it.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

// Moves the local cursor to column, row (from 1; kept off the status page's
// rows) and sends an ANSI or AVATAR caller the move with the fewest bytes.
// A plain-text caller's cursor moves only by text (line ends, blanks,
// backspaces): that text is returned, for the caller of this to write
// through the output channel; else the result is empty. Before the door
// has started only the local cursor moves.
std::string MoveCursorSending(uint8_t column, uint8_t row);

}  // namespace kf
