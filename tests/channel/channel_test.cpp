// The output channel: what a write sends to the caller and does on the
// local screen, with the AVATAR and ANSI interpreters of the local side.
#include <random>

#include "tests/support/caller_fixture.h"

namespace kf::test {
namespace {

using Channel_ = DoorTest;

// Taking integers lets a test write NUL and values above 127 as plain numbers. The 0 in {22, 25,
// 0, 9} stays in the string, where a C literal would end at it.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

TEST_F(Channel_, TextReachesBothScreens) {
  Home(1, 3);
  WriteLn("Hello \xC4\xDB");
  Write("x");
  // Sent() returns what went out since the previous call and starts afresh, so a test that calls
  // it twice compares only the newer bytes the second time.
  EXPECT_EQ(Sent(), "Hello \xC4\xDB\r\nx");
  EXPECT_EQ(LocalText(3, 1, 8), "Hello \xC4\xDB");
  EXPECT_EQ(LocalText(4, 1, 2), "x ");
}

TEST_F(Channel_, BeforeInstallationTextIsLocalOnly) {
  RemoveOutputChannel();
  Write("local\x1b[2J");
  EXPECT_EQ(Sent(), "");
  // With the channel removed, the escape takes a cell like a letter: five letters and the ESC fill
  // columns 1 to 6.
  EXPECT_EQ(LocalText(1, 1, 6), "local\x1b");  // no interpreter yet
}

TEST_F(Channel_, AvatarGotoMovesLocallyAndIsSentUnchanged) {
  // The arguments come row first, then column, while Home and At take the column first.
  Write(Bytes({22, 8, 5, 10}));
  EXPECT_EQ(Sent(), Bytes({22, 8, 5, 10}));
  EXPECT_EQ(Screen().CursorX(), 10);
  EXPECT_EQ(Screen().CursorY(), 5);
}

TEST_F(Channel_, AvatarSequenceSplitAcrossWrites) {
  Write(Bytes({22}));
  Write(Bytes({8, 5}));
  // An unfinished command is held back, so the caller gets nothing until the column byte arrives;
  // then all four bytes go out together, ahead of the A.
  EXPECT_EQ(Sent(), "");
  Write(Bytes({10}) + "A");
  EXPECT_EQ(Sent(), Bytes({22, 8, 5, 10}) + "A");
  EXPECT_EQ(Screen().At(10, 5).ch, 'A');
}

TEST_F(Channel_, UnknownAvatarCommandIsText) {
  Write("\x16Z");
  EXPECT_EQ(Sent(), "\x16Z");
  EXPECT_EQ(LocalText(1, 1, 2), "\x16Z");
  EXPECT_EQ(Channel().avatar.Collected(), 0u);
}

TEST_F(Channel_, FormFeedClearsInCyanAndTellsTheCaller) {
  // The form feed has to undo three things at once: text on the screen, insert mode and a colour
  // other than cyan.
  Write("abc");
  Terminal().avatarInsert = true;
  SetLocalAttr(0x1F);
  Write("\x0c");
  // The attribute command for 3 precedes the form feed, so the caller's terminal has the colour
  // set when it clears.
  EXPECT_EQ(Sent(), "abc\x16\x01\x03\x0c");
  EXPECT_EQ(LocalText(1, 1, 3), "   ");
  EXPECT_EQ(Screen().At(1, 1).attr, 3);
  EXPECT_EQ(LocalAttr(), 3);
  EXPECT_EQ(Terminal().remoteAttr, 3);
  EXPECT_FALSE(Terminal().avatarInsert);
}

TEST_F(Channel_, AvatarAttributeAndBlink) {
  // The attribute command drops bit 0x80, so 0x9E colours the a with 0x1E. ^V ^B then sets that
  // bit, and the b gets 0x9E.
  Write(Bytes({22, 1, 0x9E}) + "a" + Bytes({22, 2}) + "b");
  EXPECT_EQ(Sent(), Bytes({22, 1, 0x9E}) + "a" + Bytes({22, 2}) + "b");
  EXPECT_EQ(Screen().At(1, 1).attr, 0x1E);
  EXPECT_EQ(Screen().At(2, 1).attr, 0x9E);
  EXPECT_EQ(Terminal().remoteAttr, 0x9E);
}

// The first four cases step up, down, left and right from the middle. The last four start at an
// edge, where the cursor must stay put, without scrolling at row 25.
TEST_F(Channel_, AvatarOneStepMovesStayInTheWindow) {
  struct {
    int cmd, x, y, endX, endY;
  } cases[] = {{3, 5, 5, 5, 4}, {4, 5, 5, 5, 6}, {5, 5, 5, 4, 5}, {6, 5, 5, 6, 5},
               {3, 5, 1, 5, 1}, {5, 1, 5, 1, 5}, {6, 80, 5, 80, 5}, {4, 5, 25, 5, 25}};
  for (const auto& c : cases) {
    Home(c.x, c.y);
    Write(Bytes({22, c.cmd}));
    EXPECT_EQ(Screen().CursorX(), c.endX) << c.cmd;
    EXPECT_EQ(Screen().CursorY(), c.endY) << c.cmd;
  }
  // The sent bytes are the eight commands alone: Home places the local cursor without sending
  // anything, and a step stopped at an edge still goes to the caller.
  EXPECT_EQ(Sent(), Bytes({22, 3, 22, 4, 22, 5, 22, 6, 22, 3, 22, 5, 22, 6, 22, 4}));
}

TEST_F(Channel_, AvatarClearEol) {
  Write(std::string(20, 'x'));
  Home(5, 1);
  Write(Bytes({22, 7}));
  EXPECT_EQ(LocalText(1, 1, 21), "xxxx                 ");
  EXPECT_EQ(Screen().CursorX(), 5);
}

TEST_F(Channel_, AvatarInsertModeShiftsTheLine) {
  Write("abcdef");
  // The Z in column 80 is a marker: it shows that inserting moves the whole line and not just the
  // text after the cursor.
  Screen().Put(80, 1, Cell{'Z', 7});
  Home(3, 1);
  Write(Bytes({22, 9}) + "XY");
  EXPECT_TRUE(Terminal().avatarInsert);
  EXPECT_EQ(LocalText(1, 1, 9), "abXYcdef ");
  EXPECT_EQ(Screen().At(80, 1).ch, ' ');  // the last column falls off
  Write("\r");                             // a return does not shift
  EXPECT_EQ(LocalText(1, 1, 9), "abXYcdef ");
  Write(Bytes({22, 6}));                   // any AVATAR command ends insert mode
  EXPECT_FALSE(Terminal().avatarInsert);
}

TEST_F(Channel_, AvatarDeleteChar) {
  Write("abcdef");
  Screen().Put(80, 1, Cell{'Z', 7});
  // The cell freed at column 80 must take this attribute, so it is set to something other than the
  // one the text was written in.
  Terminal().remoteAttr = 0x1F;
  Home(2, 1);
  Write(Bytes({22, 14}));
  EXPECT_EQ(LocalText(1, 1, 6), "acdef ");
  EXPECT_EQ(Screen().At(79, 1).ch, 'Z');
  EXPECT_EQ(Screen().At(80, 1), (Cell{' ', 0x1F}));
}

TEST_F(Channel_, AvatarFillAndClearArea) {
  Home(78, 2);
  // Attribute, character, rows, columns. Five columns from column 78 would reach 82, so the fill
  // is cut at column 80 and does not wrap to the next row.
  Write(Bytes({22, 13, 0x1E, '#', 3, 5}));
  EXPECT_EQ(Sent(), Bytes({22, 13, 0x1E, '#', 3, 5}));
  for (int row = 2; row <= 4; ++row) EXPECT_EQ(LocalText(row, 77, 80), " ###") << row;
  EXPECT_EQ(Screen().At(80, 4).attr, 0x1E);
  EXPECT_EQ(LocalText(5, 78, 80), "   ");
  EXPECT_EQ(Screen().CursorX(), 78);
  EXPECT_EQ(LocalAttr(), 0x1E);
  EXPECT_EQ(Terminal().remoteAttr, 0x1E);
  Home(79, 3);
  // Clearing works like the fill with a blank, here one row from column 79. The # at column 78
  // stays, and 0x9A loses bit 0x80 to become 0x1A.
  Write(Bytes({22, 12, 0x9A, 1, 9}));
  EXPECT_EQ(LocalText(3, 77, 80), " #  ");
  EXPECT_EQ(Screen().At(79, 3).attr, 0x1A);
  EXPECT_EQ(LocalAttr(), 0x1A);
}

TEST_F(Channel_, AvatarFillStopsAboveTheStatusLine) {
  ShowStatusPage();
  Screen().Put(1, 24, Cell{'S', 0x70});
  Home(1, 22);
  // Ten rows from row 22 would run to row 31. With the status page shown the fill ends at row 23,
  // and the S on row 24 survives.
  Write(Bytes({22, 13, 7, '#', 10, 2}));
  EXPECT_EQ(LocalText(23, 1, 3), "## ");
  EXPECT_EQ(Screen().At(1, 24).ch, 'S');
}

TEST_F(Channel_, AvatarScrollArea) {
  for (int r = 1; r <= 5; ++r) {
    Home(1, r);
    Write(std::string(10, char('0' + r)));
  }
  // The cursor is parked outside the scrolled areas, so the checks below show that a scroll puts
  // both the cursor and the window back as they were.
  Home(40, 20);
  Write(Bytes({22, 10, 1, 2, 3, 4, 6}));  // up one line: rows 2-4, columns 3-6
  EXPECT_EQ(LocalText(1, 1, 10), "1111111111");
  EXPECT_EQ(LocalText(2, 1, 10), "2233332222");
  EXPECT_EQ(LocalText(3, 1, 10), "3344443333");
  EXPECT_EQ(LocalText(4, 1, 10), "44    4444");
  EXPECT_EQ(Screen().CursorX(), 40);
  EXPECT_EQ(Screen().CursorY(), 20);
  EXPECT_EQ(Screen().WinBottom(), 25);
  Write(Bytes({22, 11, 2, 0, 0, 2, 2}));  // down two lines: rows 1-2, columns 1-2 (0 counts as 1)
  EXPECT_EQ(LocalText(1, 1, 4), "  11");
  EXPECT_EQ(LocalText(2, 1, 4), "  33");
  Write(Bytes({22, 10, 0, 5, 1, 5, 200}));  // 0 lines: clear; columns past 80 count as 80
  EXPECT_EQ(LocalText(5, 1, 10), "          ");
  Write(Bytes({22, 10, 1, 9, 9, 3, 3}));  // no area: nothing happens
  EXPECT_EQ(Screen().CursorX(), 40);
  // The four scroll commands have seven bytes each, and the five rows of digits add 50. The
  // command without an area is sent too, though it does nothing locally.
  EXPECT_EQ(Sent().size(), 7u * 4 + 50);
}

TEST_F(Channel_, AvatarRepeats) {
  Write(Bytes({25, '*', 4}));
  EXPECT_EQ(Sent(), Bytes({25, '*', 4}));
  EXPECT_EQ(LocalText(1, 1, 5), "**** ");
  Write(Bytes({22, 25, 2, 'a', 'b', 3}) + "!");
  EXPECT_EQ(Sent(), "ababab!");  // the caller gets the pattern expanded
  EXPECT_EQ(LocalText(1, 1, 12), "****ababab! ");
  // A pattern of no characters and a pattern repeated no times both finish their command and yield
  // nothing.
  Write(Bytes({22, 25, 0, 9}) + Bytes({22, 25, 1, 'q', 0}));
  EXPECT_EQ(Sent(), "");
}

TEST_F(Channel_, PatternTextIsNotInterpretedAgain) {
  // A pattern that holds a pattern repeat of its own is plain text.
  Write(Bytes({22, 25, 5, 22, 25, 1, 'z', 40, 2}));
  EXPECT_EQ(Sent(), Bytes({22, 25, 1, 'z', 40, 22, 25, 1, 'z', 40}));
  EXPECT_EQ(Channel().avatar.Collected(), 0u);
}

TEST_F(Channel_, LongestPatternCompletes) {
  const std::string pattern(255, 'p');
  Write(Bytes({22, 25, 255}) + pattern);
  // Two command bytes, the length and 255 pattern characters make 258. The repeat count is the
  // 259th and last byte a command can need.
  EXPECT_EQ(Channel().avatar.Collected(), 258u);
  Write(Bytes({2}) + "end");
  EXPECT_EQ(Sent(), pattern + pattern + "end");
  EXPECT_EQ(Channel().avatar.Collected(), 0u);
}

TEST_F(Channel_, EscapeTwoJClearsButJDoesNot) {
  Write("abc\x1b[J");
  EXPECT_EQ(LocalText(1, 1, 3), "abc");
  Write("\x1b[2J");
  EXPECT_EQ(LocalText(1, 1, 3), "   ");
  EXPECT_EQ(Sent(), "abc\x1b[J\x1b[2J");
}

TEST_F(Channel_, ParameterPast255EndsTheSequence) {
  Home(10, 5);
  // A parameter has to fit in a byte. 30 is still taken, the next 0 would make 300 and ends the
  // sequence, and the C is then plain text at column 10.
  Write("\x1b[300C");
  EXPECT_EQ(Sent(), "\x1b[300C");
  EXPECT_EQ(Screen().At(10, 5).ch, 'C');
  EXPECT_EQ(Screen().CursorX(), 11);
  Home(1, 6);
  Write("\x1b[255C\x1b[256Cx");  // 255 is taken (and ignored: off the screen); 256 is not
  EXPECT_EQ(LocalText(6, 1, 3), "Cx ");  // the digit that ends it is not shown
}

// The attribute is loaded into the local screen and the record of the caller's colour alike, and
// both must come out as the after value.
struct SgrCase {
  const char* seq;
  uint8_t before, after;
};

TEST_F(Channel_, SelectGraphicRendition) {
  // Colour numbers change order on the way to an attribute: 34 is blue, attribute 1. The last case
  // runs 0x4E, 0x07 after the reset, 0x0F with intensity, 0x09 with blue and 0x79 with the white
  // background.
  const SgrCase cases[] = {
      {"\x1b[1;33m", 0x07, 0x0E}, {"\x1b[0m", 0x9E, 0x07}, {"\x1b[m", 0x9E, 0x07},
      {"\x1b[5m", 0x07, 0x87},    {"\x1b[2m", 0x1F, 0x17}, {"\x1b[22m", 0x1F, 0x17},
      {"\x1b[4m", 0x9E, 0x11},    {"\x1b[7m", 0x1E, 0x70}, {"\x1b[8m", 0x1E, 0x00},
      {"\x1b[24m", 0x9A, 0x17},   {"\x1b[27m", 0x9A, 0x07}, {"\x1b[36m", 0x8C, 0x8B},
      {"\x1b[44m", 0x8C, 0x9C},   {"\x1b[1;5;37;41m", 0x00, 0xCF}, {"\x1b[99;38;48m", 0x1E, 0x1E},
      {"\x1b[0;1;34;47m", 0x4E, 0x79},
  };
  for (const SgrCase& c : cases) {
    SetLocalAttr(c.before);
    Terminal().remoteAttr = c.before;
    Write(c.seq);
    // Adding 1 skips the ESC, so a failure message prints the sequence as readable text.
    EXPECT_EQ(LocalAttr(), c.after) << c.seq + 1;
    EXPECT_EQ(Terminal().remoteAttr, c.after) << c.seq + 1;
  }
}

TEST_F(Channel_, BlinkOffTakesTheForegroundBeforeTheSequence) {
  SetLocalAttr(0x9E);
  Terminal().remoteAttr = 0x9C;
  // 32 alone would turn the local 0x9E into 0x9A, and blink off would then leave 0x1A. The
  // expected 0x1C has the foreground of remoteAttr as it stood before the write.
  Write("\x1b[32;25m");
  EXPECT_EQ(LocalAttr(), 0x1C);
}

TEST_F(Channel_, AnsiCursorTable) {
  struct {
    const char* seq;
    int x, y, endX, endY;
  } cases[] = {
      {"\x1b[3A", 10, 5, 10, 2},  {"\x1b[5A", 10, 5, 10, 5},   {"\x1b[A", 10, 5, 10, 4},
      {"\x1b[4B", 10, 5, 10, 9},  {"\x1b[30B", 10, 5, 10, 5},  {"\x1b[2C", 10, 5, 12, 5},
      {"\x1b[71C", 10, 5, 10, 5}, {"\x1b[9D", 10, 5, 1, 5},    {"\x1b[10D", 10, 5, 10, 5},
      {"\x1b[12;40H", 1, 1, 40, 12}, {"\x1b[12;40f", 1, 1, 40, 12}, {"\x1b[H", 9, 9, 1, 1},
      {"\x1b[;7H", 9, 9, 7, 1},   {"\x1b[0;0H", 9, 9, 1, 1},   {"\x1b[26;1H", 9, 9, 9, 9},
      {"\x1b[0A", 10, 5, 10, 5},  {"\x1b[6n", 10, 5, 10, 5},   {"\x1b[?7h", 10, 5, 10, 5},  {"\x1b[=7l", 10, 5, 10, 5},
  };
  for (const auto& c : cases) {
    Home(c.x, c.y);
    Write(c.seq);
    EXPECT_EQ(Screen().CursorX(), c.endX) << c.seq + 1;
    EXPECT_EQ(Screen().CursorY(), c.endY) << c.seq + 1;
  }
}

TEST_F(Channel_, AnsiLinesAndSavedCursor) {
  for (int r = 1; r <= 4; ++r) {
    Home(1, r);
    Write(std::string(1, char('0' + r)));
  }
  Home(5, 2);
  Write("\x1b[s\x1b[2L");
  // The two lines inserted at row 2 push 2 and 3 down to rows 4 and 5, and 4 to row 6. Deleting
  // three lines there then brings 3 and 4 up to rows 2 and 3.
  EXPECT_EQ(LocalText(2, 1, 1) + LocalText(3, 1, 1) + LocalText(4, 1, 1) + LocalText(5, 1, 1), "  23");
  Write("\x1b[3M");
  EXPECT_EQ(LocalText(2, 1, 1) + LocalText(3, 1, 1) + LocalText(4, 1, 1), "34 ");
  Home(50, 20);
  Write("\x1b[u");
  EXPECT_EQ(Screen().CursorX(), 5);
  EXPECT_EQ(Screen().CursorY(), 2);
  Home(1, 1);
  Write("abcdef");
  Home(3, 1);
  Write("\x1b[K");
  EXPECT_EQ(LocalText(1, 1, 6), "ab    ");
}

TEST_F(Channel_, EscapeWithoutBracket) {
  Home(7, 3);
  // The literal is split because a hex escape would take the 7 as another of its digits.
  Write("\x1b" "7");
  Home(1, 10);
  Write("\x1b" "8X\x1bQY");
  EXPECT_EQ(Screen().At(7, 3).ch, 'X');
  EXPECT_EQ(Screen().At(8, 3).ch, 'Y');  // ESC Q: taken, nothing shown
  Home(1, 1);
  Write("\x1b[1;1H\x1b" "5C");            // no parameters carried into a plain ESC
  EXPECT_EQ(LocalText(1, 1, 2), "C ");
}

TEST_F(Channel_, ManyParameters) {
  std::string seq = "\x1b[";
  for (int i = 0; i < 150; ++i) seq += "1;";
  seq += "33m";
  SetLocalAttr(7);
  Terminal().remoteAttr = 7;
  Write(seq + "x");
  // The 33 is the 151st parameter: forgotten. The first 100 set intensity.
  EXPECT_EQ(LocalAttr(), 0x0F);
  // The x is drawn as text, so the sequence still ended at its m although the later parameters
  // were dropped.
  EXPECT_EQ(Screen().At(1, 1), (Cell{'x', 0x0F}));
  EXPECT_LE(Channel().ansi.ParamCount(), 101);
  EXPECT_EQ(Sent(), seq + "x");
}

TEST_F(Channel_, CenteringCode) {
  // The backquote codes themselves expand to nothing here.
  bool inCode = false;
  Slots().expandControlCode = [&inCode](char ch) -> std::string {
    if (ch == '`') inCode = true;
    if (inCode) {
      if (ch == ':') inCode = false;
      return {};
    }
    return std::string(1, ch);
  };
  Home(1, 4);
  WriteLn("`C:Hello");
  EXPECT_EQ(LocalText(4, 39, 43), "Hello");
  // The shift is 40 less half the length, rounded down: 40 - 2 = 38 for Hello, which puts the H in
  // column 39.
  EXPECT_EQ(Sent(), "\x1b[38CHello\r\n");
  Home(1, 6);
  // Half of 81 is 40, so no shift is left and the text starts in column 1.
  WriteLn("`c:`X1:" + std::string(81, 'w'));
  EXPECT_EQ(Screen().At(1, 6).ch, 'w');
  Home(1, 8);
  WriteLn("`C:`F1:ab`Y2:cd\r\nmore text here");  // codes removed, line end cuts
  EXPECT_EQ(LocalText(8, 39, 42), "abcd");
  Home(1, 10);
  // The dots fill one flush exactly, so the code opens the next. The text is centred on row 11 and
  // overwrites dots in columns 39 to 43.
  Write(std::string(128, '.') + "`C:later");  // only at the start of a flush
  EXPECT_EQ(LocalText(11, 38, 44), ".later.");
}

TEST_F(Channel_, CenteringCountsExpandedControlCodes) {
  // The width has to be taken after expansion: ten characters give a shift of 35 and start column
  // 36, while the single A in the source would stand near column 40.
  Slots().expandControlCode = [](char ch) -> std::string {
    if (ch == '`' || ch == 'C' || ch == ':') return {};
    if (ch == 6) return {};
    if (ch == 'A') return "Sysop Name";  // ^F A: ten characters
    return std::string(1, ch);
  };
  Home(1, 2);
  Write("`C:\x06" "A");
  EXPECT_EQ(LocalText(2, 36, 45), "Sysop Name");
}

TEST_F(Channel_, PendingStopKeyDropsOutput) {
  // A NUL at the front of stopKeys marks a stop key as already pressed. The explicit length keeps
  // that NUL in the string.
  Channel().stopKeys = std::string("\0S", 2);
  Write("dropped");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(LocalText(1, 1, 7), std::string(7, ' '));
}

TEST_F(Channel_, PendingStopKeyDropsCenteringToo) {
  Channel().stopKeys = std::string("\0S", 2);
  Home(1, 2);
  WriteLn("`C:Hello");
  EXPECT_EQ(Sent(), "");
  // The centring shift is output as well, so with a stop pending it must not move the cursor.
  EXPECT_EQ(Screen().CursorX(), 1);
}

TEST_F(Channel_, OverlongNumbersAndSeparators) {
  Home(1, 1);
  Write("\x1b[" + std::string(5000, '1') + "m");
  // 111 is the last value that fits; the fourth digit ends the sequence and
  // the other 4996 digits and the m are text (62 full rows and 37 more).
  EXPECT_EQ(Screen().At(36, 25).ch, '1');
  EXPECT_EQ(Screen().At(37, 25).ch, 'm');
  EXPECT_EQ(Screen().CursorX(), 38);
  EXPECT_EQ(Screen().CursorY(), 25);
  // Parameters are counted up to 101, so the closing 1;1 is not stored. The H uses the first two,
  // which are empty and count as 1.
  Write("\x1b[" + std::string(5000, ';') + "1;1H");
  EXPECT_EQ(Channel().ansi.ParamCount(), 101);
  EXPECT_FALSE(Channel().ansi.InEscape());
  EXPECT_EQ(Screen().CursorX(), 1);
  EXPECT_EQ(Screen().CursorY(), 1);
  EXPECT_EQ(Sent().size(), 2u + 5001 + 2 + 5000 + 4);
}

TEST_F(Channel_, StopKeyTypedWhileWriting) {
  Channel().stopKeys = "Ss";
  // The key is already waiting when the write begins, and it is noticed while the a is being
  // written, so b and c are dropped.
  Keys().localKeys = "s";
  Write("abc");
  EXPECT_EQ(Sent(), "a");  // the byte being written still goes out
  EXPECT_EQ(Channel().stopKeys, std::string("\0Ss", 3));
  EXPECT_EQ(Keys().localKeys, "s");  // queued again for the display
}

TEST_F(Channel_, OtherKeysAreSwallowedWhileWriting) {
  Channel().stopKeys = "S";
  // A plain key and an extended key, which is a NUL with a second byte. Both are read and
  // discarded, and stopKeys gains no NUL.
  Keys().localKeys = std::string("x\0H", 3);
  Write("abc");
  EXPECT_EQ(Sent(), "abc");
  EXPECT_EQ(Keys().localKeys, "");
  EXPECT_EQ(Channel().stopKeys, "S");
}

TEST_F(Channel_, FlushesEvery128BytesAndPollsAfterEach) {
  int polls = 0;
  Slots().checkCall = [&polls] { ++polls; };
  Write(std::string(300, 'a'));
  // 300 bytes are flushed as 128, 128 and 44, with one poll after each.
  EXPECT_EQ(polls, 3);
  WriteLn("x");
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(Sent().size(), 303u);
}

TEST_F(Channel_, TextCodesExpandedOnce) {
  // A second pass would be visible here, since the N in Name would expand again. The escape in the
  // expansion is still interpreted, which sets intensity and gives 0x0F.
  Slots().expandControlCode = [](char ch) -> std::string {
    if (ch == 6) return "\x06";  // a code whose text looks like a code
    if (ch == 'N') return "Name\x1b[1m";
    return std::string(1, ch);
  };
  Write("\x06N");
  EXPECT_EQ(Sent(), "\x06Name\x1b[1m");
  EXPECT_EQ(LocalAttr(), 0x0F);
}

// Data written literally: every code family a caller's text might hold,
// none of which may act. The expander must never see a byte of it.
TEST_F(Channel_, LiteralTextActsOnNothingAndShowsControlBytesAsQuestionMarks) {
  // Collects each character the expander is asked about, so an empty string afterwards proves that
  // no literal byte reached it.
  std::string expanded;
  Slots().expandControlCode = [&expanded](char ch) {
    expanded.push_back(ch);
    return std::string();
  };
  const std::string data = "`C:`S:\x06" "A\x0b" "X\x0b!F|\x18P|" + Bytes({22, 8, 5, 10}) + "\x0c\x19x\x05" +
                           "\x1b[2J\r\n\x7f\x01\x81" "e";
  // Bytes below 32 and byte 127 each become one question mark, while 0x81 passes unchanged. The
  // length stays the same, which the cursor check below depends on.
  const std::string shown = "`C:`S:?A?X?!F|?P|??????x??[2J????\x81" "e";
  Home(3, 7);
  SetLocalAttr(0x1E);
  WriteLiteral(data);
  EXPECT_EQ(expanded, "");
  EXPECT_EQ(Sent(), shown);
  EXPECT_EQ(LocalText(7, 3, 2 + int(shown.size())), shown);
  EXPECT_EQ(Screen().At(3, 7).attr, 0x1E);
  // One cell a byte: the cursor stands where the caller's does.
  EXPECT_EQ(Screen().CursorX(), 3 + int(shown.size()));
  EXPECT_EQ(Screen().CursorY(), 7);
  EXPECT_EQ(Channel().avatar.Collected(), 0u);
  // Written text after it is interpreted as before.
  Write("\x06" "A");
  EXPECT_EQ(expanded, "\x06" "A");
}

TEST_F(Channel_, LiteralTextKeepsInsertModeAndPollsPerFlush) {
  Write("abcdef");
  Home(3, 1);
  Write(Bytes({22, 9}));
  // The 22 in the middle would end insert mode if it were read as the start of a command. As
  // literal text it is shown as a question mark and shifts the line like a letter.
  WriteLiteral("X\x16Y");
  EXPECT_EQ(LocalText(1, 1, 9), "abX?Ycdef");
  EXPECT_TRUE(Terminal().avatarInsert);  // no AVATAR command ended it
  int polls = 0;
  Slots().checkCall = [&polls] { ++polls; };
  WriteLiteral(std::string(300, 'a'));
  EXPECT_EQ(polls, 3);
}

TEST_F(Channel_, LiteralTextBeforeInstallationIsLocalAndPrintable) {
  RemoveOutputChannel();
  WriteLiteral("a\x1b[2Jb");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(LocalText(1, 1, 6), "a?[2Jb");
}

TEST_F(Channel_, BrokenInputStaysBounded) {
  // The fixed seed makes a failing round repeatable. The interpreters are not reset between
  // rounds, so a sequence cut off at the end of one write carries on into the next.
  std::mt19937 rng(1234);
  const char pieces[] = {27, '[', ';', '0', '9', 22, 25, 12, 1, 8, 10, 13, 'm', 'H', 'J', 'A', 'x', char(200), char(255)};
  for (int round = 0; round < 120; ++round) {
    std::string s;
    for (int i = 0; i < 64; ++i) {
      // About one byte in four is random; the others come from the list above, so that sequences
      // often begin and get some way before they break.
      if (rng() % 4 == 0)
        s.push_back(char(rng() % 256));
      else
        s.push_back(pieces[rng() % sizeof pieces]);
    }
    Write(s);
    ASSERT_LE(Channel().avatar.Collected(), 259u);
    ASSERT_LE(Channel().ansi.ParamCount(), 101);
    ASSERT_GE(Screen().CursorX(), 1);
    ASSERT_LE(Screen().CursorX(), 80);
    ASSERT_GE(Screen().CursorY(), 1);
    ASSERT_LE(Screen().CursorY(), 25);
    // Empties the collected output, whose content does not matter here.
    Sent();
  }
}

// The interpreter hands back what the caller is to get and sends nothing
// itself.
TEST_F(Channel_, DirectAvatarInterface) {
  AvatarInterpreter avatar;
  // Each byte gets a fresh AvatarStep, so a result shows what that byte alone released.
  auto feed = [&avatar](char ch) {
    AvatarStep step;
    avatar.Feed(LocalEmulation(), ch, &step);
    return step;
  };
  EXPECT_EQ(feed('a').passOn, "a");
  EXPECT_EQ(feed(22).passOn, "");
  // 40 is no command, so the held ^V comes back with it through passOn as text. A finished repeat
  // comes back through send instead.
  EXPECT_EQ(feed(40).passOn, Bytes({22, 40}));
  EXPECT_EQ(feed(25).passOn, "");
  EXPECT_EQ(feed('x').passOn, "");
  const AvatarStep last = feed(2);
  EXPECT_EQ(last.passOn, "");
  EXPECT_EQ(last.send, Bytes({25, 'x', 2}));
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace kf::test
