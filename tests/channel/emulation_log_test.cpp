// The local emulation's interpreters alone, on a recording screen: each
// row feeds bytes (in one write or several) through the AVATAR and then the
// ANSI interpreter as the output channel does, and compares the log of
// what they did on the screen and handed back for the caller. Every
// handled sequence has a row; so do sequences split across writes and
// unknown and malformed ones. Each row starts at column 10, row 5, in
// attribute 07, the caller's terminal in 07, insert mode off.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/exitinfo.h"
#include "runtime/emulation.h"
#include "tests/support/recording_screen.h"

namespace kf::test {
namespace {

// One row of the table. The entries of writes go one after another through the same pair of
// interpreters, so a sequence may begin in one and end in a later one. The log must match exactly,
// down to the line break that ends each entry; an empty log says that nothing at all was recorded.
struct LogCase {
  const char* name;
  // A plain literal ends at its first zero byte when it becomes a std::string, so a row that needs
  // a zero builds its write with B.
  std::vector<std::string> writes;
  const char* log;
  // Last and with a default, so that only the two rows clipped at row 23 have to name it.
  bool statusPage = false;  // rows 24 and 25 hold a status page
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LogCase. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

// Makes a write from byte values and keeps zeros: B({25, 'x', 0}) is three bytes long, where the
// literal "\x19x\x00" would give two. It also spares a row the trap of a hex escape that swallows
// the hex digits after it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

// The channel's order: runs that AVATAR leaves alone go to the ANSI side
// in one piece, every other byte through AVATAR first.
std::string Interpret(const LogCase& c) {
  LocalScreen screen;
  TerminalState terminal;
  // Mode and window are set as a pair: with a status page the window ends at row 23, which is why
  // a fill of 30 rows from row 5 is logged as ending at 23.
  ExitInfo().Set(ei::StatusLineMode, c.statusPage ? 1 : 10);
  if (c.statusPage) screen.SetWindow(1, 1, 80, 23);
  // Placed after the window is set, so the row starts at 10,5 whatever SetWindow does with the
  // cursor. This set-up works on the screen directly and leaves no entry in the log, since the
  // interpreters are handed only the recorder below.
  screen.SetCursorRaw(10, 5);
  screen.attr = 7;
  LocalEmulationScreen local(screen, terminal);
  RecordingScreen rec(local);
  // Both interpreters live outside the loop over the writes, as they hold the unfinished part of a
  // sequence: "\x1b[1", "2;4" and "0H" together give the single entry goto 40,12.
  AvatarInterpreter avatar;
  AnsiInterpreter ansi;
  for (std::string_view w : c.writes) {
    // The header has no step of its own: each pass moves on either by the whole run or by the one
    // byte given to Feed.
    for (size_t at = 0; at < w.size();) {
      // Asked anew after every byte fed, because what counts as plain depends on where AVATAR
      // stands. In 22, 1, 27 the 27 is the colour argument and must not start an ANSI sequence, so
      // the "[1m" after it comes out as text.
      if (const size_t run = avatar.PlainRun(w.substr(at)); run > 0) {
        ansi.FeedText(rec, w.substr(at, run));
        at += run;
        continue;
      }
      // A fresh step for each byte, so nothing handed back for an earlier byte is noted twice.
      AvatarStep step;
      // Feed acts on the recorder while it runs, so a command's screen entries stand in the log
      // before its send entry.
      avatar.Feed(rec, w[at++], &step);
      if (!step.send.empty()) rec.Note("send " + LogQuoted(step.send));
      if (!step.pattern.empty()) {
        // Noted before it is drawn, and given to the ANSI side without passing through AVATAR
        // again. That keeps commands in a pattern from running: 22, 25, 3, 22, 3, 'x', 2 draws the
        // three bytes 22, 3, 'x' twice as text.
        rec.Note("pattern " + LogQuoted(step.pattern));
        ansi.FeedText(rec, step.pattern);
      }
      // Bytes that turned out to be no command come back here, such as the ^V together with the Z
      // of "\x16Z". Inside a command this is empty, and feeding nothing must add no entry.
      ansi.FeedText(rec, step.passOn);
    }
  }
  return rec.TakeLog();
}

// Puts the 33 of its row at place 151. The ones alone turn 07 into 0F; a 33 that still counted
// would give 0E. It must stay above kCases, whose initialisation reads it.
const std::string k150Ones = [] {
  std::string s;
  for (int i = 0; i < 150; ++i) s += "1;";
  return s;
}();

// Sequences name the row first, log entries the column: "\x1b[12;40H" gives goto 40,12. Areas are
// logged as first and last corner, so ^V ^L with 2 rows and 3 columns from 10,5 fills 10,5-12,6,
// and its colour 9A is logged as 1A without the blink bit. Logs in raw strings hold escapes such
// as \x16 as visible characters, not as bytes.
const LogCase kCases[] = {
    // ANSI: the cursor.
    {"CUU", {"\x1b[3A"}, "goto 10,2\n"},
    {"CUU not above the cursor's row", {"\x1b[5A"}, ""},
    {"CUU without a number moves one", {"\x1b[A"}, "goto 10,4\n"},
    {"CUU of 0 stays", {"\x1b[0A"}, "goto 10,5\n"},
    {"CUD", {"\x1b[4B"}, "goto 10,9\n"},
    {"CUD below the window is asked and ignored", {"\x1b[30B"}, "goto 10,35\n"},
    {"CUF", {"\x1b[2C"}, "goto 12,5\n"},
    {"CUB", {"\x1b[9D"}, "goto 1,5\n"},
    {"CUB not left of the cursor's column", {"\x1b[10D"}, ""},
    {"CUP", {"\x1b[12;40H"}, "goto 40,12\n"},
    {"HVP", {"\x1b[12;40f"}, "goto 40,12\n"},
    {"CUP home", {"\x1b[H"}, "goto 1,1\n"},
    {"CUP without a row", {"\x1b[;7H"}, "goto 7,1\n"},
    {"CUP zeros count as 1", {"\x1b[0;0H"}, "goto 1,1\n"},
    {"CUP below the screen", {"\x1b[26;1H"}, "goto 1,26\n"},
    {"SCP and RCP", {"\x1b[s\x1b[1;1H\x1b[u"}, "goto 1,1\ngoto 10,5\n"},
    {"DECSC and DECRC", {"\x1b" "7\x1b[H\x1b" "8"}, "goto 1,1\ngoto 10,5\n"},
    // ANSI: erasing and lines.
    {"ED 2", {"\x1b[2J"}, "clear-window\n"},
    {"ED without 2 does nothing", {"\x1b[J\x1b[1J"}, ""},
    {"EL", {"\x1b[K"}, "clear-eol\n"},
    {"IL", {"\x1b[2L"}, "insert-lines 2\n"},
    {"DL without a number", {"\x1b[M"}, "delete-lines 1\n"},
    // ANSI: colours.
    {"SGR bright yellow", {"\x1b[1;33m"}, "attr 0E\ncaller-attr 0E\n"},
    {"SGR blink, white on red, then a reset without parameters", {"\x1b[1;5;37;41m\x1b[m"},
     "attr CF\ncaller-attr CF\nattr 07\ncaller-attr 07\n"},
    {"SGR 25 takes the foreground the caller's terminal had", {"\x1b[1;32;25m"}, "attr 07\ncaller-attr 07\n"},
    {"SGR reverse and hidden", {"\x1b[7m\x1b[8m"}, "attr 70\ncaller-attr 70\nattr 00\ncaller-attr 00\n"},
    {"SGR parameters without an effect", {"\x1b[99;38;48m"}, "attr 07\ncaller-attr 07\n"},
    {"SGR past the hundredth parameter forgotten", {"\x1b[" + k150Ones + "33m"}, "attr 0F\ncaller-attr 0F\n"},
    // ANSI: what is passed over.
    {"finals without an action", {"\x1b[6n\x1b[1P\x1b[@\x1b[R"}, ""},
    {"private markers", {"\x1b[?7h\x1b[=7l\x1b[>1h\x1b[<1l"}, ""},
    {"ESC and a character other than [ is taken", {"\x1b" "QY"}, R"(text "Y"
)"},
    {"ESC twice: the second starts the sequence", {"\x1b\x1b[2C"}, "goto 12,5\n"},
    {"ESC inside a sequence starts again", {"\x1b[12\x1b[3A"}, "goto 10,2\n"},
    {"a number past 255 ends the sequence at its digit", {"\x1b[300C"}, R"(text "C"
)"},
    {"255 is kept", {"\x1b[255C"}, "goto 265,5\n"},
    {"the digit that passes 255 is not shown", {"\x1b[256Cx"}, R"(text "Cx"
)"},
    {"text around sequences", {"ab\x1b[Kcd"}, R"(text "ab"
clear-eol
text "cd"
)"},
    {"control bytes and high bytes are text for the screen", {"\a\b\r\n\x01\x7f\xdb"}, R"(text "\a\b\r\n\x01\x7F\xDB"
)"},
    // ANSI: split across writes.
    {"CUP split three ways", {"\x1b[1", "2;4", "0H"}, "goto 40,12\n"},
    {"ESC at the end of a write", {"ab\x1b", "[K"}, R"(text "ab"
clear-eol
)"},
    {"SGR split inside a number", {"\x1b[1;3", "3mX"}, R"(attr 0E
caller-attr 0E
text "X"
)"},

    // AVATAR.
    {"^L", {"\x0c"}, R"(attr 03
caller-attr 03
clear-window
insert-mode off
send "\x16\x01\x03\x0C"
)"},
    {"^L between text", {"ab\x0c" "cd"}, R"(text "ab"
attr 03
caller-attr 03
clear-window
insert-mode off
send "\x16\x01\x03\x0C"
text "cd"
)"},
    {"^Y", {"\x19*\x03"}, R"(text "***"
send "\x19*\x03"
)"},
    {"^Y none", {B({25, 'x', 0})}, R"(send "\x19x\x00"
)"},
    {"^V ^A: the blink bit stays off", {"\x16\x01\x9e"}, R"(insert-mode off
attr 1E
caller-attr 1E
send "\x16\x01\x9E"
)"},
    {"^V ^B", {"\x16\x02"}, R"(insert-mode off
attr 87
caller-attr 87
send "\x16\x02"
)"},
    {"^V ^C", {"\x16\x03"}, R"(insert-mode off
goto 10,4
send "\x16\x03"
)"},
    {"^V ^D", {"\x16\x04"}, R"(insert-mode off
goto 10,6
send "\x16\x04"
)"},
    {"^V ^E", {"\x16\x05"}, R"(insert-mode off
goto 9,5
send "\x16\x05"
)"},
    {"^V ^F", {"\x16\x06"}, R"(insert-mode off
goto 11,5
send "\x16\x06"
)"},
    {"^V ^G", {"\x16\x07"}, R"(insert-mode off
clear-eol
send "\x16\a"
)"},
    {"^V ^H row column", {"\x16\x08\x0c\x28"}, R"(insert-mode off
goto 40,12
send "\x16\b\x0C("
)"},
    {"^V ^I", {"\x16\x09"}, R"(insert-mode on
send "\x16\t"
)"},
    {"^V ^I: drawn text pushes the row, a return does not", {"\x16\x09" "x\r"}, R"(insert-mode on
send "\x16\t"
insert-cell
text "x\r"
)"},
    {"^V ^I: an ANSI move keeps insert mode", {"\x16\x09\x1b[2Cy"}, R"(insert-mode on
send "\x16\t"
goto 12,5
insert-cell
text "y"
)"},
    {"^V ^I: ^Y pushes for each character", {"\x16\x09\x19*\x02"}, R"(insert-mode on
send "\x16\t"
insert-cell
text "*"
insert-cell
text "*"
send "\x19*\x02"
)"},
    {"^V ^J", {B({22, 10, 1, 2, 3, 4, 6})}, R"(insert-mode off
scroll up 1 3,2-6,4
send "\x16\n\x01\x02\x03\x04\x06"
)"},
    {"^V ^J more lines than the area", {B({22, 10, 9, 2, 1, 3, 80})}, R"(insert-mode off
scroll up 2 1,2-80,3
send "\x16\n\t\x02\x01\x03P"
)"},
    {"^V ^J of 0 lines clears; columns past 80 count as 80", {B({22, 10, 0, 5, 1, 5, 200})}, R"(insert-mode off
fill 1,5-80,5 " " 07
send "\x16\n\x00\x05\x01\x05\xC8"
)"},
    {"^V ^J without an area", {B({22, 10, 1, 9, 9, 3, 3})}, R"(insert-mode off
send "\x16\n\x01\t\t\x03\x03"
)"},
    {"^V ^J stops above the status page", {B({22, 10, 1, 20, 1, 25, 80})}, R"(insert-mode off
scroll up 1 1,20-80,23
send "\x16\n\x01\x14\x01\x19P"
)", true},
    {"^V ^K; corners of 0 count as 1", {B({22, 11, 2, 0, 0, 2, 2})}, R"(insert-mode off
scroll down 2 1,1-2,2
send "\x16\x0B\x02\x00\x00\x02\x02"
)"},
    {"^V ^L", {B({22, 12, 0x9a, 2, 3})}, R"(insert-mode off
attr 1A
caller-attr 1A
fill 10,5-12,6 " " 1A
send "\x16\x0C\x9A\x02\x03"
)"},
    {"^V ^M", {B({22, 13, 0x1e, '#', 3, 5})}, R"(insert-mode off
attr 1E
caller-attr 1E
fill 10,5-14,7 "#" 1E
send "\x16\r\x1E#\x03\x05"
)"},
    {"^V ^M clipped at column 80", {B({22, 13, 7, '#', 1, 100})}, R"(insert-mode off
attr 07
caller-attr 07
fill 10,5-80,5 "#" 07
send "\x16\r\a#\x01d"
)"},
    {"^V ^M clipped above the status page", {B({22, 13, 7, '#', 30, 1})}, R"(insert-mode off
attr 07
caller-attr 07
fill 10,5-10,23 "#" 07
send "\x16\r\a#\x1E\x01"
)", true},
    {"^V ^M of 0 rows fills nothing", {B({22, 13, 0x1e, '#', 0, 5})}, R"(insert-mode off
attr 1E
caller-attr 1E
send "\x16\r\x1E#\x00\x05"
)"},
    {"^V ^N", {"\x16\x0e"}, R"(insert-mode off
delete-cell " " 07
send "\x16\x0E"
)"},
    {"^V ^Y: the caller gets the pattern, not the command", {B({22, 25, 2, 'a', 'b', 3})}, R"(pattern "ababab"
text "ababab"
)"},
    {"^V ^Y of none", {B({22, 25, 1, 'q', 0})}, ""},
    {"^V ^Y: commands in a pattern are text", {B({22, 25, 3, 22, 3, 'x', 2})}, R"(pattern "\x16\x03x\x16\x03x"
text "\x16\x03x\x16\x03x"
)"},
    {"^V ^Y keeps insert mode", {B({22, 9, 22, 25, 1, 'z', 1})}, R"(insert-mode on
send "\x16\t"
pattern "z"
insert-cell
text "z"
)"},
    // AVATAR: what is no command.
    {"^V and a letter", {"\x16Z"}, R"(text "\x16Z"
)"},
    {"^V and 0", {B({22, 0})}, R"(text "\x16\x00"
)"},
    {"^V and 15, past the commands", {B({22, 15})}, R"(text "\x16\x0F"
)"},
    {"^V and ESC: the ESC starts an ANSI sequence", {"\x16\x1b[K"}, R"(text "\x16"
clear-eol
)"},
    {"ESC inside an AVATAR argument is a number", {B({22, 1, 27}) + "[1m"}, R"(insert-mode off
attr 1B
caller-attr 1B
send "\x16\x01\x1B"
text "[1m"
)"},
    {"an AVATAR command inside an ANSI sequence", {"\x1b[1\x16\x04;5H"}, R"(insert-mode off
goto 10,6
send "\x16\x04"
goto 5,1
)"},
    // AVATAR: split across writes.
    {"^V ^H split three ways", {"\x16", "\x08\x0c", "\x28" "A"}, R"(insert-mode off
goto 40,12
send "\x16\b\x0C("
text "A"
)"},
    {"^Y split", {"\x19", "-", "\x02"}, R"(text "--"
send "\x19-\x02"
)"},
    {"^V ^Y split inside the pattern", {B({22, 25, 3, 'a'}), "b", B({'c', 2})}, R"(pattern "abcabc"
text "abcabc"
)"},
};

class EmulationLog : public ::testing::TestWithParam<LogCase> {
 protected:
  // Interpret writes the status line mode into the global call record; resetting it after each
  // row, failed or not, keeps it from reaching the next test.
  void TearDown() override { ExitInfoModule() = ExitInfoState{}; }
};

TEST_P(EmulationLog, Sequence) { EXPECT_EQ(Interpret(GetParam()), GetParam().log); }

INSTANTIATE_TEST_SUITE_P(AnsiAndAvatar, EmulationLog, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name and wants each name unique. Row 1 becomes
                           // 1_CUU_not_above_the_cursor_s_row; the index keeps apart names that
                           // differ only in punctuation, and shifts for later rows when one is
                           // inserted.
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(uint8_t(*p)) ? *p : '_';
                           return std::to_string(info.index) + "_" + n;
                         });

}  // namespace
}  // namespace kf::test
