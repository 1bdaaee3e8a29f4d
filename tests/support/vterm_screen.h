// An independent terminal for tests: libvterm fed with the bytes a caller
// received, read back as the 80 by 25 text, colours and cursor a VT/ANSI
// terminal would show. It shares no code with the door's own emulation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace kf::test {

// Code page 437 byte -> Unicode code point; 0-31 and 127 stay themselves
// (they are control characters on the line).
char32_t VtCp437ToUnicode(uint8_t b);
// The code page 437 byte of a code point drawn in a cell; '?' when none.
uint8_t VtUnicodeToCp437(char32_t cp);

class VtermScreen {
 public:
  VtermScreen(int cols = 80, int rows = 25);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Bytes as the caller received them (code page 437).
  void Feed(std::string_view cp437);
  // Bytes of a terminal that speaks UTF-8 (the sysop's console).
  void FeedUtf8(std::string_view utf8);

  int Cols() const { return cols_; }
  int Rows() const { return rows_; }

  // Coordinates are 1-based: column 1-80, row 1-25.
  // The row's text as code page 437 bytes (blank cells are spaces).
  std::string RowText(int row) const;
  // The row's text as UTF-8.
  std::string RowUtf8(int row) const;
  char32_t CharAt(int col, int row) const;   // a blank cell gives ' '
  uint8_t Cp437At(int col, int row) const;
  // PC colour numbers: foreground 0-15 (bold counts as bright), background
  // 0-7 (bright backgrounds fold to 0-7). Reverse video is resolved.
  int Foreground(int col, int row) const;
  int Background(int col, int row) const;
  bool Bold(int col, int row) const;
  bool Blink(int col, int row) const;
  // The PC text attribute: foreground | background << 4 | blink << 7.
  uint8_t Attr(int col, int row) const;

  int CursorX() const;  // 1-based
  int CursorY() const;

 private:
  struct Colours {
    int fg, bg;
    bool bold, blink;
  };
  Colours ColoursAt(int col, int row) const;
  VTerm* vt_;
  VTermScreen* screen_;
  int cols_, rows_;
};

}  // namespace kf::test
