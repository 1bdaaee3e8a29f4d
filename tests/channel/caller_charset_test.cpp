// The caller's character set: what a UTF-8 caller receives for the door's
// code page 437 text, sequences and their arguments, and how the settings
// and the terminal type choose it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/callercharset.h"
#include "tests/support/vterm_screen.h"
#include "tests/terminal/caller_fixture.h"

namespace kf::test {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

// UTF-8 of the glyphs used below.
const std::string kLight = "\xE2\x96\x91";   // ░ 0xB0
const std::string kMedium = "\xE2\x96\x92";  // ▒ 0xB1
const std::string kHoriz = "\xE2\x94\x80";   // ─ 0xC4
const std::string kBlock = "\xE2\x96\x88";   // █ 0xDB
const std::string kCornerTL = "\xE2\x95\x94";  // ╔ 0xC9

TEST(CallerTextEncoder, CharactersBecomeUtf8AndSequencesPassAsTheyAre) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as the writes cut the stream
    std::string want;
  };
  const Case cases[] = {
      {"ASCII and controls unchanged", {"ab\r\n\a\b\t"}, "ab\r\n\a\b\t"},
      {"box and shade characters", {"\xC4\xDB\xB0"}, kHoriz + kBlock + kLight},
      {"non-breaking space 255", {"\xFF"}, "\xC2\xA0"},
      {"ANSI parameters and final untouched", {"\x1b[1;33m\xB0"}, "\x1b[1;33m" + kLight},
      {"ANSI cut between writes", {"\x1b", "[3", "0m\xC4"}, "\x1b[30m" + kHoriz},
      {"byte after ESC is its final", {"\x1b\xB0\xB0"}, "\x1b\xB0" + kLight},
      {"AVATAR attribute above 127 is a number", {Bytes({22, 1, 0x9E}) + "\xB0"}, Bytes({22, 1, 0x9E}) + kLight},
      {"AVATAR goto arguments", {Bytes({22, 8, 5, 10}) + "\xDB"}, Bytes({22, 8, 5, 10}) + kBlock},
      {"AVATAR repeat: character as UTF-8, count as it is",
       {Bytes({25, 0xB0, 0x85})},
       Bytes({25}) + kLight + Bytes({0x85})},
      {"AVATAR repeat cut after each byte", {Bytes({25}), Bytes({0xDB}), Bytes({0xB0}), "\xB0"},
       Bytes({25}) + kBlock + Bytes({0xB0}) + kLight},
      {"AVATAR area fill: attribute and sizes numbers, the fill a character",
       {Bytes({22, 13, 0x9F, 0xB1, 0xC8, 0x90})},
       Bytes({22, 13, 0x9F}) + kMedium + Bytes({0xC8, 0x90})},
      {"AVATAR pattern: k and n numbers, the pattern characters",
       {Bytes({22, 25, 2, 0xB0, 0xC4, 0x83})},
       Bytes({22, 25, 2}) + kLight + kHoriz + Bytes({0x83})},
      {"AVATAR scroll arguments", {Bytes({22, 10, 0x81, 0x82, 1, 23, 80})}, Bytes({22, 10, 0x81, 0x82, 1, 23, 80})},
      {"^V and no command: the byte after it is text", {"\x16\xB0\xB0"}, "\x16" + kLight + kLight},
      {"ESC inside an AVATAR argument is a number", {Bytes({22, 1, 27}) + "[\xB0"}, Bytes({22, 1, 27}) + "[" + kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerTextEncoder e;
    std::string out;
    for (const std::string& p : c.pieces) e.Encode(p, &out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(CallerCharsetSettings, ValuesAndTerminalTypes) {
  EXPECT_EQ(ParseCharsetSetting(nullptr), CharsetSetting::Auto);
  EXPECT_EQ(ParseCharsetSetting(""), CharsetSetting::Auto);
  EXPECT_EQ(ParseCharsetSetting("CP437"), CharsetSetting::Cp437);
  EXPECT_EQ(ParseCharsetSetting("utf8"), CharsetSetting::Utf8);
  EXPECT_EQ(ParseCharsetSetting("UTF-8"), CharsetSetting::Utf8);
  EXPECT_EQ(ParseCharsetSetting("Auto"), CharsetSetting::Auto);
  EXPECT_EQ(ParseCharsetSetting("latin1"), std::nullopt);
  EXPECT_EQ(ParseDelSetting(nullptr), DelSetting::Default);
  EXPECT_EQ(ParseDelSetting("Delete"), DelSetting::Delete);
  EXPECT_EQ(ParseDelSetting("backspace"), DelSetting::Backspace);
  EXPECT_EQ(ParseDelSetting("bs"), std::nullopt);

  for (const char* name : {"xterm", "XTERM-256COLOR", "rxvt-unicode", "screen.xterm-256color", "tmux-256color",
                           "linux", "PuTTY", "konsole", "gnome", "alacritty", "xterm-kitty", "kitty", "foot",
                           "vte-256color", "iTerm2", "st-256color"})
    EXPECT_EQ(CharsetForTerminalType(name), Charset::Utf8) << name;
  for (const char* name : {"ansi", "ANSI-BBS", "pcansi", "syncterm", "vt100", "dumb", "st", "", "unknown"})
    EXPECT_EQ(CharsetForTerminalType(name), Charset::Cp437) << name;
}

// The door's writes to a UTF-8 caller through the real output channel.
class Utf8Caller : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ::setenv("DOOR_CHARSET", "utf8", 1);
    CallerCharset() = CallerCharsetState{};
    DecideCallerCharset(ComOpenLine());
    ::unsetenv("DOOR_CHARSET");
  }
};

TEST_F(Utf8Caller, SettingUtf8MakesDelBackspace) {
  EXPECT_EQ(CallerCharset().charset, Charset::Utf8);
  EXPECT_TRUE(CallerCharset().delIsBackspace);
}

// A screen with a box and shades, written as a screen file writes it: the
// caller's terminal (libvterm in UTF-8) shows every character in the cell
// the local screen has it in, and the cursor where the local one is. (The
// AVATAR forms are in the encoder's table: libvterm knows no AVATAR.)
TEST_F(Utf8Caller, BoxesAndShadesStandWhereTheLocalScreenHasThem) {
  {
    ClearScreen();
    Write("\x1b[2;3H\xC9\xCD\xCD\xBB \xB0\xB1\xB2\xDB\r\n  \xBA\xAE\xAF\xBA");
    MoveCursor(10, 3);
    RepeatChar('\xB0', 5);  // a field's fill: ^Y for AVATAR
    Write("\x1b[4;3H\xC8\xCD\xCD\xBC");
    MoveCursor(12, 2);
    VtermScreen vt;
    const std::string sent = Sent();
    vt.FeedUtf8(sent);
    for (int row = 2; row <= 4; ++row) EXPECT_EQ(vt.RowText(row), LocalText(row)) << row;
    EXPECT_EQ(vt.CursorX(), Screen().CursorX());
    EXPECT_EQ(vt.CursorY(), Screen().CursorY());
    EXPECT_EQ(vt.Cp437At(3, 2), 0xC9);
    EXPECT_NE(sent.find(kCornerTL), std::string::npos);
    EXPECT_EQ(sent.find('\xC9'), std::string::npos);  // no code page 437 byte is left
  }
}

}  // namespace
}  // namespace kf::test
