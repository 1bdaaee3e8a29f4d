// The sysop's local screen as the screen of the local emulation: the cell
// buffer of platform/screen.h with the attributes and insert mode of the
// terminal state.
#include <algorithm>

#include "runtime/emulation.h"

namespace kf {

namespace {

// The cursor as text output uses it (a raw cursor outside the window is
// taken at the window's edge, as the screen's own writing does).
void CursorInWindow(const LocalScreen& s, int* x, int* y) {
  *x = std::clamp(s.CursorX(), s.WinLeft(), s.WinRight());
  *y = std::clamp(s.CursorY(), s.WinTop(), s.WinBottom());
}

}  // namespace

EmulationScreen& LocalEmulation() {
  static LocalEmulationScreen local(Screen(), Terminal());
  return local;
}

void LocalEmulationScreen::InsertLines(int n) {
  for (int i = 0; i < n; ++i) s_.InsertLine();
}

void LocalEmulationScreen::DeleteLines(int n) {
  for (int i = 0; i < n; ++i) s_.DeleteLine();
}

void LocalEmulationScreen::InsertCell() {
  int x, y;
  CursorInWindow(s_, &x, &y);
  for (int c = LocalScreen::kCols; c > x; --c) s_.Put(c, y, s_.At(c - 1, y));
}

void LocalEmulationScreen::DeleteCell(Cell last) {
  int x, y;
  CursorInWindow(s_, &x, &y);
  for (int c = x; c < LocalScreen::kCols; ++c) s_.Put(c, y, s_.At(c + 1, y));
  s_.Put(LocalScreen::kCols, y, last);
}

int LocalEmulationScreen::LastUsableRow() const { return kf::LastUsableRow(); }

// The area becomes the window for a moment: line ends at its bottom row
// scroll it up, lines inserted at its top row scroll it down.
void LocalEmulationScreen::ScrollArea(const Rect& a, bool up, int lines) {
  const int oldL = s_.WinLeft(), oldT = s_.WinTop(), oldR = s_.WinRight(), oldB = s_.WinBottom();
  const int oldX = s_.CursorX(), oldY = s_.CursorY();
  s_.SetWindow(a.left, a.top, a.right, a.bottom);
  if (up) {
    s_.GotoXY(a.left, a.bottom);
    for (int i = 0; i < lines; ++i) {
      s_.WriteChar(13);
      s_.WriteChar(10);
    }
  } else {
    s_.GotoXY(a.left, a.top);
    for (int i = 0; i < lines; ++i) s_.InsertLine();
  }
  s_.SetWindow(oldL, oldT, oldR, oldB);
  s_.SetCursorRaw(oldX, oldY);
}

void LocalEmulationScreen::FillArea(const Rect& a, Cell cell) {
  for (int y = a.top; y <= a.bottom; ++y)
    for (int x = a.left; x <= a.right; ++x) s_.Put(x, y, cell);
}

}  // namespace kf
