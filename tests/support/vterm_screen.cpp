// libvterm wrapped as the caller's terminal of the tests.
#include "tests/support/vterm_screen.h"

#include <vterm.h>

namespace kf::test {

namespace {

// Code page 437, bytes 128 to 255.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ANSI colour number -> PC colour number.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Appends cp in one to four bytes, six payload bits in each continuation byte. The full block
// U+2588 becomes E2 96 88.
void PutUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char32_t VtCp437ToUnicode(uint8_t b) { return b < 128 ? char32_t(b) : char32_t(kHigh[b - 128]); }

// Searches the upper half of the table in reverse. A character outside code page 437 comes back as
// '?', which a test cannot tell from a real question mark.
uint8_t VtUnicodeToCp437(char32_t cp) {
  if (cp < 128) return uint8_t(cp);
  for (int i = 0; i < 128; ++i)
    if (char32_t(kHigh[i]) == cp) return uint8_t(128 + i);
  return '?';
}

VtermScreen::VtermScreen(int cols, int rows) : cols_(cols), rows_(rows) {
  // libvterm takes rows before columns. The screen must be reset before it is first used, and it
  // belongs to vt_, so the destructor frees only vt_.
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size() * 2);
  // Bytes below 128 pass unchanged, so escape sequences and control codes still reach the terminal
  // as such. Only the upper half turns into multi-byte UTF-8, which the terminal was set to
  // expect.
  for (char c : cp437) PutUtf8(&utf8, VtCp437ToUnicode(uint8_t(c)));
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

void VtermScreen::FeedUtf8(std::string_view utf8) { vterm_input_write(vt_, utf8.data(), utf8.size()); }

char32_t VtermScreen::CharAt(int col, int row) const {
  VTermScreenCell cell;
  // Callers count from 1, column first; libvterm counts from 0, row first.
  VTermPos pos{row - 1, col - 1};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return ' ';
  // A cell never written holds 0 and is read as a blank. Only the first code point of a cell
  // counts.
  return cell.chars[0] == 0 ? char32_t(' ') : char32_t(cell.chars[0]);
}

uint8_t VtermScreen::Cp437At(int col, int row) const { return VtUnicodeToCp437(CharAt(col, row)); }

// Gives one byte per column with trailing blanks kept, so the length is always cols_.
std::string VtermScreen::RowText(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s.push_back(char(Cp437At(c, row)));
  return s;
}

std::string VtermScreen::RowUtf8(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) PutUtf8(&s, CharAt(c, row));
  return s;
}

// Works out the colours as a PC text screen would show them, starting from light grey on black.
// Bold red on blue (ANSI 1 on 4) maps to 4 on 1, and bold lifts the foreground to 12.
VtermScreen::Colours VtermScreen::ColoursAt(int col, int row) const {
  VTermScreenCell cell;
  VTermPos pos{row - 1, col - 1};
  Colours out{7, 0, false, false};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return out;
  out.bold = cell.attrs.bold;
  out.blink = cell.attrs.blink;
  auto index = [](const VTermColor& c, int dflt) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return dflt;
    // RGB colours and palette entries from 16 up have no PC number and fall back to the default.
    if (!VTERM_COLOR_IS_INDEXED(&c)) return dflt;
    int i = c.indexed.idx;
    if (i < 8) return kAnsiToPc[i];
    if (i < 16) return kAnsiToPc[i - 8] + 8;
    return dflt;
  };
  int fg = index(cell.fg, 7);
  int bg = index(cell.bg, 0);
  // The swap comes before the bold step, so bold brightens the colour finally shown in front.
  // Default colours in reverse and bold give 8 on 7.
  if (cell.attrs.reverse) std::swap(fg, bg);
  if (out.bold && fg < 8) fg += 8;
  out.fg = fg;
  // The background keeps three bits, which leaves bit 7 of the attribute byte in Attr() free for
  // blink.
  out.bg = bg & 7;
  return out;
}

int VtermScreen::Foreground(int col, int row) const { return ColoursAt(col, row).fg; }
int VtermScreen::Background(int col, int row) const { return ColoursAt(col, row).bg; }
bool VtermScreen::Bold(int col, int row) const { return ColoursAt(col, row).bold; }
bool VtermScreen::Blink(int col, int row) const { return ColoursAt(col, row).blink; }

uint8_t VtermScreen::Attr(int col, int row) const {
  Colours c = ColoursAt(col, row);
  // Bold is already part of fg as the value 8. Foreground 12 on background 1 without blink gives
  // 12 + 16 = 28.
  return uint8_t((c.fg & 15) | (c.bg << 4) | (c.blink ? 128 : 0));
}

// Asks libvterm's state layer for the position and turns its count from 0 into the count from 1
// used by CharAt().
int VtermScreen::CursorX() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtermScreen::CursorY() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace kf::test
