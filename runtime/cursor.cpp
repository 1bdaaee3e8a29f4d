// The cursor move of both screens in the caller's mode.
#include "runtime/cursor.h"

#include <algorithm>
#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/screen.h"
#include "runtime/com.h"
#include "runtime/modes.h"

namespace kf {

namespace {

constexpr char kEsc = 27;
constexpr char kAvt = 22;  // ^V

std::string Num(int n) { return std::to_string(n); }

// The ANSI move with the fewest bytes; the earlier form wins a tie.
std::string ShortestAnsiMove(int fromX, int fromY, int col, int row) {
  std::string best = std::string(1, kEsc) + "[" + Num(row) + ";" + Num(col) + "H";
  auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  const std::string csi = std::string(1, kEsc) + "[";
  if (col == 1) consider(csi + Num(row) + "H");
  if (row == 1) consider(csi + ";" + Num(col) + "H");
  if (col == 1 && row == 1) consider(csi + "H");
  if (col == fromX) {
    if (row < fromY) consider(csi + Num(fromY - row) + "A");
    if (row > fromY) consider(csi + Num(row - fromY) + "B");
  }
  if (row == fromY) {
    if (col < fromX) consider(csi + Num(fromX - col) + "D");
    if (col > fromX) consider(csi + Num(col - fromX) + "C");
  }
  return best;
}

}  // namespace

std::string MoveCursorSending(uint8_t column, uint8_t row) {
  LocalScreen& scr = Screen();
  if (!Frame().doorStarted) {
    scr.GotoXY(column, row);
    return {};
  }
  if (column > 80) column = 80;
  if (row > 25) row = 25;
  // A status page holds rows 24 and 25.
  if (ExitInfo().Get(ei::StatusLineMode) < 10 && row > 23) row = 23;
  const int x = scr.CursorX(), y = scr.CursorY();
  if (x == column && y == row) return {};
  TerminalState& t = Terminal();
  if (t.avatarMode) {
    t.avatarInsert = false;
    std::string s;
    if (column == x && row == y + 1)
      s = {kAvt, 4};
    else if (column == x && row == y - 1)
      s = {kAvt, 3};
    else if (row == y && column == x + 1)
      s = {kAvt, 6};
    else if (row == y && column == x - 1)
      s = {kAvt, 5};
    else
      s = {kAvt, 8, char(row), char(column)};
    ComSendString(s);
    scr.GotoXY(column, row);
  } else if (t.ansiMode) {
    ComSendString(ShortestAnsiMove(x, y, column, row));
    scr.GotoXY(column, row);
  } else {
    // Plain text can only go down, right and back; the text written is
    // reckoned from the cursor, so a dropped or scrolled write can never
    // make this loop.
    std::string s;
    int cx = x;
    if (y < row) {
      for (int i = y; i < row; ++i) s += "\r\n";
      cx = scr.WinLeft();
    }
    if (cx < column) s.append(size_t(column - cx), ' ');
    if (cx > column) s.append(size_t(cx - std::max<int>(column, scr.WinLeft())), '\b');
    return s;
  }
  return {};
}

}  // namespace kf
