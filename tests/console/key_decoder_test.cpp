// The sysop's terminal keys as PC keys: what a terminal sends for each key
// and what the program must see.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/keydecoder.h"

namespace kf {
namespace {

// Nanoseconds in a millisecond. The decoder is handed the time with each call, so the timing tests
// state their moments and never sleep.
constexpr int64_t kMs = 1000000;

// Takes keys until none is left. An extended key comes out as two entries, 0 and then its code, so
// Up adds 0 and 72.
std::vector<int> Drain(ConsoleKeyDecoder* d) {
  std::vector<int> out;
  while (d->Available()) out.push_back(d->Pop());
  return out;
}

// Feeds everything at time 0, then moves to the exact end of the Esc delay. Without that step a
// lone Esc or a sequence cut short would still be undecided and missing from the result.
std::vector<int> DecodeAll(const std::string& bytes) {
  ConsoleKeyDecoder d;
  d.Feed(bytes, 0);
  d.Expire(ConsoleKeyDecoder::kEscDelayNs);
  return Drain(&d);
}

// One row of the table: the bytes a terminal sends and the entries expected from Pop. An extended
// key takes two entries in keys.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};
// GoogleTest finds this by its name and prints the case with it, which keeps raw escape bytes out
// of the test output.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }


class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, ArriveAsPcKeys) {
  EXPECT_EQ(DecodeAll(GetParam().bytes), GetParam().keys) << GetParam().name;
}

// In sequences with a modifier, 2 is Shift, 3 is Alt and 5 is Ctrl: ESC [21;3~ is Alt-F10, code
// 113. A combination without a code here falls back to the plain key, as Ctrl-Up does to 72.
// Unknown complete sequences vanish, while one cut short comes out as its single characters.
// Literals such as "\x1b" "a" are split because a hex escape would take the a as another digit.
// Names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalKeys,
    ::testing::Values(
        KeyCase{"letter", "a", {'a'}},
        KeyCase{"enter", "\r", {13}},
        KeyCase{"line_feed_as_enter", "\n", {13}},
        KeyCase{"backspace_del", "\x7f", {8}},
        KeyCase{"backspace_ctrl_h", "\b", {8}},
        KeyCase{"tab", "\t", {9}},
        KeyCase{"ctrl_c_is_a_key", "\x03", {3}},
        KeyCase{"ctrl_at", std::string(1, '\0'), {0, 3}},
        KeyCase{"up", "\x1b[A", {0, 72}},
        KeyCase{"down", "\x1b[B", {0, 80}},
        KeyCase{"right", "\x1b[C", {0, 77}},
        KeyCase{"left", "\x1b[D", {0, 75}},
        KeyCase{"up_application_mode", "\x1bOA", {0, 72}},
        KeyCase{"left_application_mode", "\x1bOD", {0, 75}},
        KeyCase{"home", "\x1b[H", {0, 71}},
        KeyCase{"home_tilde", "\x1b[1~", {0, 71}},
        KeyCase{"home_ss3", "\x1bOH", {0, 71}},
        KeyCase{"end", "\x1b[F", {0, 79}},
        KeyCase{"end_tilde", "\x1b[4~", {0, 79}},
        KeyCase{"pgup", "\x1b[5~", {0, 73}},
        KeyCase{"pgdn", "\x1b[6~", {0, 81}},
        KeyCase{"ins", "\x1b[2~", {0, 82}},
        KeyCase{"del", "\x1b[3~", {0, 83}},
        KeyCase{"shift_tab", "\x1b[Z", {0, 15}},
        KeyCase{"ctrl_left", "\x1b[1;5D", {0, 115}},
        KeyCase{"ctrl_right", "\x1b[1;5C", {0, 116}},
        KeyCase{"f1", "\x1bOP", {0, 59}},
        KeyCase{"f4", "\x1bOS", {0, 62}},
        KeyCase{"f1_vt", "\x1b[11~", {0, 59}},
        KeyCase{"f5", "\x1b[15~", {0, 63}},
        KeyCase{"f6", "\x1b[17~", {0, 64}},
        KeyCase{"f10", "\x1b[21~", {0, 68}},
        KeyCase{"f1_linux_console", "\x1b[[A", {0, 59}},
        KeyCase{"alt_f1", "\x1b[1;3P", {0, 104}},
        KeyCase{"alt_f10", "\x1b[21;3~", {0, 113}},
        KeyCase{"shift_f1", "\x1b[1;2P", {0, 84}},
        KeyCase{"shift_f10", "\x1b[21;2~", {0, 93}},
        KeyCase{"ctrl_f5", "\x1b[15;5~", {0, 98}},
        KeyCase{"ctrl_shift_f1_as_f1", "\x1b[1;6P", {0, 59}},
        KeyCase{"ctrl_up_as_up", "\x1b[1;5A", {0, 72}},
        KeyCase{"shift_right_as_right", "\x1b[1;2C", {0, 77}},
        KeyCase{"ctrl_del_as_del", "\x1b[3;5~", {0, 83}},
        KeyCase{"home_rxvt", "\x1b[7~", {0, 71}},
        KeyCase{"end_rxvt", "\x1b[8~", {0, 79}},
        KeyCase{"tilde_16_is_no_key", "\x1b[16~x", {'x'}},
        KeyCase{"f5_linux_console", "\x1b[[E", {0, 63}},
        KeyCase{"linux_console_other_dropped", "\x1b[[Fx", {'x'}},
        KeyCase{"ss3_other_is_alt_o", "\x1bOZ", {0, 24, 'Z'}},
        KeyCase{"ss3_tilde_is_alt_o", "\x1bO~", {0, 24, '~'}},
        KeyCase{"alt_q", "\x1bq", {0, 16}},
        KeyCase{"alt_shift_q", "\x1bQ", {0, 16}},
        KeyCase{"alt_m", "\x1bm", {0, 50}},
        KeyCase{"alt_a", "\x1b" "a", {0, 30}},
        KeyCase{"alt_z", "\x1bz", {0, 44}},
        KeyCase{"alt_o_alone", "\x1bO", {0, 24}},
        KeyCase{"lone_esc_after_delay", "\x1b", {27}},
        KeyCase{"esc_esc", "\x1b\x1b", {27, 27}},
        KeyCase{"esc_then_digit", "\x1b" "1", {27, '1'}},
        KeyCase{"csi_cut_short", "\x1b[1;", {27, '[', '1', ';'}},
        KeyCase{"unknown_csi_dropped", "\x1b[99~x", {'x'}},
        KeyCase{"bracketed_paste_marks_dropped", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
        KeyCase{"utf8_e_acute", "\xc3\xa9", {130}},
        KeyCase{"utf8_box_line", "\xe2\x94\x80", {196}},
        KeyCase{"utf8_without_cp437_form_dropped", "a\xe2\x82\xac" "b", {'a', 'b'}},
        KeyCase{"stray_continuation_dropped", "\x80" "a", {'a'}},
        KeyCase{"broken_utf8_dropped", "\xc3" "a", {'a'}},
        KeyCase{"invalid_lead_dropped", "\xff" "a", {'a'}},
        KeyCase{"keys_in_a_row", "x\x1b[Ay", {'x', 0, 72, 'y'}}),
    [](const auto& info) { return std::string(info.param.name); });

// An Esc at 1000 ms is due at 1050: one millisecond earlier it is still open, and at the due time
// itself it is decided. DueNs then gives -1, meaning nothing is pending.
TEST(TerminalKeyTiming, EscWaitsFiftyMillisecondsBeforeItIsDecided) {
  ConsoleKeyDecoder d;
  d.Feed("\x1b", 1000 * kMs);
  EXPECT_FALSE(d.Available());
  EXPECT_EQ(d.DueNs(), 1050 * kMs);
  d.Expire(1049 * kMs);
  EXPECT_FALSE(d.Available());
  d.Expire(1050 * kMs);
  EXPECT_EQ(Drain(&d), (std::vector<int>{27}));
  EXPECT_EQ(d.DueNs(), -1);
}

TEST(TerminalKeyTiming, LetterWithinFiftyMillisecondsIsAlt) {
  ConsoleKeyDecoder d;
  d.Feed("\x1b", 0);
  d.Feed("q", 30 * kMs);
  EXPECT_EQ(Drain(&d), (std::vector<int>{0, 16}));
}

TEST(TerminalKeyTiming, LetterAfterTheDelayIsEscThenTheLetter) {
  ConsoleKeyDecoder d;
  d.Feed("\x1b", 0);
  // No Expire is called here. Feed itself must settle the overdue Esc before it takes the new
  // byte, or 60 ms would still give Alt-Q.
  d.Feed("q", 60 * kMs);
  EXPECT_EQ(Drain(&d), (std::vector<int>{27, 'q'}));
}

// The decoder keeps an unfinished sequence between calls: the three pieces make ESC [1;5C,
// Ctrl-Right, code 116.
TEST(TerminalKeyTiming, SequenceSplitAcrossReadsIsOneKey) {
  ConsoleKeyDecoder d;
  d.Feed("\x1b[", 0);
  d.Feed("1;5", 10 * kMs);
  d.Feed("C", 20 * kMs);
  EXPECT_EQ(Drain(&d), (std::vector<int>{0, 116}));
}

TEST(TerminalKeyTiming, NewEscAfterAKeyGetsItsOwnDelay) {
  ConsoleKeyDecoder d;
  d.Feed("\x1b", 0);
  // The second Esc arrives at 40 ms and is due at 90. If it inherited the first one's deadline of
  // 50, it would already be out at 60.
  d.Feed("x\x1b", 40 * kMs);  // Alt-X, then a fresh Esc
  EXPECT_EQ(Drain(&d), (std::vector<int>{0, 45}));
  d.Expire(60 * kMs);
  EXPECT_FALSE(d.Available());
  d.Expire(90 * kMs);
  EXPECT_EQ(Drain(&d), (std::vector<int>{27}));
}

TEST(TerminalKeyFlood, KeyboardBufferIsBounded) {
  ConsoleKeyDecoder d;
  d.Feed(std::string(1000, 'a'), 0);
  // Keys beyond the limit are dropped, not kept for later.
  EXPECT_EQ(Drain(&d).size(), ConsoleKeyDecoder::kMaxKeys);
}

TEST(TerminalKeyFlood, ExtendedKeyIsNeverHalfStored) {
  ConsoleKeyDecoder d;
  // Leaves room for one entry, while Up needs two. The whole key must go, since a stored 0 without
  // its code would make the next key look like an extended one.
  d.Feed(std::string(ConsoleKeyDecoder::kMaxKeys - 1, 'a'), 0);
  d.Feed("\x1b[A", 0);
  std::vector<int> keys = Drain(&d);
  ASSERT_EQ(keys.size(), ConsoleKeyDecoder::kMaxKeys - 1);
  EXPECT_EQ(keys.back(), 'a');
}

TEST(TerminalKeyFlood, EndlessSequenceDoesNotGrowTheBuffer) {
  ConsoleKeyDecoder d;
  std::string junk = "\x1b[";
  // With the opening this makes 1002 bytes of a sequence that has not ended.
  for (int i = 0; i < 500; ++i) junk += "1;";
  d.Feed(junk, 0);
  d.Feed("z", 1 * kMs);
  d.Expire(100 * kMs);
  std::vector<int> keys = Drain(&d);
  // The exact keys are left open. What counts is that some input comes through, that the flood
  // stays within 80 entries and that no deadline remains.
  ASSERT_FALSE(keys.empty());
  EXPECT_LE(keys.size(), 80u);
  EXPECT_EQ(d.DueNs(), -1);
}

}  // namespace
}  // namespace kf
