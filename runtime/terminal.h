// Terminal output: colour, cursor and clear operations that act on the local
// screen and send the caller the sequence of the caller's mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kf {

struct TerminalState {
  bool ansiMode = true;      // AnsiMode
  bool avatarMode = false;   // AvatarMode
  uint8_t remoteAttr = 7;    // RemoteAttr
  bool avatarInsert = false; // AvatarInsert
  bool showingNodeMessage = false;  // ShowNodeMessage is running
};
TerminalState& Terminal();

// LocalAttr is the local screen's text attribute.
uint8_t LocalAttr();
void SetLocalAttr(uint8_t a);

extern const uint8_t ColourMap[8];

// LocalAttr with a new foreground (above 15: the low four bits and blink)
// or background; the caller is told nothing.
void SetLocalForeground(uint8_t colour);
void SetLocalBackground(uint8_t colour);

void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void LowIntensity();
void HighIntensity();
void SyncColour();
void MoveCursor(uint8_t column, uint8_t row);
void ClearScreen();
void ClearEol();
void RepeatChar(char ch, uint8_t count);
// The last usable row: 25 without a status page, else 23.
int LastUsableRow();

// The 8-byte header and the cells of a rectangle of the local screen.
struct SavedScreen {
  uint8_t left, top, cursorX, cursorY, width, height, remoteAttr, statusLineMode;
  std::vector<uint8_t> cells;  // two bytes a cell, row by row
};
std::unique_ptr<SavedScreen> SaveScreen(uint8_t left, uint8_t top, uint8_t width, uint8_t height);
void RestoreScreen(std::unique_ptr<SavedScreen> saved);

void ShowNodeMessage();

}  // namespace kf
