// The local screen shows what the caller sees: a varied stream sent to an
// ANSI caller is rendered by an independent terminal (libvterm) and
// compared cell by cell with the local screen buffer.
#include <sstream>

#include "tests/support/vterm_screen.h"
#include "tests/support/caller_fixture.h"

namespace kf::test {
namespace {

class Mirror : public DoorTest {
 protected:
  // Text must agree everywhere; so must the background. A blank shows no
  // foreground, so the foreground and blink count only where text is.
  void ExpectMirrored(const std::string& received) {
    VtermScreen vt;
    vt.Feed(received);
    int differences = 0;
    std::ostringstream report;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const Cell local = Screen().At(col, row);
        const uint8_t remote = vt.Attr(col, row);
        const uint8_t ch = vt.Cp437At(col, row);
        bool same = local.ch == ch && (local.attr & 0x70) == (remote & 0x70);
        if (same && local.ch != ' ') same = (local.attr & 0x8F) == (remote & 0x8F);
        if (!same && ++differences <= 10)
          report << "col " << col << " row " << row << ": local '" << char(local.ch) << "' attr "
                 << int(local.attr) << ", caller '" << char(ch) << "' attr " << int(remote) << "\n";
      }
    }
    EXPECT_EQ(differences, 0) << report.str() << "local row 1: " << LocalText(1) << "\ncaller row 1: "
                              << vt.RowText(1);
    EXPECT_EQ(Screen().CursorX(), vt.CursorX());
    EXPECT_EQ(Screen().CursorY(), vt.CursorY());
  }
};

TEST_F(Mirror, VariedAnsiStreamAgreesCellForCell) {
  ClearScreen();
  // Colours through the terminal operations.
  SetForeground(14);
  SetBackground(1);
  WriteLn(" Registration ");
  SetForeground(7);
  SetBackground(0);
  HighIntensity();
  Write("bright");
  LowIntensity();
  Write(" dim ");
  SetForeground(16 + 12);
  Write("blinking red");
  SetForeground(3);
  SetBackground(5);
  WriteLn(" cyan on magenta");
  SetBackground(0);

  // A box of line-drawing characters placed with absolute moves.
  SetForeground(11);
  MoveCursor(10, 5);
  Write("\xC9" + std::string(20, '\xCD') + "\xBB");
  for (int r = 6; r <= 8; ++r) {
    MoveCursor(10, uint8_t(r));
    Write("\xBA");
    MoveCursor(31, uint8_t(r));
    Write("\xBA");
  }
  MoveCursor(10, 9);
  Write("\xC8" + std::string(20, '\xCD') + "\xBC");
  MoveCursor(12, 7);
  SetForeground(15);
  Write("Name:");
  MoveCursor(18, 7);  // a short relative move
  SetBackground(1);
  Write(std::string(12, '\xB0'));
  SetBackground(0);

  // Colours, moves and clears inside written text.
  Write("\x1b[12;3H\x1b[1;31mRed\x1b[0m plain \x1b[5;32;44mblink\x1b[0;37m after");
  // Cursor save and restore as VT terminals know it (ESC 7, ESC 8); a VT
  // also restores the colours, so the colour is set again in full.
  Write("\x1b" "7\x1b[20;1H\x1b[33msaved\x1b" "8\x1b[0;36m back");
  Write("\x1b[3Bdown\x1b[2Aup\x1b[5Dleft\x1b[4Cright\x1b[1;35H\x1b[0;1mtop");
  Write("\x1b[14;1H");
  const char* blocks[] = {"\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0", "\xDC\xDC\xDF\xDF\xDD\xDE", "\xDA\xC4\xC2\xC4\xBF",
                          "\xB3 \xB3 \xB3", "\xC0\xC4\xC1\xC4\xD9"};
  int colour = 1;
  for (const char* b : blocks) {
    Write("\x1b[3" + std::to_string(colour++) + "m");
    WriteLn(std::string("  ") + b + " line " + std::to_string(colour));
  }

  // A line cleared from the middle, in a background colour.
  MoveCursor(1, 22);
  Write("\x1b[0m" + std::string(60, '='));
  MoveCursor(20, 22);
  SetBackground(4);
  ClearEol();
  Write("\x1b[0m\x1b[23;1H" + std::string(40, '-') + "\x1b[23;10H\x1b[K");
  SetForeground(2);
  MoveCursor(70, 3);
  Write("corner\r\n");
  ExpectMirrored(Sent());
}

TEST_F(Mirror, ScreenClearInTextAndScrolling) {
  Write("old text\r\n\x1b[2J\x1b[H\x1b[1;32mnew screen\x1b[0m\r\n");
  for (int i = 0; i < 30; ++i) WriteLn("line " + std::to_string(i) + " \xDB\xB1");
  Write("\x1b[1;1H\x1b[2Lfirst\x1b[M");
  ExpectMirrored(Sent());
}

// Where the local screen deliberately differs from a VT terminal, the
// bytes sent and the local screen are checked instead.
TEST_F(Mirror, FormFeedIsAnAvatarClear) {
  Write("text\x0c" "after");
  EXPECT_EQ(Sent(), "text\x16\x01\x03\x0c" "after");
  EXPECT_EQ(LocalText(1, 1, 6), "after ");
  EXPECT_EQ(Screen().At(1, 1).attr, 3);
}

TEST_F(Mirror, EscJLeavesTheScreen) {
  Write("keep\x1b[1;1H\x1b[J");
  EXPECT_EQ(Sent(), "keep\x1b[1;1H\x1b[J");
  EXPECT_EQ(LocalText(1, 1, 4), "keep");
}

TEST_F(Mirror, MovesPastTheEdgeAreIgnoredLocally) {
  struct {
    const char* seq;
    int endX, endY;
  } cases[] = {{"\x1b[30B", 10, 5}, {"\x1b[80C", 10, 5}, {"\x1b[9A", 10, 5}, {"\x1b[40;1H", 10, 5}};
  for (const auto& c : cases) {
    Home(10, 5);
    Write(c.seq);
    EXPECT_EQ(Sent(), c.seq);
    EXPECT_EQ(Screen().CursorX(), c.endX) << c.seq + 1;
    EXPECT_EQ(Screen().CursorY(), c.endY) << c.seq + 1;
  }
}

TEST_F(Mirror, ColumnEightyWrapsAtOnce) {
  Home(1, 3);
  Write(std::string(80, 'w'));
  EXPECT_EQ(Screen().CursorX(), 1);
  EXPECT_EQ(Screen().CursorY(), 4);
  Write("\r\nx");
  EXPECT_EQ(Screen().At(1, 5).ch, 'x');  // the line end after a full line is one more line
  EXPECT_EQ(Sent(), std::string(80, 'w') + "\r\nx");
}

TEST_F(Mirror, ControlCharactersAreDrawnAsGlyphs) {
  Write("a\x01\x02\x09\x7f" "b\x07");
  EXPECT_EQ(Sent(), "a\x01\x02\x09\x7f" "b\x07");
  EXPECT_EQ(LocalText(1, 1, 7), "a\x01\x02\x09\x7f" "b ");
}

}  // namespace
}  // namespace kf::test
