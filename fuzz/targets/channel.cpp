// Text written by the door (screen files, language texts, the caller's
// data in them) through the output channel: the AVATAR and ANSI
// interpreters of the local emulation and, when on, the text control codes.
//
// A literal write (data from the call record, KERFAL.DAT or the caller)
// shows every byte as itself whatever codes it holds: one cell each, a
// control byte as "?", and no code or AVATAR command starts.
//
// Input: a mode byte (bits 0-1 plain, ANSI or AVATAR; bit 2 the text codes;
// bit 3 a status page below the window; bits 4-6 how the rest is cut into
// write statements; bit 7 literal writes), then the text.
// Dictionary: dict/ansi.dict
#include <array>
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/codes.h"
#include "fuzz/support/harness.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

constexpr size_t kPieces[] = {0, 1, 2, 3, 7, 16, 64, 128};

// The rows below the window hold the status line: the text never writes
// there.
using Rows = std::array<Cell, 2 * LocalScreen::kCols>;
Rows StatusRows() {
  Rows r;
  for (int c = 1; c <= LocalScreen::kCols; ++c) {
    r[size_t(c - 1)] = Screen().At(c, 24);
    r[size_t(c - 1 + LocalScreen::kCols)] = Screen().At(c, 25);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  // The BBS's directories: empty, so the codes that read BBS files find
  // none and nothing outside them is read.
  static test::TempDir dirs;
  Input in(data, size);
  uint8_t mode = in.Byte();
  auto m = (mode & 3) == 1 ? DoorRuntime::Mode::Ansi
           : (mode & 3) == 2 ? DoorRuntime::Mode::Avatar
                             : DoorRuntime::Mode::Plain;
  bool codes = mode & 4;
  bool statusPage = mode & 8;
  size_t pieceSize = kPieces[(mode >> 4) & 7];
  bool literal = mode & 0x80;
  DoorRuntime door(m, LineSettings{}, codes, 200);
  door.caller.StopTyping();
  Frame().startDir = dirs.path() + "/";
  Frame().homeDir = dirs.path() + "/";
  RaConfig().systemDir = dirs.path() + "/";
  ExitInfo().Set(ei::ScreenLines, 24);
  if (statusPage) {
    ExitInfo().Set(ei::StatusLineMode, 1);
    for (int c = 1; c <= LocalScreen::kCols; ++c) {
      Screen().Put(c, 24, Cell{uint8_t('A' + c % 26), 0x70});
      Screen().Put(c, 25, Cell{uint8_t('a' + c % 26), 0x70});
    }
    Screen().SetWindow(1, 1, 80, 23);
  }
  const Rows status = StatusRows();
  std::string text = in.Rest();
  RunCaught([&] {
    for (size_t at = 0; at < text.size();) {
      size_t n = pieceSize == 0 ? text.size() : pieceSize;
      std::string_view piece = std::string_view(text).substr(at, n);
      at += n;
      if (!literal) {
        Write(piece);
      } else {
        const int x = Screen().CursorX(), y = Screen().CursorY();
        WriteLiteral(piece);
        FUZZ_CHECK(Codes().codeSequence.empty() && Codes().colourCodeText.empty() &&
                       Codes().textCodeText.empty() && Codes().displayNameText.empty() &&
                       !Codes().fCodePending && !Codes().kCodePending,
                   "a literal write started a text code");
        FUZZ_CHECK(Channel().avatar.Collected() == 0, "a literal write started an AVATAR command");
        if (x + int(piece.size()) <= LocalScreen::kCols) {
          for (size_t i = 0; i < piece.size(); ++i) {
            uint8_t c = uint8_t(piece[i]);
            if (c < 32 || c == 127) c = '?';
            FUZZ_CHECK(Screen().At(x + int(i), y).ch == c, "column " + std::to_string(x + int(i)));
          }
          FUZZ_CHECK(Screen().CursorX() == x + int(piece.size()) && Screen().CursorY() == y);
        }
      }
      CheckScreen("write", true);
      CheckQueues("write");
      if (statusPage) FUZZ_CHECK(StatusRows() == status, "a write reached the status rows");
    }
  });
  CheckScreen("end");
  return 0;
}
