// The caller's character set: what a UTF-8 caller receives for the door's
// code page 437 text, sequences and their arguments, and how the settings
// and the terminal type choose it.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/callerline.h"
#include "runtime/callercharset.h"
#include "tests/support/caller.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/caller_fixture.h"

namespace kf::test {
namespace {

constexpr int64_t kMs = 1000000;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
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
      {"AVATAR repeat of a character with no one-byte form: that many copies, no ^Y",
       {Bytes({25, 0xB0, 0x85})},
       Times(kLight, 0x85)},
      {"AVATAR repeat cut after each byte", {Bytes({25}), Bytes({0xDB}), Bytes({0x03}), "\xB0"},
       Times(kBlock, 3) + kLight},
      {"AVATAR repeat of an ASCII character stays the command", {Bytes({25, '-', 0x85}) + "\xB0"},
       Bytes({25, '-', 0x85}) + kLight},
      {"AVATAR repeat of none gives nothing", {Bytes({25, 0xC4, 0}) + "x"}, "x"},
      {"AVATAR repeat right after an escape", {"\x1b" + Bytes({25, 0xC4, 2})}, "\x1b" + kHoriz + kHoriz},
      {"AVATAR repeat whose character is ^Y", {Bytes({25, 25, 2, 25, 0xB0, 1})}, Bytes({25, 25, 2}) + kLight},
      {"AVATAR area fill: every byte of the command as it is, the fill character too",
       {Bytes({22, 13, 0x9F, 0xB1, 0xC8, 0x90}) + "\xB1"},
       Bytes({22, 13, 0x9F, 0xB1, 0xC8, 0x90}) + kMedium},
      {"AVATAR area fill cut after its fill character", {Bytes({22, 13, 0x1E, 0xDB}), Bytes({2, 3}) + "\xDB"},
       Bytes({22, 13, 0x1E, 0xDB, 2, 3}) + kBlock},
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

