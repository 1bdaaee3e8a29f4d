// The one-line field editor and the standard-input line reader: keys typed
// by either side edited into a text shown on both screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/fieldmodel.h"

namespace kf {

// Edits text in place on both screens until a code in ending comes up, and
// returns it: one of editend, or the key itself (Enter, Esc, ...). What a
// key does is the FieldModel's; this shows each step as it happens.
char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill);
// A field as EditLine opens it at the cursor, without waiting: its text (cut
// to max), fills for the rest of its length, the cursor after the text.
void ShowFieldOpened(std::string_view text, uint8_t max, char fill);
// The standard-input line reader of the output channel: one line typed by
// either side (at most 126 characters).
std::string ReadInputLine();

}  // namespace kf
