/*
 * Text enters through WriteText, which hands it byte by byte to WriteChar; that stores cells,
 * moves the cursor and scrolls through LineFeed. The window and cursor setters ignore positions
 * out of range, so the editing loops can index cells_ without checks of their own. Changes made
 * here raise generation_, which tells a drawer that its picture is stale.
 */
#include "platform/screen.h"

namespace kf {

LocalScreen::LocalScreen() {
  for (auto& row : cells_)
    for (auto& c : row) c = Cell{' ', 7};
}

LocalScreen& Screen() {
  static LocalScreen screen;
  return screen;
}

void LocalScreen::Put(int col, int row, Cell c) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  cells_[row - 1][col - 1] = c;
  ++generation_;
}

void LocalScreen::SetWindow(int left, int top, int right, int bottom) {
  // Checked before anything is stored, so a refused call leaves the old window and cursor whole.
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom) return;
  winLeft_ = left;
  winTop_ = top;
  winRight_ = right;
  winBottom_ = bottom;
  curX_ = left;
  curY_ = top;
  ++generation_;
}

void LocalScreen::GotoXY(int col, int row) {
  if (col < winLeft_ || col > winRight_ || row < winTop_ || row > winBottom_) return;
  curX_ = col;
  curY_ = row;
  ++generation_;
}

void LocalScreen::SetCursorRaw(int col, int row) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  curX_ = col;
  curY_ = row;
  ++generation_;
}

void LocalScreen::ScrollWindowUp() {
  // Runs from the top down, so that each row is read before it is overwritten; cells_[r] is row r
  // + 1.
  for (int r = winTop_; r < winBottom_; ++r)
    for (int c = winLeft_; c <= winRight_; ++c) cells_[r - 1][c - 1] = cells_[r][c - 1];
  for (int c = winLeft_; c <= winRight_; ++c) cells_[winBottom_ - 1][c - 1] = Cell{' ', attr};
  ++generation_;
}

// A plain step down leaves generation_ to WriteChar; a scroll raises it as well.
void LocalScreen::LineFeed() {
  if (curY_ >= winBottom_)
    ScrollWindowUp();
  else
    ++curY_;
}

void LocalScreen::WriteChar(uint8_t ch) {
  // The cursor may stand outside the window after a raw move; text then
  // goes on from the window's edge.
  if (curX_ < winLeft_) curX_ = winLeft_;
  if (curX_ > winRight_) curX_ = winRight_;
  if (curY_ < winTop_) curY_ = winTop_;
  if (curY_ > winBottom_) curY_ = winBottom_;
  switch (ch) {
    case 7:
      if (onBell) onBell();
      return;
    case 8:
      if (curX_ > winLeft_) --curX_;
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      curX_ = winLeft_;
      break;
    default:
      cells_[curY_ - 1][curX_ - 1] = Cell{ch, attr};
      // In the full window, a character written at column 80 of row 25 scrolls up to row 24 at
      // once, and the cursor stands at column 1 of row 25.
      if (curX_ >= winRight_) {
        curX_ = winLeft_;
        LineFeed();
      } else {
        ++curX_;
      }
      break;
  }
  ++generation_;
}

void LocalScreen::WriteText(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) WriteChar(uint8_t(s[i]));
}

void LocalScreen::ClearWindow() {
  for (int r = winTop_; r <= winBottom_; ++r)
    for (int c = winLeft_; c <= winRight_; ++c) cells_[r - 1][c - 1] = Cell{' ', attr};
  curX_ = winLeft_;
  curY_ = winTop_;
  ++generation_;
}

void LocalScreen::ClearEol() {
  if (curY_ < winTop_ || curY_ > winBottom_) return;
  for (int c = curX_; c <= winRight_; ++c) cells_[curY_ - 1][c - 1] = Cell{' ', attr};
  ++generation_;
}

void LocalScreen::InsertLine() {
  if (curY_ < winTop_ || curY_ > winBottom_) return;
  // Runs from the bottom up: with the cursor on row 3 and the bottom at 5, row 4 goes to 5, then 3
  // to 4.
  for (int r = winBottom_; r > curY_; --r)
    for (int c = winLeft_; c <= winRight_; ++c) cells_[r - 1][c - 1] = cells_[r - 2][c - 1];
  for (int c = winLeft_; c <= winRight_; ++c) cells_[curY_ - 1][c - 1] = Cell{' ', attr};
  ++generation_;
}

void LocalScreen::DeleteLine() {
  if (curY_ < winTop_ || curY_ > winBottom_) return;
  // On the window's last row nothing moves up, and the row is only blanked.
  for (int r = curY_; r < winBottom_; ++r)
    for (int c = winLeft_; c <= winRight_; ++c) cells_[r - 1][c - 1] = cells_[r][c - 1];
  for (int c = winLeft_; c <= winRight_; ++c) cells_[winBottom_ - 1][c - 1] = Cell{' ', attr};
  ++generation_;
}

}  // namespace kf
