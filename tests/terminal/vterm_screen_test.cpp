// The test terminal itself: what it reports for known bytes.
#include "tests/support/vterm_screen.h"

#include <gtest/gtest.h>

namespace kf::test {
namespace {

// Bold 33 reads back as 14 and blinking 31 as 0x84, that is PC colour numbers, not ANSI ones. Byte
// 0xC4 is the horizontal line U+2500.
TEST(VtermScreen, ShowsCp437TextAndColours) {
  VtermScreen vt;
  vt.Feed("\x1b[1;33;44mA\xC4\xDB\x1b[0m \x1b[5;31mz");
  EXPECT_EQ(vt.RowText(1).substr(0, 5), "A\xC4\xDB z");
  EXPECT_EQ(vt.CharAt(2, 1), U'\u2500');
  EXPECT_EQ(vt.Foreground(1, 1), 14);
  EXPECT_EQ(vt.Background(1, 1), 1);
  EXPECT_TRUE(vt.Bold(1, 1));
  EXPECT_EQ(vt.Attr(4, 1), 0x07);
  EXPECT_EQ(vt.Attr(5, 1), 0x84);
  EXPECT_TRUE(vt.Blink(5, 1));
  EXPECT_EQ(vt.CursorX(), 6);
  EXPECT_EQ(vt.CursorY(), 1);
}

// After x at 10,5 the cursor is in column 11; two rows up, y lands at 11,3.
TEST(VtermScreen, CursorMovesAndLineEnds) {
  VtermScreen vt;
  vt.Feed("ab\r\ncd\x1b[5;10Hx\x1b[2Ay");
  EXPECT_EQ(vt.RowText(2).substr(0, 2), "cd");
  EXPECT_EQ(vt.Cp437At(10, 5), 'x');
  EXPECT_EQ(vt.Cp437At(11, 3), 'y');
  EXPECT_EQ(vt.CursorX(), 12);
  EXPECT_EQ(vt.CursorY(), 3);
  EXPECT_EQ(vt.RowText(25), std::string(80, ' '));
}

}  // namespace
}  // namespace kf::test
