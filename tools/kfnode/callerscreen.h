// The caller's screen as a BBS caller's terminal shows it: libvterm, an
// emulator that shares no code with the door, fed with the bytes the door
// sent (code page 437), read back as 80 by 25 cells of a character and a
// PC colour, and those cells drawn again as a PNG picture (libansilove, the
// PC's VGA font) or listed as text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace kfnode {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';    // code page 437
  uint8_t fg = 7;      // PC colour 0-15 (bold counts as bright)
  uint8_t bg = 0;      // PC colour 0-7
  bool blink = false;  // SGR 5: attribute bit 7
  bool operator==(const Cell&) const = default;
};

struct ScreenCells {
  std::array<Cell, kScreenCols * kScreenRows> cells;
  // col 1-80, row 1-25.
  Cell& At(int col, int row) { return cells[size_t((row - 1) * kScreenCols + col - 1)]; }
  const Cell& At(int col, int row) const { return cells[size_t((row - 1) * kScreenCols + col - 1)]; }
};

class CallerTerminal {
 public:
  CallerTerminal();
  ~CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // Bytes as the caller's line carried them. A sequence may be split over
  // any number of calls.
  void Feed(std::string_view cp437);
  ScreenCells Cells() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// The cells as ANSI for libansilove: every cell written in row order, 80 to
// a row without line ends (it wraps at column 80), each change of colour as
// one SGR sequence. Rendered it is exactly 80 by 25 cells.
std::string CellsAsAnsi(const ScreenCells& s);

// Draws the cells into a PNG at path: code page 437 in the 8 by 16 VGA font,
// 640 by 400 pixels, blinking cells in their visible phase (no iCE colours).
// Written beside path and renamed over it. Returns "" or what went wrong.
std::string WritePicture(const ScreenCells& s, const std::string& path);

// The cells as text for a terminal (UTF-8): a column ruler, then the 25
// rows, each after its number, trailing blanks left out.
std::string CellsAsListing(const ScreenCells& s);

}  // namespace kfnode
