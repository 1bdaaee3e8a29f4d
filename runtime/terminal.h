// Terminal output: colour, cursor and clear operations that act on the local
// screen and send the caller the sequence of the caller's mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/modes.h"

namespace kf {

void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void LowIntensity();
void HighIntensity();
void MoveCursor(uint8_t column, uint8_t row);
// Clears both screens; once the door has started they are left in cyan
// on black (kClearedAttr).
void ClearScreen();
constexpr uint8_t kClearedAttr = 3;
void ClearEol();
void RepeatChar(char ch, uint8_t count);

// The 8-byte header and the cells of a rectangle of the local screen.
struct SavedScreen {
  uint8_t left, top, cursorX, cursorY, width, height, remoteAttr, statusLineMode;
  std::vector<uint8_t> cells;  // two bytes a cell, row by row
};
std::unique_ptr<SavedScreen> SaveScreen(uint8_t left, uint8_t top, uint8_t width, uint8_t height);
void RestoreScreen(std::unique_ptr<SavedScreen> saved);

// Writes s straight into the local screen at column x (0-79), row y (0-24)
// in LocalAttr; the cursor does not move, nothing goes to the caller. A row
// above 24 is run-time error 255.
void WriteDirect(int x, int y, std::string_view s);

}  // namespace kf
