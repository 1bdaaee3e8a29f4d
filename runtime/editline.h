// The one-line field editor and the standard-input line reader: keys typed
// by either side edited into a text shown on both screens.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view chars);
CharSet CharRange(uint8_t from, uint8_t to);

// How EditLine ended, besides the key that ended it. The codes are the
// characters ^A to ^F, so that an ending set holds them as those characters;
// a ^A that reaches the editor as a key (typed on the local keyboard) ends
// a field whose ending set holds kUp in the same way.
namespace editend {
constexpr char kUp = 1;           // cursor up
constexpr char kDown = 2;         // cursor down
constexpr char kBackTab = 3;      // Shift-Tab
constexpr char kLeftAtStart = 4;  // Left with the cursor at the start
constexpr char kRightAtEnd = 5;   // Right with the cursor at the end of the text
constexpr char kFieldFull = 6;    // the last position was filled
}  // namespace editend

// Edits text in place on both screens until a code in ending comes up, and
// returns it: one of editend, or the key itself (Enter, Esc, ...).
char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill);
// The standard-input line reader of the output channel: one line typed by
// either side (at most 126 characters).
std::string ReadInputLine();

}  // namespace kf
