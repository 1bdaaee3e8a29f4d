// The tick count, the fake clock, and the PC text screen buffer.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/screen.h"
#include "tests/support/fake_clock.h"

namespace kf {
namespace {

// Checks the tick counter against a clock moved by hand, and the local text screen by writing
// characters and reading cells and cursor back. The clock tests install a fake through SetClock
// and must clear that global pointer before the fake goes out of scope. The screen tests use a
// screen object of their own, with columns and rows counted from 1 and a window that limits
// wrapping, scrolling and line moves.
TEST(Clock, TicksRunAtEighteenPointTwoAndNeverZero) {
  FakeClock fake;
  SetClock(&fake);
  uint32_t t0 = TickCount();
  EXPECT_NE(t0, 0u);
  fake.Advance(3600LL * 1000000000);  // one hour
  uint32_t t1 = TickCount();
  // An hour is about 65543 ticks at 1193180 / 65536 per second; the margin of 1 allows for
  // rounding to whole ticks.
  EXPECT_NEAR(double(t1 - t0), 3600 * 1193180.0 / 65536.0, 1.0);
  fake.AdvanceTicks(1092);
  EXPECT_EQ(TickCount() - t1, 1092u);
  SetClock(nullptr);
}

TEST(Clock, WallTimeMovesWithTheFakeClockAcrossMidnight) {
  FakeClock fake(WallTime{1999, 12, 31, 23, 59, 59, 0, 5});
  SetClock(&fake);
  uint32_t t0 = TickCount();
  // Two seconds in nanoseconds: 23:59:59 becomes 00:00:01 on the first day of 2000.
  fake.Advance(2000000000);
  WallTime w = GetClock().Now();
  EXPECT_EQ(w.year, 2000);
  EXPECT_EQ(w.month, 1);
  EXPECT_EQ(w.day, 1);
  EXPECT_EQ(w.second, 1);
  EXPECT_GT(TickCount(), t0) << "the tick count does not go back at midnight";
  SetClock(nullptr);
}

// Column 80 of the window's last row is the one place where a single character both wraps and
// scrolls, so the x ends up on row 22.
TEST(Screen, WrapsAtColumnEightyAndScrollsTheWindowOnly) {
  LocalScreen s;
  s.SetWindow(1, 1, 80, 23);
  s.Put(1, 24, Cell{'S', 0x70});  // status line row
  s.GotoXY(80, 23);
  s.WriteChar('x');
  EXPECT_EQ(s.At(80, 22).ch, 'x') << "written on the last row, then scrolled up";
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 23);
  EXPECT_EQ(s.At(1, 24).ch, 'S') << "rows outside the window keep their text";
}

TEST(Screen, ControlCharacters) {
  LocalScreen s;
  s.GotoXY(5, 5);
  s.WriteChar(8);
  EXPECT_EQ(s.CursorX(), 4);
  s.WriteChar(10);
  EXPECT_EQ(s.CursorY(), 6);
  EXPECT_EQ(s.CursorX(), 4);
  s.WriteChar(13);
  EXPECT_EQ(s.CursorX(), 1);
  s.WriteChar(8);
  EXPECT_EQ(s.CursorX(), 1) << "backspace stops at the window's edge";
  bool rang = false;
  s.onBell = [&] { rang = true; };
  s.WriteChar(7);
  EXPECT_TRUE(rang);
  s.WriteChar(1);
  EXPECT_EQ(s.At(1, 6).ch, 1) << "other control characters are drawn";
  // The cursor stays at column 2, where drawing character 1 had left it.
  s.GotoXY(81, 1);
  EXPECT_EQ(s.CursorX(), 2) << "a move outside the window is ignored";
}

TEST(Screen, InsertAndDeleteLinesWithinTheWindow) {
  LocalScreen s;
  s.SetWindow(1, 1, 80, 23);
  s.GotoXY(1, 22);
  s.WriteChar('a');
  s.GotoXY(1, 23);
  s.WriteChar('b');
  s.Put(1, 24, Cell{'S', 7});
  s.GotoXY(1, 22);
  // Row 22 moves down to 23 and the b drops out of the window; the status row below is not pushed
  // along.
  s.InsertLine();
  EXPECT_EQ(s.At(1, 22).ch, ' ');
  EXPECT_EQ(s.At(1, 23).ch, 'a');
  EXPECT_EQ(s.At(1, 24).ch, 'S');
  // Deleting brings the a back up and blanks row 23; the lost b does not return.
  s.DeleteLine();
  EXPECT_EQ(s.At(1, 22).ch, 'a');
  EXPECT_EQ(s.At(1, 23).ch, ' ');
}

}  // namespace
}  // namespace kf
