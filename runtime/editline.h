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

// Edits text in place on both screens; returns the ending code.
char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill);
// The standard-input line reader of the output channel: one line typed by
// either side (at most 126 characters).
std::string ReadInputLine();

}  // namespace kf
