// The sysop's status line on rows 24 and 25 of the local screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kf {

// 1-10 show a page unless on show; 11-20 a forced redraw of page - 10.
void SetStatusPage(uint8_t page);
void RefreshStatusTime();

// Two lines about the running door, filled by the door program. They are
// shown on page 8.
struct DoorInfo {
  std::string line1;
  std::string line2;
};
DoorInfo& DoorInfoLines();

// What the live fields last showed.
struct StatusLineState {
  uint16_t shownMinutes = 0;  // minutes left last shown on page 1
  bool shownChat = false;     // chat request last shown on page 1
  uint32_t clockTick = 0;     // tick count of the last clock of page 4
};
StatusLineState& StatusLine();

// The two lines of a page (1-10), each at most 80 characters, unpadded.
struct StatusLines {
  std::string line1;
  std::string line2;
};
StatusLines BuildStatusPage(uint8_t page);
// The status colour of CONFIG.RA.
uint8_t StatusColour();
// Writes s into the cells from column col of row row (both from 1) in attr;
// the screen's own attribute and cursor stay as they were.
void WriteStatusCells(int col, int row, std::string_view s, uint8_t attr);
// The caller's age from a MM-DD-YY birth date (0 when it cannot be told).
int CallerAge(const std::string& dateOfBirth, const WallTime& today);

}  // namespace kf
