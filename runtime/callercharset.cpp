// The caller's character set and DEL key (see callercharset.h).
#include "runtime/callercharset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "runtime/avatar.h"

namespace kf {

namespace {

constexpr uint8_t kEsc = 27;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The terminals that speak UTF-8 by default, as the start of their name.
constexpr std::string_view kUtf8Terminals[] = {
    "xterm", "rxvt", "screen", "tmux", "linux", "putty", "konsole",
    "gnome", "alacritty", "kitty", "foot", "vte", "iterm", "st-",
};

}  // namespace

std::optional<CharsetSetting> ParseCharsetSetting(const char* value) {
  if (!value || !*value) return CharsetSetting::Auto;
  const std::string v = Lower(value);
  if (v == "cp437") return CharsetSetting::Cp437;
  if (v == "utf8" || v == "utf-8") return CharsetSetting::Utf8;
  if (v == "auto") return CharsetSetting::Auto;
  return std::nullopt;
}

std::optional<DelSetting> ParseDelSetting(const char* value) {
  if (!value || !*value) return DelSetting::Default;
  const std::string v = Lower(value);
  if (v == "delete") return DelSetting::Delete;
  if (v == "backspace") return DelSetting::Backspace;
  return std::nullopt;
}

Charset CharsetForTerminalType(std::string_view name) {
  const std::string n = Lower(name);
  for (std::string_view t : kUtf8Terminals)
    if (n.compare(0, t.size(), t) == 0) return Charset::Utf8;
  return Charset::Cp437;
}

bool IsGenericTerminalType(std::string_view name) {
  const std::string n = Lower(name);
  return n == "vt100" || n == "vt102" || n == "ansi" || n == "unknown" || n == "dumb";
}

std::string cursortest::Sent() {
  return std::string(kRequest) + std::string(kCharacter) + std::string(kRequest);
}

// A report is ESC [ row ; column R with both numbers optional (1), as VT100
// answers; anything else that starts like one is handed on as the keys it
// was.
void CursorReportReader::Feed(uint8_t b) {
  constexpr int kMaxNumber = 9999;
  if (pending_.empty()) {
    if (b == kEsc) {
      pending_.push_back(char(b));
      at_ = CursorPosition{};
      inColumn_ = false;
    } else {
      kept_.push_back(char(b));
    }
    return;
  }
  if (pending_.size() == 1) {
    if (b == '[') {
      pending_.push_back(char(b));
      return;
    }
    Refuse();
    Feed(b);
    return;
  }
  int& number = inColumn_ ? at_.column : at_.row;
  if (b >= '0' && b <= '9') {
    pending_.push_back(char(b));
    number = std::min(number * 10 + (b - '0'), kMaxNumber);
  } else if (b == ';' && !inColumn_) {
    pending_.push_back(char(b));
    inColumn_ = true;
  } else if (b == 'R' && inColumn_) {
    reports_.push_back(CursorPosition{std::max(at_.row, 1), std::max(at_.column, 1)});
    pending_.clear();
  } else {
    // Another key's sequence (ESC [ A, ESC [ 1 ; 5 C): the keys keep it.
    pending_.push_back(char(b));
    Refuse();
  }
}

void CursorReportReader::Refuse() {
  // ESC followed by ESC: the first is a key by itself, the second may
  // start an answer.
  const bool escAgain = pending_.size() > 1 && uint8_t(pending_.back()) == kEsc;
  if (escAgain) pending_.pop_back();
  kept_ += pending_;
  pending_.clear();
  if (escAgain) Feed(kEsc);
}

std::optional<Charset> CharsetFromCursorReports(const std::vector<CursorPosition>& reports) {
  if (reports.size() < 2 || reports[0].row != reports[1].row) return std::nullopt;
  const int moved = reports[1].column - reports[0].column;
  if (moved == 1) return Charset::Utf8;
  if (moved == 2) return Charset::Cp437;
  return std::nullopt;
}

std::string CursorTestErase(const std::vector<CursorPosition>& reports) {
  if (reports.empty()) return "\b\b  \b\b";
  const CursorPosition& at = reports[0];
  const std::optional<Charset> c = CharsetFromCursorReports(reports);
  int cells = c == Charset::Utf8 ? 1 : 2;
  cells = std::max(std::min(cells, 80 - at.column + 1), 1);
  const std::string back = "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "H";
  return back + std::string(size_t(cells), ' ') + back;
}

namespace {

// The UTF-8 forms of code page 437's characters 128 to 255, worked out once.
struct Utf8Form {
  char bytes[4];
  uint8_t size;
};
const std::array<Utf8Form, 128>& HighForms() {
  static const std::array<Utf8Form, 128> forms = [] {
    std::array<Utf8Form, 128> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      std::string s;
      AppendUtf8(&s, Cp437ToUnicode(uint8_t(0x80 + i)));
      t[i].size = uint8_t(std::min(s.size(), sizeof t[i].bytes));
      std::memcpy(t[i].bytes, s.data(), t[i].size);
    }
    return t;
  }();
  return forms;
}

}  // namespace

