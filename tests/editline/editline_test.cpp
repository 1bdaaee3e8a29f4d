// The field editor: what the local screen and the caller's terminal show,
// the text it leaves and the code it returns for each way of editing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <ostream>
#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/callercharset.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/editline.h"
#include "runtime/keys.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "tests/support/fake_clock.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/module_state.h"

namespace kf {
namespace {

// Runs the field editor and the line reader with scripted keys and checks four things: the text,
// the returned code, the local screen's cells and a virtual terminal fed with the bytes sent to
// the caller. Keys come from the local queue or are written to the test's end of a socket pair.
// Field wires the global state, line and output channel; Edit runs one edit and collects its
// output, after which ExpectBothShow compares the two screens. The deadline must be set before
// every edit, because the hook from SetUp uses it to turn an endless wait into an exception.
constexpr int64_t kSecond = 1000000000;
constexpr int kCol = 10, kRow = 5;  // where the field begins

// An extended key is two characters in the queue, a zero and then the scan code. The zero is built
// with a count because a plain "\0" literal would convert to an empty string.
std::string Ext(int scan) { return std::string(1, '\0') + char(scan); }
const std::string kHome = Ext(scan::kHome), kEnd = Ext(scan::kEnd), kLeft = Ext(scan::kLeft),
                  kRight = Ext(scan::kRight), kUp = Ext(scan::kUp), kDown = Ext(scan::kDown),
                  kShiftTab = Ext(scan::kShiftTab), kIns = Ext(scan::kIns), kDel = Ext(scan::kDel),
                  kCtrlLeft = Ext(scan::kCtrlLeft), kCtrlRight = Ext(scan::kCtrlRight);

// Thrown out of the checkCall hook and so through the editor itself. Tests wrap their edits in
// ASSERT_NO_THROW, which turns a missing ending key into a failure.
struct NoMoreKeys : std::runtime_error {
  NoMoreKeys() : std::runtime_error("the editor waited for another key") {}
};

// The door is started, the caller sits on a socket pair with an ANSI
// terminal, and the output channel is installed.
class Field : public ::testing::Test {
 protected:
  void SetUp() override {
    kf::test::ResetRuntimeState();
    ExitInfo().Set(ei::StatusLineMode, 10);
    Frame().doorStarted = true;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer_ = sv[0];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
    setenv("DOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    setenv("DOOR_CHARSET", "cp437", 1);  // the cases of other sets choose again
    ComSetPort(0);
    ComInit();
    unsetenv("DOOR_CHARSET");
    InstallOutputChannel();
    SetClock(&clock_);
    // A test that runs out of keys ends instead of waiting for ever.
    Slots().checkCall = [this] {
      if (Keys().localKeys.empty() && Keys().remoteKeys.empty() && clock_.MonotonicNs() > deadline_)
        throw NoMoreKeys();
    };
    MoveCursor(kCol, kRow);
  }
  void TearDown() override {
    SetClock(nullptr);
    RemoveOutputChannel();
    ComDeinit();
    close(peer_);
    unsetenv("DOOR_COM1");
    Frame().doorStarted = false;
    kf::test::ResetRuntimeState();
  }

  // Runs one edit on keys from the local queue, changing text in place and returning the editor's
  // code. Control characters are outside the default allowed set of 32 to 255, so one that is
  // neither an editing key nor in ending is refused. If the editor throws, the flush and Receive
  // are skipped and caller_ keeps its earlier picture.
  char Edit(std::string* text, uint8_t max, const std::string& keys, const std::string& ending = "\r",
            CharSet allowed = CharRange(32, 255), char fill = '.') {
    Keys().localKeys = keys;
    // Five seconds on the fake clock, counted anew for each edit.
    deadline_ = clock_.MonotonicNs() + 5 * kSecond;
    char code = EditLine(text, max, allowed, MakeCharSet(ending), fill);
    ComFlush();
    Receive();
    return code;
  }
  // Moves everything waiting on the caller's end into the virtual terminal. Call ComFlush first,
  // or bytes still held on the door's side are missed.
  void Receive() {
    char buf[4096];
    ssize_t n;
    while ((n = read(peer_, buf, sizeof buf)) > 0) received_.append(buf, size_t(n));
    caller_.Feed(received_);
    // Set, not added to: the count covers only the bytes collected by this call.
    bells_ = int(std::count(received_.begin(), received_.end(), '\a'));
    // Emptied so the next call does not feed the same bytes to the terminal twice.
    received_.clear();
  }
  // Reads the cells from kCol on; a width of 5 gives columns 10 to 14.
  std::string LocalField(int width) const {
    std::string s;
    for (int c = kCol; c < kCol + width; ++c) s.push_back(char(Screen().At(c, kRow).ch));
    return s;
  }
  // Screen columns count from 1 and the row's text from 0, so column 10 is index 9.
  std::string CallerField(int width) const { return caller_.RowText(kRow).substr(kCol - 1, size_t(width)); }
  // The caller sees the field exactly as the local screen shows it.
  void ExpectBothShow(const std::string& shown, int cursorCol) {
    // The width comes from the expected string, so cells after it are not compared. With an empty
    // string only the cursor checks say anything.
    EXPECT_EQ(LocalField(int(shown.size())), shown);
    EXPECT_EQ(CallerField(int(shown.size())), shown);
    EXPECT_EQ(Screen().CursorX(), cursorCol);
    EXPECT_EQ(Screen().CursorY(), kRow);
    EXPECT_EQ(caller_.CursorX(), cursorCol);
    EXPECT_EQ(caller_.CursorY(), kRow);
  }

  FakeClock clock_;
  // In nanoseconds of clock_'s monotonic time. Tests that call the editor or line reader without
  // Edit set it themselves.
  int64_t deadline_ = 0;
  int peer_ = -1;
  std::string received_;
  // Keeps its picture from one Receive to the next within a test, as a real terminal would.
  test::VtermScreen caller_;
  int bells_ = 0;
};

// One row of the table below. The start column is 10, so the expected cursor is 10 plus the offset
// in the text, and shown has max cells with the fill included.
struct EditCase {
  const char* name;
  std::string text;
  // Passed on as uint8_t, so it has to stay within 0 to 255.
  int max;
  std::string keys;
  // The characters and editend codes that may end the edit; any other key has to be handled inside
  // the field.
  std::string ending;
  char code;
  std::string result;
  std::string shown;  // the field's cells on both screens
  int cursor;         // column of the cursor afterwards
  int bells;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }


class FieldCases : public Field, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FieldCases, EditsBothScreens) {
  const EditCase& c = GetParam();
  std::string text = c.text;
  char code = 0;
  // Fails and leaves the test here if the editor ran out of keys, since code and both screens
  // would then mean nothing.
  ASSERT_NO_THROW(code = Edit(&text, uint8_t(c.max), c.keys, c.ending));
  // Compared as unsigned numbers, so a mismatch prints as a readable value even for control codes.
  EXPECT_EQ(int(uint8_t(code)), int(uint8_t(c.code)));
  EXPECT_EQ(text, c.result);
  ExpectBothShow(c.shown, c.cursor);
  EXPECT_EQ(bells_, c.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldCases,
    ::testing::Values(
        EditCase{"shows_text_and_fill", "abc", 5, "\r", "\r", '\r', "abc", "abc..", 13, 0},
        EditCase{"first_key_replaces", "abc", 5, "x\r", "\r", '\r', "x", "x....", 11, 0},
        EditCase{"after_cursor_key_inserts", "abc", 5, kLeft + "x\r", "\r", '\r', "abxc", "abxc.", 13, 0},
        EditCase{"home_then_insert", "abc", 5, kHome + "x\r", "\r", '\r', "xabc", "xabc.", 11, 0},
        EditCase{"left_at_start", "abc", 5, kLeft + kLeft + kLeft + kLeft, {'\r', editend::kLeftAtStart},
                 editend::kLeftAtStart, "abc", "abc..", 10, 0},
        EditCase{"right_at_end", "abc", 5, kRight, {'\r', editend::kRightAtEnd}, editend::kRightAtEnd, "abc", "abc..",
                 13, 0},
        EditCase{"right_inside_moves", "abc", 5, kHome + kRight + "\r", {'\r', editend::kRightAtEnd}, '\r', "abc",
                 "abc..", 11, 0},
        EditCase{"up", "abc", 5, kUp, {editend::kUp}, editend::kUp, "abc", "abc..", 13, 0},
        EditCase{"down", "abc", 5, kDown, {editend::kDown}, editend::kDown, "abc", "abc..", 13, 0},
        EditCase{"shift_tab", "abc", 5, kShiftTab, {editend::kBackTab}, editend::kBackTab, "abc", "abc..", 13, 0},
        // The codes are the characters ^A to ^F: such a key in the ending set
        // ends the field as the code does.
        EditCase{"ctrl_a_key_ends_as_up", "abc", 5, "\x01", {editend::kUp}, editend::kUp, "abc", "abc..", 13, 0},
        EditCase{"codes_not_ending_go_on", "abc", 5, kUp + kLeft + "\r", "\r", '\r', "abc", "abc..", 12, 0},
        EditCase{"insert_on_full_refuses", "abcde", 5, kHome + "x\r", "\r", '\r', "abcde", "abcde", 10, 1},
        EditCase{"insert_off_overwrites_to_end", "abcde", 5, kHome + kIns + "xyzuvw\r", "\r", '\r', "xyzuv",
                 "xyzuv", 15, 1},
        EditCase{"ctrl_v_toggles_insert", "abcde", 5, kHome + "\x16" "q\r", "\r", '\r', "qbcde", "qbcde", 11, 0},
        EditCase{"filling_last_position_ends_full", "abc", 5, kEnd + "de", {'\r', editend::kFieldFull},
                 editend::kFieldFull, "abcde", "abcde", 15, 0},
        EditCase{"full_without_field_full_in_ending_goes_on", "abc", 5, kEnd + "def\r", "\r", '\r', "abcde",
                 "abcde", 15, 1},
        EditCase{"backquote_refused", "abc", 5, kEnd + "`\r", "\r", '\r', "abc", "abc..", 13, 1},
        EditCase{"not_allowed_rings", "abc", 5, kEnd + "\x01\r", "\r", '\r', "abc", "abc..", 13, 1},
        EditCase{"backspace", "abc", 5, "\b\r", "\r", '\r', "ab", "ab...", 12, 0},
        EditCase{"backspace_in_middle", "abc", 5, kLeft + "\b\r", "\r", '\r', "ac", "ac...", 11, 0},
        EditCase{"backspace_at_start_nothing", "abc", 5, kHome + "\b\r", "\r", '\r', "abc", "abc..", 10, 0},
        EditCase{"delete_under_cursor", "abc", 5, kHome + kDel + "\r", "\r", '\r', "bc", "bc...", 10, 0},
        EditCase{"delete_at_end_nothing", "abcde", 5, kEnd + kDel + "\r", "\r", '\r', "abcde", "abcde", 15, 0},
        EditCase{"delete_at_end_of_a_field_not_full_keeps_the_fill", "abc", 5, kEnd + kDel + "\r", "\r", '\r',
                 "abc", "abc..", 13, 0},
        EditCase{"ctrl_y_erases", "abc", 5, "\x19q\r", "\r", '\r', "q", "q....", 11, 0},
        EditCase{"ctrl_y_from_home", "abc", 5, kHome + "\x19\r", "\r", '\r', "", ".....", 10, 0},
        EditCase{"text_cut_to_max", "abcdefg", 5, "\r", "\r", '\r', "abcde", "abcde", 15, 0},
        EditCase{"ctrl_left_word_start", "one two three", 15, kCtrlLeft + "X\r", "\r", '\r', "one two Xthree",
                 "one two Xthree.", 19, 0},
        EditCase{"ctrl_left_twice", "one two three", 15, kCtrlLeft + kCtrlLeft + "X\r", "\r", '\r',
                 "one Xtwo three", "one Xtwo three.", 15, 0},
        EditCase{"ctrl_left_to_start", "one two", 10, kCtrlLeft + kCtrlLeft + kCtrlLeft + "X\r", "\r", '\r',
                 "Xone two", "Xone two..", 11, 0},
        EditCase{"ctrl_right_next_word", "one two three", 15, kHome + kCtrlRight + "X\r", "\r", '\r',
                 "one Xtwo three", "one Xtwo three.", 15, 0},
        EditCase{"ctrl_right_to_end", "one two", 10, kHome + kCtrlRight + kCtrlRight + kCtrlRight + "X\r", "\r",
                 '\r', "one twoX", "one twoX..", 18, 0},
        EditCase{"ending_character_not_allowed_no_bell", "abc", 5, "\x1b", "\x1b\r", 27, "abc", "abc..", 13, 0},
        // A field of no length takes nothing, not even as its first key.
        EditCase{"empty_field_refuses_the_first_key", "", 0, "x\r", "\r", '\r', "", "", 10, 1},
        EditCase{"empty_field_cuts_its_text", "abc", 0, "x\r", "\r", '\r', "", "", 10, 1},
        // A start text from the call record is data: it keeps its bytes, and
        // shows one cell a byte with no code in it acting.
        EditCase{"start_text_backquote_shows_once", "a`S:b", 6, "\r", "\r", '\r', "a`S:b", "a`S:b.", 15, 0},
        EditCase{"start_text_control_bytes_show_as_question_marks", "a\x1b[2J\x0c\x16\x08\x05\x0a", 10, "\r",
                 "\r", '\r', "a\x1b[2J\x0c\x16\x08\x05\x0a", "a?[2J?????", 20, 0},
        EditCase{"start_text_high_bit_letter_stays", "Jos\x82", 6, "\r", "\r", '\r', "Jos\x82", "Jos\x82..", 14,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys arrive over the line and the local queue stays empty. From column 13 the cursor steps
// back to 12, insert goes off, and x overwrites c, which gives "abx" with the cursor on 13 again.
TEST_F(Field, KeysFromTheCallerEditTheSameWay) {
  std::string text = "abc";
  // The caller's terminal: cursor left (ANSI), ^V insert off, x, Enter.
  ASSERT_EQ(write(peer_, "\x1b[D\x16x\r", 6), 6);
  deadline_ = clock_.MonotonicNs() + 5 * kSecond;
  char code = 0;
  ASSERT_NO_THROW(code = EditLine(&text, 5, CharRange(32, 255), MakeCharSet("\r"), '_'));
  ComFlush();
  Receive();
  EXPECT_EQ(code, '\r');
  EXPECT_EQ(text, "abx");
  ExpectBothShow("abx__", 13);
}

// The caller's terminal under DOOR_CHARSET and DOOR_DEL: what stands in the
// field afterwards, what the caller's terminal (libvterm, reading UTF-8 or
// code page 437 as the line speaks) shows, and the bytes the editor sent.
struct CharsetField {
  const char* name;
  const char* charset;  // DOOR_CHARSET
  const char* del;      // DOOR_DEL, nullptr: not set
  // Raw bytes in the terminal's own encoding, so an accented letter is two bytes from a UTF-8
  // caller and one from a code page 437 caller.
  std::string typed;    // the bytes the caller's terminal sends
  std::string result;   // the field's text (code page 437)
  // Compared byte for byte, so a change in how the editor redraws fails here even if the screen
  // looks the same.
  std::string line;     // the bytes the caller received while editing
};
void PrintTo(const CharsetField& c, std::ostream* os) { *os << c.name; }

class CharsetFields : public Field, public ::testing::WithParamInterface<CharsetField> {};

TEST_P(CharsetFields, TypedByTheCaller) {
  const CharsetField& c = GetParam();
  setenv("DOOR_CHARSET", c.charset, 1);
  if (c.del) setenv("DOOR_DEL", c.del, 1);
  // Starts the decision from default values, so nothing decided for an earlier case carries over.
  CallerCharset() = CallerCharsetState{};
  DecideCallerCharset(ComOpenLine());
  // Removed as soon as the decision is made, so that later tests do not inherit them.
  unsetenv("DOOR_CHARSET");
  unsetenv("DOOR_DEL");
  const bool utf8 = CallerCharset().charset == Charset::Utf8;
  // Empties the line of the cursor placement sent by SetUp; otherwise it would stand in front of
  // the editor's own bytes and the exact comparison would fail.
  ComFlush();
  Receive();  // the cursor placed on the field
  ASSERT_EQ(write(peer_, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
  deadline_ = clock_.MonotonicNs() + 5 * kSecond;
  std::string text;
  char code = 0;
  // The fill is the light shade block of code page 437, which also shows whether the fill is
  // translated for a UTF-8 caller.
  ASSERT_NO_THROW(code = EditLine(&text, 6, CharRange(32, 255), MakeCharSet("\r"), '\xB0'));
  ComFlush();
  std::string line;
  char buf[4096];
  // Read here instead of through Receive, because the raw bytes are compared and the way to feed
  // them depends on the character set.
  for (ssize_t n; (n = read(peer_, buf, sizeof buf)) > 0;) line.append(buf, size_t(n));
  EXPECT_EQ(code, '\r');
  EXPECT_EQ(text, c.result);
  EXPECT_EQ(line, c.line);
  if (utf8)
    caller_.FeedUtf8(line);
  else
    caller_.Feed(line);
  // Both screens hold one code page 437 byte a cell, so the text's length is also its width.
  // "Andr\x82" takes five cells and leaves one fill cell. A result longer than 6 would make the
  // count wrap round.
  std::string shown = c.result + std::string(6 - c.result.size(), '\xB0');
  ExpectBothShow(shown, kCol + int(c.result.size()));
}

const std::string kFill6 = "\xB0\xB0\xB0\xB0\xB0\xB0", kUtf8Fill = "\xE2\x96\x91";
// The fill takes three bytes in UTF-8 for one cell, so six cells are 18 bytes on the line but
// still only six columns to step back.
std::string Utf8Fill(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kUtf8Fill;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharsetFields,
    ::testing::Values(
        // A typo corrected with Backspace, as a Unix terminal sends it (DEL).
        CharsetField{"utf8_del_is_backspace", "utf8", nullptr, "Joe\x7fhn\r", "John",
                     Utf8Fill(6) + "\x1b[6DJoe\b" + kUtf8Fill + "\x1b[1Dhn"},
        CharsetField{"cp437_del_is_delete_as_always", "cp437", nullptr, "Joe\x7fhn\r", "Joehn",
                     kFill6 + "\x1b[6DJoe\xB0\x1b[1Dhn"},
        CharsetField{"utf8_del_set_to_delete", "utf8", "delete", "Joe\x7fhn\r", "Joehn",
                     Utf8Fill(6) + "\x1b[6DJoe" + kUtf8Fill + "\x1b[1Dhn"},
        // Delete at the end of the text: the fill under the cursor is drawn
        // again and the cursor steps back onto it; in a full field there is
        // no cell behind the text, and nothing is sent.
        CharsetField{"delete_at_the_end_draws_the_fill_again", "cp437", nullptr, "ab\x7f\r", "ab",
                     kFill6 + "\x1b[6Dab\xB0\x1b[1D"},
        CharsetField{"delete_at_the_end_of_a_full_field_sends_nothing", "cp437", nullptr, "abcdef\x7f\r",
                     "abcdef", kFill6 + "\x1b[6Dabcdef"},
        CharsetField{"cp437_del_set_to_backspace", "cp437", "backspace", "Joe\x7fhn\r", "John",
                     kFill6 + "\x1b[6DJoe\b\xB0\x1b[1Dhn"},
        // Characters typed in UTF-8 are stored in code page 437 and echoed
        // in UTF-8.
        CharsetField{"utf8_accent", "utf8", nullptr, "Andr\xC3\xA9\r", "Andr\x82",
                     Utf8Fill(6) + "\x1b[6DAndr\xC3\xA9"},
        CharsetField{"cp437_accent", "cp437", nullptr, "Andr\x82\r", "Andr\x82", kFill6 + "\x1b[6DAndr\x82"},
        CharsetField{"utf8_no_cp437_form", "utf8", nullptr, "5\xE2\x82\xAC\r", "5?",
                     Utf8Fill(6) + "\x1b[6D5?"},
        // The Unix terminal's Delete and Home keys edit; a sequence that is no
        // key never lands in the field.
        CharsetField{"utf8_home_and_delete_keys", "utf8", nullptr, "xab\x1b[1~\x1b[3~\x1bOF\r", "ab",
                     Utf8Fill(6) + "\x1b[6Dxab\x1b[3Dab" + kUtf8Fill + "\x1b[3D\x1b[2C"},
        CharsetField{"unknown_sequence_dropped", "utf8", nullptr, "a\x1b[200~b\r", "ab",
                     Utf8Fill(6) + "\x1b[6Dab"}),
    [](const auto& info) { return std::string(info.param.name); });

// The b takes the second and last position and ends the edit at once, so c must still be in the
// queue for whoever reads next.
TEST_F(Field, FilledFieldLeavesLaterKeysQueued) {
  std::string text;
  ASSERT_NO_THROW(Edit(&text, 2, "abc", {editend::kFieldFull}));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(Keys().localKeys, "c");
}

TEST_F(Field, BackquoteInStartTextIsShownAsItself) {
  std::string text = "a`b";
  // With no expander in the slot, the backquote must still come out as one ordinary cell: three
  // characters put the cursor on column 13.
  Slots().expandControlCode = {};
  ASSERT_NO_THROW(Edit(&text, 5, "\r"));
  EXPECT_EQ(text, "a`b");
  EXPECT_EQ(Screen().CursorX(), kCol + 3);
}

TEST_F(Field, WithoutTheChannelTheLocalFieldShowsItsTextAsIs) {
  // KFSETUP edits on the local screen only: a backquote is one cell there.
  RemoveOutputChannel();
  std::string text = "a`b";
  ASSERT_NO_THROW(Edit(&text, 5, "\r"));
  EXPECT_EQ(LocalField(5), "a`b..");
  EXPECT_EQ(Screen().CursorX(), kCol + 3);
  // Puts the channel back as SetUp left it, so that TearDown removes one that is installed.
  InstallOutputChannel();
}

// --- the standard-input line reader -----------------------------------------

TEST_F(Field, InputLineKeepsPrintableKeysAndEdits) {
  // The backspace takes away b, while cursor left and ^A do nothing, which leaves "acd". The
  // literal is split before d because "\x01d" would be read as one hex escape.
  Keys().localKeys = "ab\bc" + kLeft + "\x01" "d\r";
  deadline_ = clock_.MonotonicNs() + 5 * kSecond;
  std::string line;
  ASSERT_NO_THROW(line = ReadInputLine());
  // Enter alone was typed, yet the line comes back with both CR and LF.
  EXPECT_EQ(line, "acd\r\n");
  ComFlush();
  Receive();
  EXPECT_EQ(caller_.RowText(kRow).substr(kCol - 1, 4), "acd ");
  EXPECT_EQ(caller_.CursorY(), kRow + 1);
}

TEST_F(Field, InputLineOfAUtf8CallerTakesDelAsBackspace) {
  setenv("DOOR_CHARSET", "utf8", 1);
  CallerCharset() = CallerCharsetState{};
  DecideCallerCharset(ComOpenLine());
  unsetenv("DOOR_CHARSET");
  // Split after \x7f because c is a hex digit too. DEL removes b, and the two bytes of the
  // accented letter are stored as the single byte 0x82.
  const std::string typed = "ab\x7f" "c\xC3\xA9\r";
  ASSERT_EQ(write(peer_, typed.data(), typed.size()), ssize_t(typed.size()));
  deadline_ = clock_.MonotonicNs() + 5 * kSecond;
  std::string line;
  ASSERT_NO_THROW(line = ReadInputLine());
  EXPECT_EQ(line, "ac\x82\r\n");
}

TEST_F(Field, InputLineStoresAtMost126Characters) {
  // Four more than fit: the last four x are dropped, Enter still ends the line, and the result is
  // 128 characters with its CR LF.
  Keys().localKeys = std::string(130, 'x') + "\r";
  deadline_ = clock_.MonotonicNs() + 5 * kSecond;
  std::string line;
  ASSERT_NO_THROW(line = ReadInputLine());
  EXPECT_EQ(line, std::string(126, 'x') + "\r\n");
}

}  // namespace
}  // namespace kf
