// The field editor's model alone: keys in, the text, the cursor and the
// code of the last key out; no screen, no line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/scancodes.h"
#include "runtime/fieldmodel.h"

namespace kf {
namespace {

// Builds the two bytes of an extended key, a 0 and then the scan code. The 0 is made with a count
// because a plain "\0" literal would convert to an empty string. The result holds a zero byte, so
// it must stay a std::string while keys are joined to it.
std::string Ext(int scan) { return std::string(1, '\0') + char(scan); }
const std::string kHome = Ext(scan::kHome), kEnd = Ext(scan::kEnd), kLeft = Ext(scan::kLeft),
                  kRight = Ext(scan::kRight), kUp = Ext(scan::kUp), kIns = Ext(scan::kIns),
                  kDel = Ext(scan::kDel), kCtrlLeft = Ext(scan::kCtrlLeft), kCtrlRight = Ext(scan::kCtrlRight);

// One row of the table below. Rows are filled by position, so a field moved or added here shifts
// the values of each row.
struct ModelCase {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  std::string text;
  // Narrowed to uint8_t when the model is made, so keep it within 0 to 255.
  int max;
  std::string keys;  // characters; 0 and a scan code for an extended key
  std::string result;
  // Counted from 0; in "abcde" a cursor of 5 stands after the last character.
  int cursor;
  char code;        // of the last key
  FieldStep step;   // of the last key
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in ModelCase's namespace; a
// failing row then shows its name.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The ending set of the door's fields: up, down, Enter, Esc.
const CharSet kEnding = MakeCharSet(std::string{editend::kUp, editend::kDown, '\r', '\x1b'});

class ModelCases : public ::testing::TestWithParam<ModelCase> {};

// Each row gets a new model and plays all its keys, but code and step are compared for the last
// key alone.
TEST_P(ModelCases, KeysGiveTextCursorAndCode) {
  const ModelCase& c = GetParam();
  // The backquote lies inside 32 to 255, so the row that refuses it tests a rule of the model, not
  // of this set.
  FieldModel m(c.text, uint8_t(c.max), CharRange(32, 255), kEnding);
  // A row without keys never enters the loop and is compared with this default result: code 0,
  // step None.
  FieldResult r;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    const char ch = c.keys[i];
    // The inner ++i consumes the scan code, so it isn't played as a character of its own; a 0 in
    // keys must therefore be followed by one.
    r = ch == '\0' ? m.Key(ch, uint8_t(c.keys[++i])) : m.Key(ch);
  }
  EXPECT_EQ(m.Text(), c.result);
  EXPECT_EQ(m.Cursor(), c.cursor);
  EXPECT_EQ(int(r.code), int(c.code));
  EXPECT_EQ(int(r.step), int(c.step));
}

// In "after_a_move_a_key_inserts" the cursor goes from 3 to 2, then x lands between b and c:
// "abxc", cursor 3. In "last_place_filled_gives_full" End keeps "abc" from being replaced, d makes
// four characters and e the fifth, so the code is kFieldFull instead of 'e'. In "\x16q" the q ends
// the hex escape; a letter from a to f there would be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelCases,
    ::testing::Values(
        ModelCase{"start_text_cut_cursor_after_it", "abcdefg", 5, "", "abcde", 5, 0, FieldStep::None},
        ModelCase{"first_key_replaces", "abc", 5, "x", "x", 1, 'x', FieldStep::Inserted},
        ModelCase{"after_a_move_a_key_inserts", "abc", 5, kLeft + "x", "abxc", 3, 'x', FieldStep::Inserted},
        ModelCase{"full_with_insert_rings", "abcde", 5, kHome + "x", "abcde", 0, 'x', FieldStep::Bell},
        ModelCase{"insert_off_overwrites", "abcde", 5, kHome + kIns + "xy", "xycde", 2, 'y', FieldStep::Overwrote},
        ModelCase{"insert_off_grows_at_the_end", "ab", 5, kEnd + kIns + "c", "abc", 3, 'c', FieldStep::Overwrote},
        ModelCase{"ctrl_v_toggles_insert", "abcde", 5, kHome + "\x16q", "qbcde", 1, 'q', FieldStep::Overwrote},
        ModelCase{"insert_key_changes_only_the_mode", "abc", 5, kLeft + kIns, "abc", 2, 0, FieldStep::InsertToggled},
        ModelCase{"last_place_filled_gives_full", "abc", 5, kEnd + "de", "abcde", 5, editend::kFieldFull,
                  FieldStep::Inserted},
        ModelCase{"backquote_never_taken", "abc", 5, kEnd + "`", "abc", 3, '`', FieldStep::Bell},
        ModelCase{"ending_key_refused_without_bell", "abc", 5, kEnd + "\x1b", "abc", 3, '\x1b', FieldStep::None},
        ModelCase{"backspace", "abc", 5, kLeft + "\b", "ac", 1, '\b', FieldStep::DeletedBack},
        ModelCase{"backspace_at_the_start", "abc", 5, kHome + "\b", "abc", 0, '\b', FieldStep::None},
        ModelCase{"delete_under_the_cursor", "abc", 5, kHome + kDel, "bc", 0, 0, FieldStep::DeletedAt},
        ModelCase{"delete_at_the_end_redraws_the_fill", "abc", 5, kEnd + kDel, "abc", 3, 0, FieldStep::DeletedAt},
        ModelCase{"delete_at_the_end_of_a_full_field", "abcde", 5, kEnd + kDel, "abcde", 5, 0, FieldStep::None},
        ModelCase{"delete_in_a_field_of_no_length", "", 0, kDel, "", 0, 0, FieldStep::None},
        ModelCase{"ctrl_y_erases", "abc", 5, "\x19", "", 0, '\x19', FieldStep::Erased},
        ModelCase{"left_at_the_start", "abc", 5, kHome + kLeft, "abc", 0, editend::kLeftAtStart, FieldStep::None},
        ModelCase{"right_at_the_end", "abc", 5, kRight, "abc", 3, editend::kRightAtEnd, FieldStep::None},
        ModelCase{"up", "abc", 5, kUp, "abc", 3, editend::kUp, FieldStep::None},
        ModelCase{"ctrl_left_to_the_word_start", "one two three", 15, kCtrlLeft, "one two three", 8, 0,
                  FieldStep::Moved},
        ModelCase{"ctrl_left_over_blanks", "one two  ", 15, kCtrlLeft, "one two  ", 4, 0, FieldStep::Moved},
        ModelCase{"ctrl_right_to_the_next_word", "one two three", 15, kHome + kCtrlRight, "one two three", 4, 0,
                  FieldStep::Moved},
        ModelCase{"ctrl_right_at_the_end", "one", 5, kCtrlRight, "one", 3, 0, FieldStep::None},
        ModelCase{"no_length_takes_nothing", "abc", 0, "x", "", 0, 'x', FieldStep::Bell}),
    [](const auto& info) { return std::string(info.param.name); });

// The first key that is taken erases the text it replaces; later ones do
// not, and a key that is not taken spends the replacing as well.
TEST(FieldModel, OnlyTheFirstKeyReplaces) {
  FieldModel m("abc", 5, CharRange('a', 'z'), kEnding);
  FieldResult r = m.Key('x');
  EXPECT_TRUE(r.replaced);
  // The length of the replaced "abc".
  EXPECT_EQ(r.erased, 3u);
  EXPECT_FALSE(m.Key('y').replaced);
  EXPECT_EQ(m.Text(), "xy");

  // A new model, since the first has already spent its replacing.
  FieldModel refused("abc", 5, CharRange('a', 'z'), kEnding);
  // '1' is outside a to z; it leaves "abc" and the cursor at 3, which is why the x that follows
  // gives "abcx".
  EXPECT_EQ(refused.Key('1').step, FieldStep::Bell);
  r = refused.Key('x');
  EXPECT_FALSE(r.replaced);
  EXPECT_EQ(refused.Text(), "abcx");
}

}  // namespace
}  // namespace kf