// A byte of text: code page 437 above 127 becomes its UTF-8 form.
void CallerTextEncoder::Text(uint8_t b, std::string* out) {
  if (b < 0x80) {
    out->push_back(char(b));
  } else {
    const Utf8Form& f = HighForms()[b - 0x80];
    out->append(f.bytes, f.size);
  }
}

// An AVATAR command begins. A repeat (^Y x n) is held until it is whole,
// since how it goes out depends on its character.
void CallerTextEncoder::StartAvatar(char ch, std::string* out) {
  avatar_.assign(1, ch);
  state_ = State::Avatar;
  if (uint8_t(ch) != avatar::kRepeat) out->push_back(ch);
}

// ^Y x n once whole: as it is when x is one byte in UTF-8 as well, else n
// copies of x's UTF-8 form, which no AVATAR terminal could read inside the
// command.
void CallerTextEncoder::Repeat(std::string* out) {
  if (avatar_.size() < 3) return;
  const uint8_t x = uint8_t(avatar_[1]), n = uint8_t(avatar_[2]);
  if (x < 0x80)
    out->append(avatar_);
  else
    for (int i = 0; i < n; ++i) Text(x, out);
  avatar_.clear();
  state_ = State::Text;
}

// The states follow the local emulation's parsers (runtime/emulation.cpp),
// which read the same stream: ESC and what it takes up to its final
// character, and the AVATAR sequences by their lengths.
void CallerTextEncoder::Encode(std::string_view in, std::string* out) {
  out->reserve(out->size() + 3 * in.size());
  for (char ch : in) {
    const uint8_t b = uint8_t(ch);
    switch (state_) {
      case State::Avatar: {
        avatar_.push_back(ch);
        if (uint8_t(avatar_[0]) == avatar::kRepeat) {
          Repeat(out);
          break;
        }
        const int length = avatar::SequenceLength(avatar_);
        if (length < 0) {
          // ^V and no command: the byte after it is text.
          Text(b, out);
          avatar_.clear();
          state_ = State::Text;
          break;
        }
        if (avatar::IsCharacterArgument(avatar_, avatar_.size() - 1))
          Text(b, out);
        else
          out->push_back(ch);
        if (length > 0 && avatar_.size() >= size_t(length)) {
          avatar_.clear();
          state_ = State::Text;
        }
        break;
      }
      case State::Escape:
      case State::Csi:
        if (b == kEsc) {
          state_ = State::Escape;
        } else if (b == avatar::kCommand || b == avatar::kRepeat) {
          // The escape ends; the AVATAR sequence starts.
          StartAvatar(ch, out);
          break;
        } else if (state_ == State::Escape && b == '[') {
          state_ = State::Csi;
        } else if (state_ == State::Csi && ((b >= '0' && b <= '9') || b == ';' || (b >= '<' && b <= '?'))) {
          // parameters go on
        } else {
          state_ = State::Text;  // the final character: passed as it is
        }
        out->push_back(ch);
        break;
      case State::Text:
        if (b == kEsc) {
          state_ = State::Escape;
          out->push_back(ch);
        } else if (b == avatar::kCommand || b == avatar::kRepeat) {
          StartAvatar(ch, out);
        } else {
          Text(b, out);
        }
        break;
    }
  }
}

}  // namespace kf
