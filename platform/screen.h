// The local screen: an 80 by 25 cell buffer (character and attribute) with
// its text window and cursor, behaving as a PC text screen. It is the truth;
// the sysop's terminal is drawn from it.
//
// Coordinates are absolute and 1-based (column 1-80, row 1-25). Writing in
// the window's last column moves the cursor to the start of the next row at
// once; a line end or a wrap at the window's last row scrolls the window.
// Rows outside the window keep what was written there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace kf {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

class LocalScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  LocalScreen();

  // The attribute text is written in (the PC's text attribute).
  uint8_t attr = 7;

  Cell& At(int col, int row) { return cells_[row - 1][col - 1]; }
  const Cell& At(int col, int row) const { return cells_[row - 1][col - 1]; }
  // Sets a cell and marks the screen changed.
  void Put(int col, int row, Cell c);

  int CursorX() const { return curX_; }
  int CursorY() const { return curY_; }
  int WinLeft() const { return winLeft_; }
  int WinTop() const { return winTop_; }
  int WinRight() const { return winRight_; }
  int WinBottom() const { return winBottom_; }

  // A window outside the screen or empty is refused. The cursor goes to its
  // top left corner.
  void SetWindow(int left, int top, int right, int bottom);
  // Absolute position; a position outside the window is ignored.
  void GotoXY(int col, int row);
  // Puts the cursor anywhere on the screen (used to restore a saved one).
  void SetCursorRaw(int col, int row);

  // One character with PC semantics: 7 bell, 8 back (stops at the window's
  // left edge), 10 line feed, 13 return; everything else is drawn.
  void WriteChar(uint8_t ch);
  void WriteText(const char* s, size_t n);

  void ClearWindow();           // blanks in attr, cursor to the top left
  void ClearEol();              // from the cursor to the window's right edge
  void InsertLine();            // at the cursor row, within the window
  void DeleteLine();            // at the cursor row, within the window
  void ScrollWindowUp();        // one line

  // Bumped on every change, so that the console knows when to redraw.
  uint64_t Generation() const { return generation_; }

  // Rung for character 7. Silent by default.
  std::function<void()> onBell;

 private:
  void LineFeed();
  std::array<std::array<Cell, kCols>, kRows> cells_{};
  int curX_ = 1, curY_ = 1;
  int winLeft_ = 1, winTop_ = 1, winRight_ = kCols, winBottom_ = kRows;
  uint64_t generation_ = 0;
};

// The screen of the process.
LocalScreen& Screen();

}  // namespace kf
