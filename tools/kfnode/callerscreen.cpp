/*
 * Turns the bytes a door sent into a picture or a listing of the caller's screen. CallerTerminal
 * converts them to UTF-8 and feeds them to a libvterm terminal it owns; Cells then takes a
 * snapshot in PC characters and colours. The snapshot does not depend on the terminal any more,
 * and the remaining functions work on it alone: WritePicture renders it through CellsAsAnsi and
 * libansilove, CellsAsListing gives plain text. Colours cross between ANSI and PC numbering in
 * both directions, by the same table.
 */
#include "tools/kfnode/callerscreen.h"

#include <ansilove.h>
#include <sys/mman.h>
#include <vterm.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/cp437.h"

namespace kfnode {

namespace {

// ANSI colour number -> PC colour number, and back (the same table).
constexpr uint8_t kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The default colours, RGB colours and palette entries from 16 up have no PC number here and
// become dflt. The bright half repeats the table 8 higher: ANSI 9 gives kAnsiPc[1] + 8 = 12.
uint8_t PcColour(const VTermColor& c, uint8_t dflt) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c) || !VTERM_COLOR_IS_INDEXED(&c)) return dflt;
  const uint8_t i = c.indexed.idx;
  if (i < 8) return kAnsiPc[i];
  if (i < 16) return uint8_t(kAnsiPc[i - 8] + 8);
  return dflt;
}

}  // namespace

CallerTerminal::CallerTerminal() {
  vt_ = vterm_new(kScreenRows, kScreenCols);
  // Must match Feed, which converts the glyphs to UTF-8 before it writes them.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

CallerTerminal::~CallerTerminal() { vterm_free(vt_); }

void CallerTerminal::Feed(std::string_view cp437) {
  // Control bytes stay controls; every other byte is the glyph a PC draws.
  const std::string utf8 = kf::Cp437ToUtf8(cp437, false);
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

ScreenCells CallerTerminal::Cells() const {
  ScreenCells s;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      VTermScreenCell c;
      Cell& out = s.At(col, row);
      // libvterm counts rows and columns from 0, ScreenCells from 1. A cell that cannot be read
      // keeps Cell's defaults, a grey blank on black.
      if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c)) continue;
      if (c.chars[0] != 0) {
        int b = kf::UnicodeToCp437(char32_t(c.chars[0]));
        out.ch = b < 0 ? uint8_t('?') : uint8_t(b);
      }
      uint8_t fg = PcColour(c.fg, 7), bg = PcColour(c.bg, 0);
      // The swap comes before bold so that bold brightens the colour finally drawn as foreground:
      // reversed default colours give 0 on 7, and with bold 8 on 7.
      if (c.attrs.reverse) std::swap(fg, bg);
      if (c.attrs.bold && fg < 8) fg = uint8_t(fg + 8);
      out.fg = fg;
      out.bg = uint8_t(bg & 7);
      out.blink = c.attrs.blink;
    }
  }
  return s;
}

std::string CellsAsAnsi(const ScreenCells& s) {
  std::string out;
  out.reserve(s.cells.size() * 2);
  bool first = true;
  Cell pen;
  for (const Cell& c : s.cells) {
    if (first || c.fg != pen.fg || c.bg != pen.bg || c.blink != pen.blink) {
      // libansilove: 0 resets to grey on black, 1 brightens the foreground,
      // 5 marks blink (a bright background only with iCE colours).
      out += "\x1b[0";
      if (c.fg >= 8) out += ";1";
      if (c.blink) out += ";5";
      // Foreground 12 on background 0 becomes ESC[0;1;31;40m: the bright bit went into the 1, and
      // kAnsiPc[4] is 1.
      out += ";3" + std::to_string(kAnsiPc[c.fg & 7]) + ";4" + std::to_string(kAnsiPc[c.bg & 7]) + "m";
      pen = c;
      first = false;
    }
    // The cells hold no control characters (the terminal carried them
    // out); the few that libansilove would read as such are shown as blanks.
    const uint8_t ch = c.ch;
    out.push_back(ch == '\n' || ch == '\r' || ch == '\t' || ch == 0x1A || ch == 0x1B ? ' ' : char(ch));
  }
  return out;
}

std::string WritePicture(const ScreenCells& s, const std::string& path) {
  std::string ansi = CellsAsAnsi(s);
  ansilove_ctx ctx;
  ansilove_options options;
  ansilove_init(&ctx, &options);
  ctx.buffer = reinterpret_cast<uint8_t*>(ansi.data());
  ctx.length = ansi.size();
  options.font = ANSILOVE_FONT_CP437;
  options.bits = 8;
  options.columns = kScreenCols;
  options.icecolors = false;
  std::string err;
  if (ansilove_ansi(&ctx, &options) != 0 || ctx.png.buffer == nullptr) {
    err = std::string("libansilove could not draw the screen: ") + ansilove_error(&ctx);
  } else {
    const std::string part = path + ".kfnode-new";
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ctx.png.buffer), ctx.png.length);
    // Closing flushes, so the test of f below also catches a write error that shows only then.
    f.close();
    std::error_code ec;
    if (!f) err = "cannot write " + part;
    else std::filesystem::rename(part, path, ec);
    if (err.empty() && ec) err = "cannot write " + path + ": " + ec.message();
    if (!err.empty()) std::filesystem::remove(part, ec);
  }
  ctx.buffer = static_cast<uint8_t*>(MAP_FAILED);  // ours, not a mapping of libansilove's
  ansilove_clean(&ctx);
  return err;
}

std::string CellsAsListing(const ScreenCells& s) {
  std::string out = "   ";
  for (int col = 1; col <= kScreenCols; ++col) out += col % 10 == 0 ? char('0' + col / 10) : ' ';
  out += "\n   ";
  for (int col = 1; col <= kScreenCols; ++col) out += char('0' + col % 10);
  out += "\n";
  for (int row = 1; row <= kScreenRows; ++row) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d ", row);
    std::string line = num;
    // Stays 0 on a blank row, which then lists as its number alone.
    int last = 0;
    for (int col = 1; col <= kScreenCols; ++col)
      if (s.At(col, row).ch != ' ' && s.At(col, row).ch != 0 && s.At(col, row).ch != 0xFF) last = col;
    for (int col = 1; col <= last; ++col) kf::AppendUtf8(&line, kf::Cp437ToUnicode(s.At(col, row).ch));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace kfnode
