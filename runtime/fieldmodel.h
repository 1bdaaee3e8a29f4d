// The field editor's model: the text of one field, the cursor in it, the
// insert mode, and what each key does to them. It draws nothing and waits
// for nothing; EditLine (runtime/editline.h) feeds it the keys and shows
// each step on both screens.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view chars);
CharSet CharRange(uint8_t from, uint8_t to);

// How a field ended, besides the key that ended it. The codes are the
// characters ^A to ^F, so that an ending set holds them as those characters;
// a ^A that reaches the editor as a key (typed on the local keyboard) ends
// a field whose ending set holds kUp in the same way.
namespace editend {
constexpr char kUp = 1;           // cursor up
constexpr char kDown = 2;         // cursor down
constexpr char kBackTab = 3;      // Shift-Tab
constexpr char kLeftAtStart = 4;  // Left with the cursor at the start
constexpr char kRightAtEnd = 5;   // Right with the cursor at the end of the text
constexpr char kFieldFull = 6;    // the last position was filled
}  // namespace editend

// What one key did to the field, for the drawing to show.
enum class FieldStep : uint8_t {
  None,           // nothing changed
  Bell,           // a character the field refuses (and that ends nothing)
  InsertToggled,  // insert on or off; nothing to draw
  Moved,          // the cursor moved (or was put again where it stands)
  Erased,         // the whole text went, the cursor is at the start
  Inserted,       // a character went in before the cursor, the rest moved on
  Overwrote,      // a character took the place under the cursor (or was added)
  DeletedBack,    // the character before the cursor went
  DeletedAt,      // the character under the cursor went; at the end of the
                  // text of a field that is not full nothing went, and the
                  // fill under the cursor is drawn again
};

struct FieldResult {
  FieldStep step = FieldStep::None;
  char code = 0;          // the key, an editend code, or 0 (another extended key)
  bool replaced = false;  // the first key erased the text before it went in
  size_t erased = 0;      // the length of the text that was erased
};

class FieldModel {
 public:
  // The text is cut to max; a backquote (the lead-in of the text codes) is
  // never taken, whatever allowed says. The cursor starts after the text,
  // insert on, and the first key that is taken replaces the whole text.
  FieldModel(std::string_view text, uint8_t max, CharSet allowed, CharSet ending);

  // One key: a character, or an extended key (ch 0) with its scan code.
  FieldResult Key(char ch, uint8_t scan = 0);
  // The code ends the field.
  bool Ends(char code) const { return ending_.test(uint8_t(code)); }

  const std::string& Text() const { return text_; }
  int Cursor() const { return p_; }
  bool InsertMode() const { return insert_; }
  uint8_t Max() const { return max_; }

 private:
  FieldResult Character(char ch);
  FieldResult Extended(uint8_t scan);
  FieldResult Erase();

  std::string text_;
  uint8_t max_;
  CharSet allowed_, ending_;
  int p_;                    // characters before the cursor
  bool insert_ = true;
  bool clearFirst_ = true;   // no key has come yet
};

}  // namespace kf
