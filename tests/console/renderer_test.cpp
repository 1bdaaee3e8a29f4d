// The sysop's screen as a terminal shows it: ConsoleRenderer drawing the
// local screen through curses onto a pseudo-terminal, read back with
// libvterm. Every cell in its place with its glyph and colours, and only
// what changed is sent again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/renderer.h"
#include "platform/screen.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/vterm_screen.h"

namespace kf {
namespace {

// A renderer started on a pseudo-terminal of the given size and type, and
// an independent terminal that is fed everything it sends.
class Renderer : public ::testing::Test {
 protected:
  void Start(const char* term, int cols = 80, int rows = 25) {
    pty_ = std::make_unique<test::PtyTerminal>(cols, rows);
    shown_ = std::make_unique<test::VtermScreen>(cols, rows);
    setenv("TERM", term, 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    out_ = fdopen(dup(pty_->TerminalFd()), "w");
    in_ = fdopen(dup(pty_->TerminalFd()), "r");
    ASSERT_TRUE(out_ && in_);
    ASSERT_TRUE(renderer_.Start(out_, in_)) << "no terminal type " << term;
    renderer_.Ready();
    Take();  // curses' own start-up
  }
  void TearDown() override {
    renderer_.Stop();
    if (out_) fclose(out_);
    if (in_) fclose(in_);
  }
  // Draws, and returns what was sent (the terminal sees it too).
  std::string Draw(bool bell = false) {
    renderer_.Draw(screen_, bell);
    return Take();
  }
  std::string Take() {
    std::string sent = pty_->TakeOutput();
    shown_->FeedUtf8(sent);
    return sent;
  }
  void Put(int col, int row, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) screen_.Put(col + int(i), row, Cell{uint8_t(text[i]), attr});
  }
  // Every cell of the local screen within cols and rows shows on the
  // terminal with its glyph (for the bytes used here) and attribute.
  void ExpectTerminalShowsScreen(int cols = 80, int rows = 25) {
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        Cell cell = screen_.At(c, r);
        ASSERT_EQ(shown_->CharAt(c, r), Glyph(cell.ch)) << "column " << c << " row " << r;
        ASSERT_EQ(int(shown_->Attr(c, r)), int(cell.attr)) << "column " << c << " row " << r;
      }
  }
  // The glyphs of the code page 437 bytes these tests draw.
  static char32_t Glyph(uint8_t ch) {
    switch (ch) {
      case 0x01: return U'\u263A';  // ☺
      case 0xB0: return U'\u2591';  // ░
      case 0xBA: return U'\u2551';  // ║
      case 0xC9: return U'\u2554';  // ╔
      case 0xCD: return U'\u2550';  // ═
      case 0x82: return U'\u00E9';  // é
      default: return ch < 0x80 ? char32_t(ch) : U'?';
    }
  }

  std::unique_ptr<test::PtyTerminal> pty_;
  std::unique_ptr<test::VtermScreen> shown_;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  ConsoleRenderer renderer_;
  LocalScreen screen_;
};

// 16 colours in colour pairs (xterm-256color), and 8 colours with bold for
// the bright ones (xterm).
class RendererColours : public Renderer, public ::testing::WithParamInterface<const char*> {};

TEST_P(RendererColours, EveryAttributeShowsAsThePcColours) {
  Start(GetParam());
  for (int a = 0; a < 256; ++a) Put(1 + a % 64, 1 + a / 64, std::string(1, char('A' + a % 26)), uint8_t(a));
  Put(3, 10, "\xC9\xCD\xCD\xBA\xB0\x01\x82", 0x1E);
  ASSERT_NO_FATAL_FAILURE(Draw());
  ExpectTerminalShowsScreen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, RendererColours, ::testing::Values("xterm-256color", "xterm"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST_F(Renderer, SendsOnlyWhatChanged) {
  Start("xterm-256color");
  Put(1, 1, "KERFAL console", 0x1F);
  Put(1, 25, "status line", 0x70);
  screen_.SetCursorRaw(5, 5);
  ASSERT_FALSE(Draw().empty());
  EXPECT_EQ(Draw(), "") << "an unchanged screen sends nothing";
  Put(40, 12, "x", 0x0C);
  std::string one = Draw();
  EXPECT_FALSE(one.empty());
  // A move, the colours, the cell, the move back (a whole row is hundreds).
  EXPECT_LT(one.size(), 64u) << "one cell and the cursor";
  ExpectTerminalShowsScreen();
  EXPECT_EQ(shown_->CursorX(), 5);
  EXPECT_EQ(shown_->CursorY(), 5);
  screen_.SetCursorRaw(70, 20);
  std::string moved = Draw();
  EXPECT_LT(moved.size(), 16u) << "a cursor move alone";
  EXPECT_EQ(shown_->CursorX(), 70);
  EXPECT_EQ(shown_->CursorY(), 20);
}

TEST_F(Renderer, LastCellIsDrawnWithoutScrolling) {
  Start("xterm-256color");
  Put(1, 1, "top row", 0x07);
  Put(80, 25, "#", 0x02);
  screen_.SetCursorRaw(1, 3);
  Draw();
  ExpectTerminalShowsScreen();
}

TEST_F(Renderer, SmallerTerminalShowsWhatFits) {
  Start("xterm-256color", 60, 20);
  for (int r = 1; r <= 25; ++r) Put(1, r, std::string(80, char('a' + r % 26)), uint8_t(r));
  screen_.SetCursorRaw(70, 22);  // outside the terminal
  Draw();
  ExpectTerminalShowsScreen(60, 20);
}

TEST_F(Renderer, NewSizeOrLostScreenIsDrawnWhole) {
  Start("xterm-256color");
  Put(1, 1, "\xC9\xCD\xCD KERFAL", 0x1E);
  Put(10, 24, "bottom", 0x4F);
  Draw();
  renderer_.Resized(25, 80);
  EXPECT_EQ(Draw(), "") << "the same size is no change";
  // A program in between cleared the terminal: after Invalidate all comes back.
  shown_->FeedUtf8("\x1b[0m\x1b[2J");
  renderer_.Invalidate();
  Draw();
  ExpectTerminalShowsScreen();
  // The window grew: everything is sent anew, onto a terminal of that size.
  pty_->Resize(100, 30);
  shown_ = std::make_unique<test::VtermScreen>(100, 30);
  renderer_.Resized(30, 100);
  Draw();
  ExpectTerminalShowsScreen();
}

TEST_F(Renderer, BellRingsOnlyWhenAsked) {
  Start("xterm-256color");
  Put(1, 1, "x", 0x07);
  EXPECT_EQ(Draw().find('\a'), std::string::npos);
  EXPECT_NE(Draw(true).find('\a'), std::string::npos);
}

}  // namespace
}  // namespace kf
