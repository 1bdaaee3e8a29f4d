// ConsoleRenderer: the local screen on the sysop's terminal through
// ncursesw. Only cells that differ from what the terminal shows are drawn,
// and curses sends only the difference of those.
#include "platform/renderer.h"

#include <curses.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"

namespace kf {

namespace {

// PC colour numbers to curses colour numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The curses attributes and colour pair of a PC text attribute. With 16
// colours in pairs (pairs16) every foreground has its own pairs; else the
// bright ones are bold, and pair 0 is light grey on black.
void CellLook(uint8_t attr, bool pairs16, attr_t* attrs, short* pair) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  *attrs = A_NORMAL;
  if (attr & 0x80) *attrs |= A_BLINK;
  if (!has_colors()) {
    if (bg != 0) *attrs |= A_REVERSE;
    if (fg & 8) *attrs |= A_BOLD;
    *pair = 0;
    return;
  }
  if (pairs16) {
    *pair = short(1 + fg * 8 + bg);
    return;
  }
  if (fg & 8) *attrs |= A_BOLD;
  int idx = (fg & 7) * 8 + bg;
  *pair = short(idx == 56 ? 0 : idx < 56 ? idx + 1 : idx);
  if (*pair >= COLOR_PAIRS) *pair = 0;
}

}  // namespace

bool ConsoleRenderer::Start(FILE* out, FILE* in) {
  // ncursesw draws wide characters only in a UTF-8 locale.
  setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (!cs || strcmp(cs, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
  screen_ = newterm(nullptr, out, in);
  if (!screen_) return false;
  suspended_ = false;
  set_term(screen_);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  return true;
}

void ConsoleRenderer::Ready() {
  def_prog_mode();  // reset_prog_mode brings these settings back
  SetUpColours();
  rows_ = LINES;
  cols_ = COLS;
  Invalidate();
}

void ConsoleRenderer::Suspend() {
  if (!screen_ || suspended_) return;
  endwin();
  suspended_ = true;
}

void ConsoleRenderer::Resume() {
  if (!screen_ || !suspended_) return;
  suspended_ = false;
  reset_prog_mode();
}

void ConsoleRenderer::Stop() {
  if (!screen_) return;
  if (!suspended_) endwin();
  delscreen(screen_);
  screen_ = nullptr;
  suspended_ = false;
}

void ConsoleRenderer::SetUpColours() {
  if (!has_colors()) return;
  start_color();
  pairs16_ = COLORS >= 16 && COLOR_PAIRS > 128;
  if (pairs16_) {
    for (int fg = 0; fg < 16; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        init_pair(short(1 + fg * 8 + bg), short(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
  } else {
    // Pair 0 is light grey on black; the 63 others fit 64 pairs.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int fg = 0; fg < 8; ++fg)
      for (int bg = 0; bg < 8; ++bg) {
        int idx = fg * 8 + bg;
        if (idx == 7 * 8) continue;
        short pair = short(idx < 56 ? idx + 1 : idx);
        if (pair < COLOR_PAIRS) init_pair(pair, kCursesColour[fg], kCursesColour[bg]);
      }
  }
}

void ConsoleRenderer::Invalidate() {
  for (auto& row : shown_)
    for (auto& cell : row) cell = Cell{0, 0xFF};
  drawnGeneration_ = ~uint64_t(0);
  shownCursorX_ = shownCursorY_ = -1;
  clearok(curscr, TRUE);
}

void ConsoleRenderer::Resized(int rows, int cols) {
  if (rows == rows_ && cols == cols_) return;
  rows_ = rows;
  cols_ = cols;
  resizeterm(rows_, cols_);
  Invalidate();
}

void ConsoleRenderer::DrawCell(int col, int row, Cell cell) const {
  // row and col 0-based
  attr_t attrs;
  short pair;
  CellLook(cell.attr, pairs16_, &attrs, &pair);
  wchar_t glyph[2] = {wchar_t(Cp437ToUnicode(cell.ch)), 0};
  if (wcwidth(glyph[0]) != 1) glyph[0] = L'?';
  cchar_t cc;
  setcchar(&cc, glyph, attrs, pair, nullptr);
  mvadd_wch(row, col, &cc);  // the bottom right corner reports ERR; it is drawn
}

void ConsoleRenderer::Draw(const LocalScreen& scr, bool bell) {
  if (!screen_ || suspended_) return;
  bool changed = false;
  if (scr.Generation() != drawnGeneration_) {
    int rows = std::min(rows_, LocalScreen::kRows);
    int cols = std::min(cols_, LocalScreen::kCols);
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col) {
        Cell cell = scr.At(col + 1, r + 1);
        if (cell == shown_[size_t(r)][size_t(col)]) continue;
        DrawCell(col, r, cell);
        shown_[size_t(r)][size_t(col)] = cell;
        changed = true;
      }
    drawnGeneration_ = scr.Generation();
  }
  int cx = scr.CursorX() - 1, cy = scr.CursorY() - 1;
  if (changed || cx != shownCursorX_ || cy != shownCursorY_) {
    bool inside = cx < cols_ && cy < rows_;
    curs_set(inside ? 1 : 0);
    if (inside) move(cy, cx);
    shownCursorX_ = cx;
    shownCursorY_ = cy;
    changed = true;
  }
  if (bell) beep();
  if (changed) refresh();
}

}  // namespace kf
