// The one-line field editor and the standard-input line reader. Field text
// goes out through the output channel, so both screens show it.
#include "runtime/editline.h"

#include <array>

#include "platform/scancodes.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

// Written to the screens: the bell, and a step one column back.
constexpr char kBell = 7;
constexpr char kBack = 8;

// Field text is the caller's data: it shows as itself, whatever codes it
// holds, before the channel is installed (KFSETUP) as well as after.
void WriteField(std::string_view s) { WriteLiteral(s); }

// A field on both screens: where it begins and its fill character. It
// shows what the model did, one step at a time.
struct FieldView {
  int startX, startY;
  char fill;

  // Position p of the field; a field runs on into the next row.
  void MoveTo(int p) const {
    int pos = (startX - 1) + p;
    int col = pos % 80 + 1;
    int row = startY + pos / 80;
    if (row > 25) row = 25;
    MoveCursor(uint8_t(col), uint8_t(row));
  }
  // The text, fills for the rest of the field, the cursor after the text.
  void Open(const FieldModel& m) const {
    WriteField(m.Text());
    RepeatChar(fill, uint8_t(m.Max() - m.Text().size()));
    MoveTo(m.Cursor());
  }
  // A text of length characters erased from its end, back to the start.
  void Erase(size_t length) const {
    MoveTo(int(length));
    std::string seq;
    for (size_t i = 0; i < length; ++i) {
      seq.push_back(kBack);
      seq.push_back(fill);
      seq.push_back(kBack);
    }
    if (!seq.empty()) Write(seq);
  }
  // A bell for each character the field refused.
  void Bells(size_t n) const { Write(std::string(n, kBell)); }
  // The text from the cursor on, one fill where its last character stood.
  void RedrawFromCursor(const FieldModel& m) const {
    WriteField(std::string_view(m.Text()).substr(size_t(m.Cursor())));
    Write(std::string(1, fill));
    MoveTo(m.Cursor());
  }
  void Show(const FieldModel& m, const FieldResult& r) const {
    const std::string& text = m.Text();
    const int p = m.Cursor();
    if (r.replaced) Erase(r.erased);
    switch (r.step) {
      case FieldStep::None:
      case FieldStep::InsertToggled: break;
      case FieldStep::Bell: Bells(1); break;
      case FieldStep::Moved: MoveTo(p); break;
      case FieldStep::Erased: Erase(r.erased); break;
      case FieldStep::Inserted:
        WriteField(std::string_view(text).substr(size_t(p - 1)));
        MoveTo(p);
        break;
      case FieldStep::Overwrote: WriteField(std::string_view(text).substr(size_t(p - 1), 1)); break;
      case FieldStep::DeletedBack:
        Write(std::string(1, kBack));
        RedrawFromCursor(m);
        break;
      case FieldStep::DeletedAt: RedrawFromCursor(m); break;
    }
  }
};

// After a key of the field: the caller's keys after it that change nothing
// in the field as it stands (a flood of them, say) are taken in a block.
// Returns how many of them were characters the field refuses, each of which
// rings its bell. What a key does is tried on a copy of the field, once for
// each key of the block: the keys taken leave the field as it is.
size_t DropInertKeys(const FieldModel& m) {
  enum class Inert : uint8_t { Unknown, No, Nothing, Bell };
  std::array<Inert, 512> known{};  // characters, then extended keys by scan code
  size_t bells = 0;
  DropRemoteKeys([&](QueuedKey k) {
    const bool extended = k.ch == key::kExtended;
    Inert& inert = known[extended ? 256 + k.scan : uint8_t(k.ch)];
    if (inert == Inert::Unknown) {
      FieldModel copy = m;
      const FieldResult r = copy.Key(k.ch, k.scan);
      inert = r.replaced || m.Ends(r.code)     ? Inert::No
              : r.step == FieldStep::None     ? Inert::Nothing
              : r.step == FieldStep::Bell     ? Inert::Bell
                                              : Inert::No;
    }
    if (inert == Inert::Bell) ++bells;
    return inert != Inert::No;
  });
  return bells;
}

}  // namespace

std::string ReadInputLine() {
  constexpr size_t kMaxLine = 126;  // the 128-byte buffer less CR LF
  std::string line;
  for (;;) {
    char ch = GetKey();
    uint8_t b = uint8_t(ch);
    if (ch == key::kExtended) {
      GetKey();
      continue;
    }
    if (ch == key::kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
      continue;
    }
    if (ch == key::kEnter) {
      WriteLn();
      break;
    }
    if (b < 32) continue;
    if (line.size() >= kMaxLine) {
      Write(std::string(1, kBell));  // the buffer is full
      continue;
    }
    WriteField(std::string_view(&ch, 1));
    line.push_back(ch);
  }
  line += "\r\n";
  return line;
}

void ShowFieldOpened(std::string_view text, uint8_t max, char fill) {
  const FieldView view{Screen().CursorX(), Screen().CursorY(), fill};
  view.Open(FieldModel(text, max, {}, {}));
}

char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill) {
  FieldModel m(*text, max, allowed, ending);
  const FieldView view{Screen().CursorX(), Screen().CursorY(), fill};
  *text = m.Text();
  view.Open(m);
  char code;
  do {
    const char ch = GetKey();
    const uint8_t scan = ch == key::kExtended ? uint8_t(GetKey()) : 0;
    const FieldResult r = m.Key(ch, scan);
    // The text stands edited after every key, should the call end in the
    // next wait.
    *text = m.Text();
    view.Show(m, r);
    code = r.code;
    if (!m.Ends(code)) view.Bells(DropInertKeys(m));
  } while (!m.Ends(code));
  return code;
}

}  // namespace kf
