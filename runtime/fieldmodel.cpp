// What a key does to a field's text, cursor and insert mode.
#include "runtime/fieldmodel.h"

#include "platform/scancodes.h"

namespace kf {

namespace {

// The editor's own keys: insert on or off, erase the field.
constexpr char kCtrlV = 22;
constexpr char kCtrlY = 25;
// The lead-in of the text control codes: never taken into a field.
constexpr char kBackquote = '`';

}  // namespace

CharSet MakeCharSet(std::string_view chars) {
  CharSet s;
  for (char c : chars) s.set(uint8_t(c));
  return s;
}

CharSet CharRange(uint8_t from, uint8_t to) {
  CharSet s;
  for (int c = from; c <= to; ++c) s.set(size_t(c));
  return s;
}

FieldModel::FieldModel(std::string_view text, uint8_t max, CharSet allowed, CharSet ending)
    : text_(text.substr(0, max)), max_(max), allowed_(allowed), ending_(ending), p_(int(text_.size())) {
  allowed_.reset(uint8_t(kBackquote));
}

FieldResult FieldModel::Key(char ch, uint8_t scan) {
  FieldResult r = ch == key::kExtended ? Extended(scan) : Character(ch);
  clearFirst_ = false;
  return r;
}

FieldResult FieldModel::Erase() {
  FieldResult r{FieldStep::Erased, 0, false, text_.size()};
  text_.clear();
  p_ = 0;
  return r;
}

FieldResult FieldModel::Character(char ch) {
  FieldResult r;
  r.code = ch;
  const int len = int(text_.size());
  if (ch == kCtrlY) {
    r = Erase();
    r.code = ch;
    return r;
  }
  if (ch == kCtrlV) {
    insert_ = !insert_;
    r.step = FieldStep::InsertToggled;
    return r;
  }
  if (ch == key::kBackspace) {
    if (p_ > 0) {
      text_.erase(size_t(p_ - 1), 1);
      --p_;
      r.step = FieldStep::DeletedBack;
    }
    return r;
  }
  // A field of no length takes nothing, not even the key that would first
  // clear it.
  const bool accepted =
      allowed_.test(uint8_t(ch)) && max_ > 0 && (clearFirst_ || ((len < max_ || !insert_) && p_ < max_));
  if (!accepted) {
    if (!ending_.test(uint8_t(ch))) r.step = FieldStep::Bell;
    return r;
  }
  if (clearFirst_) {
    r.replaced = true;
    r.erased = text_.size();
    text_.clear();
    p_ = 0;
  }
  if (insert_) {
    text_.insert(size_t(p_), 1, ch);
    r.step = FieldStep::Inserted;
  } else {
    if (p_ == int(text_.size())) text_.push_back(ch);
    text_[size_t(p_)] = ch;
    r.step = FieldStep::Overwrote;
  }
  ++p_;
  if (p_ == max_) r.code = editend::kFieldFull;
  return r;
}

FieldResult FieldModel::Extended(uint8_t scan) {
  FieldResult r;
  const int len = int(text_.size());
  switch (scan) {
    case scan::kHome:
      p_ = 0;
      r.step = FieldStep::Moved;
      break;
    case scan::kEnd:
      p_ = len;
      r.step = FieldStep::Moved;
      break;
    case scan::kLeft:
      if (p_ > 0) {
        --p_;
        r.step = FieldStep::Moved;
      } else {
        r.code = editend::kLeftAtStart;
      }
      break;
    case scan::kRight:
      if (p_ < len) {
        ++p_;
        r.step = FieldStep::Moved;
      } else {
        r.code = editend::kRightAtEnd;
      }
      break;
    case scan::kUp: r.code = editend::kUp; break;
    case scan::kDown: r.code = editend::kDown; break;
    case scan::kShiftTab: r.code = editend::kBackTab; break;
    case scan::kIns:
      insert_ = !insert_;
      r.step = FieldStep::InsertToggled;
      break;
    case scan::kDel:
      // At the end of the text nothing goes, but the fill is drawn again,
      // unless the field is full: there is no cell of the field behind its
      // last character.
      if (p_ < len) {
        text_.erase(size_t(p_), 1);
        r.step = FieldStep::DeletedAt;
      } else if (len < max_) {
        r.step = FieldStep::DeletedAt;
      }
      break;
    case scan::kCtrlLeft:
      if (p_ > 0) {
        int i = p_ - 1;
        while (i > 0 && text_[size_t(i)] == ' ') --i;
        while (i > 0 && text_[size_t(i - 1)] != ' ') --i;
        p_ = i;
        r.step = FieldStep::Moved;
      }
      break;
    case scan::kCtrlRight:
      if (p_ < len) {
        int i = p_ + 1;
        while (i < len && text_[size_t(i)] != ' ') ++i;
        while (i < len && text_[size_t(i)] == ' ') ++i;
        p_ = i;
        r.step = FieldStep::Moved;
      }
      break;
    default: break;
  }
  return r;
}

}  // namespace kf