  for (const char* name : {"VT100", "vt102", "ANSI", "Unknown", "DUMB"})
    EXPECT_TRUE(IsGenericTerminalType(name)) << name;
  for (const char* name : {"ansi-bbs", "vt220", "syncterm", "xterm", "vt100-am", ""})
    EXPECT_FALSE(IsGenericTerminalType(name)) << name;
}

// What the caller sends while the door waits for the two answers: the
// answers come out, every other byte stays a key in its order.
TEST(CursorReportReader, TakesTheAnswersOutAndKeepsTheKeys) {
  struct Case {
    const char* name;
    std::string received;
    std::vector<std::pair<int, int>> reports;  // row, column
    std::string kept;
  };
  const Case cases[] = {
      {"two answers", "\x1b[3;10R\x1b[3;11R", {{3, 10}, {3, 11}}, ""},
      {"keys before, between and after", "ab\x1b[24;1Rc\x1b[24;3Rd", {{24, 1}, {24, 3}}, "abcd"},
      {"cursor keys stay keys", "\x1b[A\x1b[1;1R\x1bOB\x1b[1;2R", {{1, 1}, {1, 2}}, "\x1b[A\x1bOB"},
      {"a modified cursor key is no answer", "\x1b[1;5C\x1b[2;2R", {{2, 2}}, "\x1b[1;5C"},
      {"a row alone is no answer", "\x1b[5R", {}, "\x1b[5R"},
      {"Esc typed by itself before an answer", "\x1b\x1b[7;8R", {{7, 8}}, "\x1b"},
      {"Esc inside an unfinished sequence", "\x1b[1\x1b[7;8R", {{7, 8}}, "\x1b[1"},
      {"numbers left out count as 1", "\x1b[;R", {{1, 1}}, ""},
      {"an answer cut off at the end is kept", "x\x1b[12;4", {}, "x\x1b[12;4"},
      {"high bytes and NUL pairs are keys", std::string("\xC3\xA9\0H", 4), {}, std::string("\xC3\xA9\0H", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorReportReader r;
    for (char b : c.received) r.Feed(uint8_t(b));
    std::vector<std::pair<int, int>> got;
    for (const CursorPosition& p : r.Reports()) got.emplace_back(p.row, p.column);
    EXPECT_EQ(got, c.reports);
    EXPECT_EQ(r.Kept(), c.kept);
  }
}

// The decision and the bytes that erase the test's character.
TEST(CursorTest, TheColumnDecidesAndTheCharacterIsErased) {
  struct Case {
    const char* name;
    std::vector<CursorPosition> reports;
    std::optional<Charset> charset;
    std::string erase;
  };
  const Case cases[] = {
      {"moved by one: UTF-8", {{3, 10}, {3, 11}}, Charset::Utf8, "\x1b[3;10H \x1b[3;10H"},
      {"moved by two: code page 437", {{3, 10}, {3, 12}}, Charset::Cp437, "\x1b[3;10H  \x1b[3;10H"},
      {"not moved (a terminal that draws nothing)", {{1, 1}, {1, 1}}, std::nullopt, "\x1b[1;1H  \x1b[1;1H"},
      {"moved by three", {{1, 1}, {1, 4}}, std::nullopt, "\x1b[1;1H  \x1b[1;1H"},
      {"wrapped to the next row", {{5, 80}, {6, 2}}, std::nullopt, "\x1b[5;80H \x1b[5;80H"},
      {"one answer only", {{2, 79}}, std::nullopt, "\x1b[2;79H  \x1b[2;79H"},
      {"no answer", {}, std::nullopt, "\b\b  \b\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CharsetFromCursorReports(c.reports), c.charset);
    EXPECT_EQ(CursorTestErase(c.reports), c.erase);
  }
  EXPECT_EQ(cursortest::Sent(), "\x1b[6n\xC3\xA9\x1b[6n");
}

// A caller's terminal on the far end of the door's line, run by a script:
// it types `before` at once, answers telnet's question for its type with
// `name` (a refusal when empty), and answers the n-th cursor position
// request with answers[n] (keys typed after it included).
class ScriptedTerminal {
 public:
  struct Script {
    std::string before;
    std::string name;
    std::vector<std::string> answers;
  };
  ScriptedTerminal(int fd, Script script) : fd_(fd), script_(std::move(script)) {
    WriteAll(fd_, script_.before);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedTerminal() { Stop(); }
  // Ends the script and collects what is still on its way.
  std::string Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      received_ += ReadQuiet(fd_, 50, 1000);
    }
    return received_;
  }

 private:
  void Run() {
    size_t answered = 0;
    bool typeAnswered = false, nameAnswered = false;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, size_t(n));
      if (!typeAnswered && received_.find("\xFF\xFD\x18") != std::string::npos) {
        typeAnswered = true;
        WriteAll(fd_, script_.name.empty() ? "\xFF\xFC\x18" : "\xFF\xFB\x18");
      }
      if (!nameAnswered && received_.find("\xFF\xFA\x18\x01\xFF\xF0") != std::string::npos) {
        nameAnswered = true;
        WriteAll(fd_, std::string("\xFF\xFA\x18\x00", 4) + script_.name + "\xFF\xF0");
      }
      size_t requests = 0;
      for (size_t at = 0; (at = received_.find(cursortest::kRequest, at)) != std::string::npos; ++at) ++requests;
      for (; answered < requests && answered < script_.answers.size(); ++answered)
        WriteAll(fd_, script_.answers[answered]);
    }
  }

  int fd_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

// Opens COM1 on the line value names and settles its character set, as
// the door's start-up does; the milliseconds that took.
int64_t OpenComOneMs(const std::string& value) {
  setenv("DOOR_COM1", value.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  ComSetPort(0);
  ComInit();
  const int64_t ms = MsSince(start);
  ComFlush();  // the erasure waits for the first screen
  unsetenv("DOOR_COM1");
  return ms;
}

// DOOR_CHARSET=auto as the line opens: the terminal type where telnet
// gives a name that decides, else the cursor-position test, for a call
// record that says ANSI or AVATAR; what the caller typed meanwhile is read
// as keys afterwards, in its order.
TEST(CursorPositionTest, AutoAsksTheTerminalWhereNothingElseDecides) {
  IgnoreSigpipe();
  const std::string probe = cursortest::Sent();
  enum Record { Plain, Ansi, Avatar };
  struct Case {
    const char* name;
    const char* setting;  // DOOR_CHARSET
    bool telnet;
    Record record;
    ScriptedTerminal::Script script;
    Charset charset;
    std::string text;  // what the caller received, telnet left out
    std::string keys;  // the bytes the door reads afterwards
  };
  const Case cases[] = {
      {"a UTF-8 terminal", "auto", false, Ansi, {"", "", {"\x1b[3;10R", "\x1b[3;11R"}}, Charset::Utf8,
       probe + "\x1b[3;10H \x1b[3;10H", ""},
      {"an 8-bit terminal", "auto", false, Ansi, {"", "", {"\x1b[3;10R", "\x1b[3;12R"}}, Charset::Cp437,
       probe + "\x1b[3;10H  \x1b[3;10H", ""},
      {"keys typed before, between and after the answers", "auto", false, Ansi,
       {"ab", "", {"\x1b[1;1Rc\x1b[A", "\x1b[1;2Rd\x7f"}}, Charset::Utf8, probe + "\x1b[1;1H \x1b[1;1H",
       "abc\x1b[Ad\x7f"},
      {"an AVATAR call record", "auto", false, Avatar, {"", "", {"\x1b[1;1R", "\x1b[1;2R"}}, Charset::Utf8,
       probe + "\x1b[1;1H \x1b[1;1H", ""},
      {"a plain call record: nothing asked", "auto", false, Plain, {"k", "", {"\x1b[1;1R", "\x1b[1;2R"}},
       Charset::Cp437, "", "k"},
      {"cp437 set: nothing asked", "cp437", false, Ansi, {"k", "", {"\x1b[1;1R", "\x1b[1;2R"}}, Charset::Cp437,
       "", "k"},
      {"utf8 set: nothing asked", "utf8", false, Ansi, {"k", "", {"\x1b[1;1R", "\x1b[1;3R"}}, Charset::Utf8, "",
       "k"},
      {"telnet name that decides: nothing asked", "auto", true, Ansi, {"", "XTERM-256COLOR", {"\x1b[1;1R"}},
       Charset::Utf8, "", ""},
      {"telnet name of a BBS terminal: nothing asked", "auto", true, Ansi, {"", "SYNCTERM", {"\x1b[1;1R"}},
       Charset::Cp437, "", ""},
      {"telnet VT100 asks", "auto", true, Ansi, {"", "VT100", {"\x1b[9;1R", "\x1b[9;2R"}}, Charset::Utf8,
       probe + "\x1b[9;1H \x1b[9;1H", ""},
      {"telnet ANSI asks", "auto", true, Ansi, {"", "ANSI", {"\x1b[9;1R", "\x1b[9;3R"}}, Charset::Cp437,
       probe + "\x1b[9;1H  \x1b[9;1H", ""},
      {"telnet refusal asks", "auto", true, Ansi, {"", "", {"\x1b[9;1R", "\x1b[9;2R"}}, Charset::Utf8,
       probe + "\x1b[9;1H \x1b[9;1H", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRuntime();
    Terminal().ansiMode = c.record == Ansi;
    Terminal().avatarMode = c.record == Avatar;
    SocketPair sp;
    setenv("DOOR_CHARSET", c.setting, 1);
    ScriptedTerminal terminal(sp.peer, c.script);
    const int64_t ms = OpenComOneMs((c.telnet ? "telnet:fd:" : "fd:") + std::to_string(sp.ours));
    unsetenv("DOOR_CHARSET");
    const CallerCharsetState& cs = CallerCharset();
    EXPECT_EQ(cs.charset, c.charset);
    EXPECT_EQ(cs.delIsBackspace, c.charset == Charset::Utf8);
    EXPECT_EQ(cs.cursorTested, !c.text.empty());
    // Both answers end the wait at once.
    EXPECT_LT(ms, 450);
    EXPECT_EQ(WithoutTelnet(terminal.Stop()), c.text);
    std::string keys;
    CallerLine* line = ComOpenLine();
    ASSERT_NE(line, nullptr);
    for (int b; line->WaitInput(c.keys.size() > keys.size() ? 1000 * kMs : 0) && (b = line->ReadByte()) >= 0;)
      keys.push_back(char(b));
    EXPECT_EQ(keys, c.keys);
    Com() = ComState{};
  }
  ResetRuntime();
}

// A terminal that does not answer: code page 437 once 500 ms have passed,
// the character taken back with backspaces; one answer alone decides
// nothing either.
TEST(CursorPositionTest, NoAnswerIsCodePage437AfterHalfASecond) {
  IgnoreSigpipe();
  const std::string probe = cursortest::Sent();
  struct Case {
    const char* name;
    ScriptedTerminal::Script script;
    std::string text;
  };
  const Case cases[] = {
      {"silence", {"", "", {}}, probe + "\b\b  \b\b"},
      {"one answer", {"", "", {"\x1b[4;4R"}}, probe + "\x1b[4;4H  \x1b[4;4H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRuntime();
    SocketPair sp;
    ScriptedTerminal terminal(sp.peer, c.script);
    const int64_t ms = OpenComOneMs("fd:" + std::to_string(sp.ours));
    EXPECT_EQ(CallerCharset().charset, Charset::Cp437);
    EXPECT_FALSE(CallerCharset().delIsBackspace);
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 500 + 250);
    EXPECT_EQ(terminal.Stop(), c.text);
    Com() = ComState{};
  }
  ResetRuntime();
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

// A field's fill for an AVATAR caller: the repeat command to a code page
// 437 caller, that many copies of the character to a UTF-8 caller (whose
// AVATAR terminal could not read the character's two or three bytes inside
// the command); the local screen shows the same either way.
using CharsetDoor = DoorTest;

TEST_F(CharsetDoor, AvatarRepeatPerCharacterSet) {
  struct Case {
    const char* charset;
    char ch;
    uint8_t count;
    std::string sent;
  };
  const Case cases[] = {
      {"cp437", '\xB0', 5, Bytes({25, 0xB0, 5})},
      {"utf8", '\xB0', 5, Times(kLight, 5)},
      {"cp437", '.', 4, Bytes({25, '.', 4})},
      {"utf8", '.', 4, Bytes({25, '.', 4})},
      {"utf8", '\xC4', 200, Times(kHoriz, 200)},
  };
  SetMode(Mode::Avatar);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + std::to_string(uint8_t(c.ch)));
    ::setenv("DOOR_CHARSET", c.charset, 1);
    CallerCharset() = CallerCharsetState{};
    DecideCallerCharset(ComOpenLine());
    ::unsetenv("DOOR_CHARSET");
    Screen() = LocalScreen{};
    Sent();
    RepeatChar(c.ch, c.count);
    Write("|");
    EXPECT_EQ(Sent(), c.sent + "|");
    // The copies, then the bar.
    const int bar = c.count;
    EXPECT_EQ(Screen().At(bar % 80 + 1, bar / 80 + 1).ch, '|');
    EXPECT_EQ(Screen().At((bar - 1) % 80 + 1, (bar - 1) / 80 + 1).ch, uint8_t(c.ch));
    EXPECT_EQ(Screen().At(1, 1).ch, uint8_t(c.ch));
  }
}

// An area fill for an AVATAR caller goes out as the command the door
// wrote, byte for byte, to a UTF-8 caller as to a code page 437 one: the
// fill character is one byte of the command (a UTF-8 form there would be
// read as the row and column counts).
TEST_F(CharsetDoor, AvatarAreaFillIsTheSameCommandForEitherCharacterSet) {
  const std::string fill = Bytes({22, 13, 0x1E, 0xB1, 2, 4});  // ^V ^M attr 1E, 2 rows of 4 shades
  SetMode(Mode::Avatar);
  for (const char* charset : {"cp437", "utf8"}) {
    SCOPED_TRACE(charset);
    ::setenv("DOOR_CHARSET", charset, 1);
    CallerCharset() = CallerCharsetState{};
    DecideCallerCharset(ComOpenLine());
    ::unsetenv("DOOR_CHARSET");
    Screen() = LocalScreen{};
    Sent();
    Write(fill + "|");
    EXPECT_EQ(Sent(), fill + "|");
    // The area from the cursor, which stays where it was: the bar is
    // written over the first shade.
    for (int row = 1; row <= 2; ++row)
      for (int col = 1; col <= 4; ++col)
        if (col + row > 2) {
          EXPECT_EQ(Screen().At(col, row).ch, 0xB1) << col << "," << row;
        }
    EXPECT_EQ(Screen().At(1, 1).ch, '|');
    EXPECT_EQ(Screen().At(2, 1).attr, 0x1E);
    EXPECT_EQ(Screen().At(5, 1).ch, ' ');
  }
}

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
