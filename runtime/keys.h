// Key input from both sides merged into one stream of PC keys, and the
// one-line field editor.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

struct KeysState {
  std::string localKeys;         // LocalKeys
  std::string remoteKeys;        // RemoteKeys
  bool remotePairPending = false;
  bool lastKeyLocal = false;     // LastKeyLocal
  bool sysopKeysEnabled = true;  // SysopKeysEnabled
};
KeysState& Keys();

using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view chars);
CharSet CharRange(uint8_t from, uint8_t to);

bool KeyWaiting();
char GetKey();
char WaitForKeyIn(std::string_view keys);
void FlushKeys();
void PollDelay(uint16_t ms);
// Edits text in place on both screens; returns the ending code.
char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill);
// The standard-input line reader of the output channel: one line typed by
// either side (at most 126 characters).
std::string ReadInputLine();

}  // namespace kf
