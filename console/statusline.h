// The sysop's status line on rows 24 and 25 of the local screen.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

// 1-10 show a page unless on show; 11-20 a forced redraw of page - 10.
void SetStatusPage(uint8_t page);
void RefreshStatusTime();

// Two lines about the running door, filled by the door program.
struct DoorInfo {
  std::string line1;
  std::string line2;
};
DoorInfo& DoorInfoLines();

}  // namespace kf
