// The one-line field editor and the standard-input line reader. Field text
// goes out through the output channel, so both screens show it.
#include "runtime/editline.h"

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
// The editor's own keys: insert on or off, erase the field.
constexpr char kCtrlV = 22;
constexpr char kCtrlY = 25;
// The lead-in of the text control codes: never taken into a field.
constexpr char kBackquote = '`';

// --- the field editor's screen work ---------------------------------------

// Field text is the caller's data: it shows as itself, whatever codes it
// holds, before the channel is installed (KFSETUP) as well as after.
void WriteField(std::string_view s) { WriteLiteral(s); }

struct Field {
  int startX, startY;  // where the field begins
  void MoveTo(int p) const {
    int pos = (startX - 1) + p;
    int col = pos % 80 + 1;
    int row = startY + pos / 80;
    if (row > 25) row = 25;
    MoveCursor(uint8_t(col), uint8_t(row));
  }
};

void EraseField(const Field& f, std::string* text, int* p, char fill) {
  f.MoveTo(int(text->size()));
  std::string seq;
  for (size_t i = 0; i < text->size(); ++i) {
    seq.push_back(kBack);
    seq.push_back(fill);
    seq.push_back(kBack);
  }
  if (!seq.empty()) Write(seq);
  text->clear();
  *p = 0;
}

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

char EditLine(std::string* text, uint8_t max, CharSet allowed, CharSet ending, char fill) {
  allowed.reset(uint8_t(kBackquote));
  if (text->size() > max) text->resize(max);
  Field f{Screen().CursorX(), Screen().CursorY()};
  WriteField(*text);
  RepeatChar(fill, uint8_t(max - text->size()));

  bool clearFirst = true;
  bool insert = true;
  int p = int(text->size());
  f.MoveTo(p);

  // An ordinary character the field takes now.
  auto accepts = [&](char ch) {
    const int len = int(text->size());
    // A field of no length takes nothing, not even the key that would
    // first clear it.
    return allowed.test(uint8_t(ch)) && max > 0 && (clearFirst || ((len < max || !insert) && p < max));
  };
  // What a key does to the field as it stands, for the keys that change
  // nothing in it: none at all, or a bell (a character it refuses).
  enum class Inert { No, Nothing, Bell };
  auto inert = [&](QueuedKey k) {
    const int len = int(text->size());
    if (k.ch == key::kExtended) {
      char code = 0;
      switch (k.scan) {
        case scan::kLeft:
          if (p > 0) return Inert::No;
          code = editend::kLeftAtStart;
          break;
        case scan::kRight:
          if (p < len) return Inert::No;
          code = editend::kRightAtEnd;
          break;
        case scan::kUp: code = editend::kUp; break;
        case scan::kDown: code = editend::kDown; break;
        case scan::kShiftTab: code = editend::kBackTab; break;
        case scan::kDel:
        case scan::kCtrlRight:
          if (p < len) return Inert::No;
          break;
        case scan::kCtrlLeft:
          if (p > 0) return Inert::No;
          break;
        case scan::kHome:
        case scan::kEnd:
        case scan::kIns: return Inert::No;
        default: break;
      }
      return ending.test(uint8_t(code)) ? Inert::No : Inert::Nothing;
    }
    if (ending.test(uint8_t(k.ch))) return Inert::No;
    if (k.ch == key::kBackspace) return p == 0 ? Inert::Nothing : Inert::No;
    if (k.ch == kCtrlY || k.ch == kCtrlV || accepts(k.ch)) return Inert::No;
    return Inert::Bell;
  };

  char code;
  do {
    char ch = GetKey();
    code = ch;
    int len = int(text->size());
    if (ch == kCtrlY) {
      EraseField(f, text, &p, fill);
    } else if (ch == kCtrlV) {
      insert = !insert;
    } else if (ch == key::kBackspace) {
      if (p > 0) {
        text->erase(size_t(p - 1), 1);
        --p;
        Write(std::string(1, kBack));
        WriteField(std::string_view(*text).substr(size_t(p)));
        Write(std::string(1, fill));
        f.MoveTo(p);
      }
    } else if (ch != key::kExtended) {
      if (accepts(ch)) {
        if (clearFirst) EraseField(f, text, &p, fill);
        if (insert) {
          text->insert(size_t(p), 1, ch);
          ++p;
          WriteField(std::string_view(*text).substr(size_t(p - 1)));
          f.MoveTo(p);
        } else {
          if (p == int(text->size())) text->push_back(ch);
          ++p;
          WriteField(std::string_view(&ch, 1));
          (*text)[size_t(p - 1)] = ch;
        }
        if (p == max) code = editend::kFieldFull;
      } else if (!ending.test(uint8_t(ch))) {
        Write(std::string(1, kBell));
      }
    } else {
      uint8_t s = uint8_t(GetKey());
      code = 0;
      switch (s) {
        case scan::kHome:
          p = 0;
          f.MoveTo(p);
          break;
        case scan::kEnd:
          p = len;
          f.MoveTo(p);
          break;
        case scan::kLeft:
          if (p > 0) {
            --p;
            f.MoveTo(p);
          } else {
            code = editend::kLeftAtStart;
          }
          break;
        case scan::kRight:
          if (p < len) {
            ++p;
            f.MoveTo(p);
          } else {
            code = editend::kRightAtEnd;
          }
          break;
        case scan::kUp: code = editend::kUp; break;
        case scan::kDown: code = editend::kDown; break;
        case scan::kShiftTab: code = editend::kBackTab; break;
        case scan::kIns: insert = !insert; break;
        case scan::kDel:
          // Nothing lies after the cursor at the end of the text.
          if (p < len) {
            text->erase(size_t(p), 1);
            WriteField(std::string_view(*text).substr(size_t(p)));
            Write(std::string(1, fill));
            f.MoveTo(p);
          }
          break;
        case scan::kCtrlLeft:
          if (p > 0) {
            int i = p - 1;
            while (i > 0 && (*text)[size_t(i)] == ' ') --i;
            while (i > 0 && (*text)[size_t(i - 1)] != ' ') --i;
            p = i;
            f.MoveTo(p);
          }
          break;
        case scan::kCtrlRight:
          if (p < len) {
            int i = p + 1;
            while (i < len && (*text)[size_t(i)] != ' ') ++i;
            while (i < len && (*text)[size_t(i)] == ' ') ++i;
            p = i;
            f.MoveTo(p);
          }
          break;
        default: break;
      }
    }
    clearFirst = false;
    if (!ending.test(uint8_t(code))) {
      // The keys after this one that change nothing in the field (a flood
      // of them, say) are taken in a block, each with its bell.
      size_t bells = 0;
      DropRemoteKeys([&](QueuedKey k) {
        const Inert i = inert(k);
        if (i == Inert::Bell) ++bells;
        return i != Inert::No;
      });
      if (bells > 0) Write(std::string(bells, kBell));
    }
  } while (!ending.test(uint8_t(code)));
  return code;
}

}  // namespace kf
