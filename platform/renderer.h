// The local screen drawn on the sysop's terminal: ConsoleRenderer shows the
// 80 by 25 cell buffer through ncursesw, each cell at its own position as
// its Unicode glyph in the PC's 16 colours with blink, and sends only what
// changed since the last draw. It also starts, suspends and ends curses on
// the terminal; which terminal that is, and its raw mode, are the console's
// business (platform/console.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/screen.h"

// ncurses' own type, so that this header needs no curses.h.
struct screen;

namespace kf {

class ConsoleRenderer {
 public:
  ConsoleRenderer() = default;
  ConsoleRenderer(const ConsoleRenderer&) = delete;
  ConsoleRenderer& operator=(const ConsoleRenderer&) = delete;

  // Starts curses on the terminal behind out and in, in a UTF-8 locale
  // (wide glyphs need one), with curses' raw input and no scrolling or
  // wrapping of its own. False when the terminal type is not known.
  bool Start(FILE* out, FILE* in);
  // Once the terminal's modes are set: keeps them as the program's (Resume
  // brings them back), chooses the colours and readies a full first draw.
  void Ready();
  // Gives the terminal back to the shell's modes around another program,
  // and takes it back afterwards (the caller then calls Invalidate).
  void Suspend();
  void Resume();
  // Ends curses; the screen last drawn stays on the terminal.
  void Stop();
  bool Started() const { return screen_ != nullptr; }

  // The terminal's size; when it changed, everything is drawn anew.
  void Resized(int rows, int cols);
  // The terminal shows something else now (back from a program): the
  // next Draw sends every cell.
  void Invalidate();
  // Draws what changed on screen since the last Draw and places the
  // cursor there (hidden when it lies outside the terminal); rings the
  // terminal's bell when bell is set.
  void Draw(const LocalScreen& screen, bool bell);

 private:
  void SetUpColours();
  void DrawCell(int col, int row, Cell cell) const;

  screen* screen_ = nullptr;
  bool suspended_ = false;
  bool pairs16_ = false;  // 16 foregrounds in colour pairs; else bold for the bright ones
  // What the terminal shows; ch 0 with attr 0xFF forces a redraw.
  std::array<std::array<Cell, LocalScreen::kCols>, LocalScreen::kRows> shown_{};
  uint64_t drawnGeneration_ = ~uint64_t(0);
  int shownCursorX_ = -1, shownCursorY_ = -1;
  int rows_ = 0, cols_ = 0;
};

}  // namespace kf
