// Showing the BBS's text files to the caller, with paging and stop keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

// Displays nested through the display code of text files go no deeper than
// this; a display asked for beyond it shows nothing (result 1).
constexpr int kMaxDisplayDepth = 8;

struct DisplayState {
  bool displayActive = false;  // DisplayActive: a display is in progress
  bool displayPaging = false;  // DisplayPaging: the paging of that display
  int depth = 0;               // displays in progress, the top level included
};
DisplayState& Display();

// The stop keys and paging of a display started by the display code outside
// any display.
inline constexpr std::string_view kDefaultStopKeys = "sS";
constexpr bool kDefaultPaging = true;

uint8_t DisplayFile(std::string_view name, std::string_view keys, bool paging);
void SetStopKeys(std::string_view keys);
bool StopKeyPressed();
char TakeStopKey();

}  // namespace kf
