// The caller's keys: bytes from the line (raw or telnet) through the key
// poll's translation into PC keys and into the field editor or the line
// reader, as the questionnaire and the password prompt read them.
//
// Input: a mode byte (bit 0 telnet; bits 1-2 the reader: field editor,
// line reader, plain keys; bit 3 overwrite first; bits 4-5 the line's
// character set: code page 437, UTF-8, auto with the caller's bytes already
// there when the line opens, UTF-8 with DEL as Delete), the field's length,
// column and row, the allowed characters, the fill character, the length
// of the field's starting text, that text, then the caller's bytes.
// Dictionary: dict/keys.dict
#include <string>

#include "fuzz/support/harness.h"
#include "platform/screen.h"
#include "runtime/editline.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

CharSet Allowed(uint8_t choice) {
  switch (choice % 5) {
    case 0: return CharRange(32, 255);                    // any text
    case 1: return MakeCharSet("0123456789-");            // a date or number
    case 2: return MakeCharSet("JjNnYy");                 // a yes or no
    case 3: return CharRange(32, 126);                    // plain ASCII
    default: return CharRange(0, 255);                    // everything
  }
}

void EditFields(Input& in, bool overwriteFirst) {
  uint8_t max = in.Byte() % 81;
  uint8_t col = uint8_t(in.Byte() % 80 + 1);
  uint8_t row = uint8_t(in.Byte() % 25 + 1);
  CharSet allowed = Allowed(in.Byte());
  char fill = char(in.Byte());
  std::string text = in.Take(in.Byte() % 90);
  CharSet ending = MakeCharSet("\r\x1b");
  for (char c : {editend::kUp, editend::kDown, editend::kBackTab, editend::kFieldFull})
    ending.set(uint8_t(c));
  if (overwriteFirst) ending.set(uint8_t(editend::kLeftAtStart)).set(uint8_t(editend::kRightAtEnd));
  // The characters the text may hold: those allowed, and those it started
  // with (the editor keeps what it was given until it is erased).
  CharSet mayHold = allowed;
  mayHold.reset('`');
  for (char c : text) mayHold.set(uint8_t(c));
  // A field that fits on its row shows its text (each byte as itself, a
  // control byte as "?") and the fill character after it, whatever was
  // typed; a fill that is a text code's lead-in is left out of the check.
  const bool fits = col + max <= 80 && uint8_t(fill) >= 32 && uint8_t(fill) != 127 && fill != '`';
  for (;;) {
    MoveCursor(col, row);
    char code = EditLine(&text, max, allowed, ending, fill);
    if (fits) {
      for (size_t i = 0; i < max; ++i) {
        uint8_t c = i < text.size() ? uint8_t(text[i]) : uint8_t(fill);
        if (c < 32 || c == 127) c = '?';
        FUZZ_CHECK(Screen().At(int(col + i), row).ch == c, "column " + std::to_string(col + i));
      }
    }
    FUZZ_CHECK(ending.test(uint8_t(code)));
    FUZZ_CHECK(text.size() <= max, std::to_string(text.size()) + " > " + std::to_string(max));
    for (char c : text) FUZZ_CHECK(mayHold.test(uint8_t(c)), "character " + std::to_string(uint8_t(c)));
    // (kFieldFull may also be a ^F that reached the editor as a key, as the
    // caller's ESC ^F does, so it says nothing of the text's length.)
    CheckScreen("field end");
    CheckQueues("field end");
  }
}

void ReadLines() {
  for (;;) {
    std::string line = ReadInputLine();
    FUZZ_CHECK(line.size() >= 2 && line.size() <= 128);
    FUZZ_CHECK(line.substr(line.size() - 2) == "\r\n");
    for (size_t i = 0; i + 2 < line.size(); ++i) FUZZ_CHECK(uint8_t(line[i]) >= 32);
    CheckScreen("line end");
  }
}

void ReadKeys() {
  for (;;) {
    char c = GetKey();
    // An extended key comes with its scan code, whatever else was typed.
    if (c == 0) {
      bool local = Keys().lastKeyLocal;
      GetKey();
      FUZZ_CHECK(Keys().lastKeyLocal == local);
    }
    CheckQueues("key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return -1;  // the socket takes it all at once
  Input in(data, size);
  uint8_t mode = in.Byte();
  LineSettings line;
  line.telnet = mode & 1;
  const int charset = (mode >> 4) & 3;
  line.charset = charset == 0 ? "cp437" : charset == 2 ? "auto" : "utf8";
  line.del = charset == 3 ? "delete" : "";
  int reader = (mode >> 1) & 3;
  // The field's parameters come before the caller's bytes.
  std::string params = reader == 0 || reader == 3 ? in.Take(6) : std::string();
  std::string extra;
  if (!params.empty()) {
    uint8_t n = params.size() == 6 ? uint8_t(params[5]) % 90 : 0;
    extra = in.Take(n);
  }
  const std::string keys = in.Rest();
  if (charset == 2) line.early = keys;
  DoorRuntime door(DoorRuntime::Mode::Ansi, line, false);
  if (charset != 2) door.caller.Type(keys);
  door.caller.StopTyping();
  int code = RunCaught([&] {
    if (reader == 0 || reader == 3) {
      std::string field = params + extra;
      Input fin(reinterpret_cast<const uint8_t*>(field.data()), field.size());
      EditFields(fin, reader == 3 || (mode & 8));
    } else if (reader == 1) {
      ReadLines();
    } else {
      ReadKeys();
    }
  });
  FUZZ_CHECK(code == 0, "the call ended with " + std::to_string(code));
  CheckScreen("end");
  return 0;
}
