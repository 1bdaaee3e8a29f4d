// A text file shown to the caller as the door shows its screens: the file's
// bytes through the output channel with the text codes, paging at the
// caller's screen length, and the caller's keys answering the pauses and
// stopping the display.
//
// Input: a mode byte (bit 0 paging; bit 1 stop keys "sS"; bits 2-3 plain,
// ANSI or AVATAR; bit 4 telnet; bit 5 a UTF-8 caller), the caller's screen
// length, the file's
// bytes up to the mark "\xfeKY\xfe", then the caller's keys.
// Dictionary: dict/ansi.dict
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/display.h"
#include "fuzz/support/harness.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 6000) return -1;
  static test::TempDir dir;
  Input in(data, size);
  uint8_t mode = in.Byte();
  uint8_t lines = in.Byte();
  auto m = ((mode >> 2) & 3) == 1 ? DoorRuntime::Mode::Ansi
           : ((mode >> 2) & 3) == 2 ? DoorRuntime::Mode::Avatar
                                    : DoorRuntime::Mode::Plain;
  LineSettings line;
  line.telnet = mode & 16;
  line.charset = (mode & 32) ? "utf8" : "cp437";
  DoorRuntime door(m, line, true, 3000);
  Frame().startDir = dir.path() + "/";
  Frame().homeDir = dir.path() + "/";
  RaConfig().systemDir = dir.path() + "/";
  ExitInfo().Set(ei::ScreenLines, lines);
  const std::string path = dir / "screen.ans";
  test::WriteFileText(path, in.Until("\xfeKY\xfe"));
  door.caller.Type(in.Rest());
  door.caller.StopTyping();
  int code = RunCaught([&] {
    DisplayFile(path, (mode & 2) ? "sS" : "", mode & 1);
    CheckScreen("display end");
    CheckQueues("display end");
  });
  FUZZ_CHECK(code == -1 || code == 0, "ended with " + std::to_string(code));
  if (code == -1) FUZZ_CHECK(!Display().displayActive && Display().depth == 0, "a display is left open");
  FUZZ_CHECK(Display().depth <= kMaxDisplayDepth);
  CheckScreen("end");
  return 0;
}
