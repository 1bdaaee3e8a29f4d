// The inter-node message NODEn.RA, which other lines, other programs and
// other callers write: shown to this line's caller when the screen is
// cleared, as the door start-up has it (the terminal's ClearScreen calls
// the showNodeMessage slot), on a multi-line BBS with the text commands of
// CONFIG.RA on.
//
// The screen and the queues stay within their bounds and nothing outside
// the BBS's directories is opened. The message is other people's text:
// nothing in it acts. No text code is expanded (no file displayed, no program run, no
// colour or cursor code, no hang-up), no file but NODEn.RA is opened, the
// line is not hung up, NODEn.RA is gone from its name before the first
// byte of it goes to the caller (and after the message), and every byte
// the caller gets besides the clears of the screen is printable or a line
// end (^A waits for Enter and sends nothing).
//
// Input: a mode byte (bits 0-1 plain, ANSI or AVATAR; bit 2 the node files'
// directory given in CONFIG.RA, else the system directory; bit 3 that
// directory without its final backslash; bit 4 the caller hangs up after
// the keys, else stays until the call's poll budget ends it), the node
// number, the file's bytes up to the mark "\xfeKY\xfe", then the caller's
// keys.
// Dictionary: dict/nodemessage.dict
#include <sys/stat.h>

#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/codes.h"
#include "display/nodemessage.h"
#include "fuzz/support/harness.h"
#include "fuzz/support/watched_calls.h"
#include "runtime/com.h"
#include "runtime/slots.h"
#include "runtime/terminal.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

// What ExpandControlCode takes as a code or the start of one.
bool StartsACode(char ch) {
  switch (ch) {
    case '`': case 1: case 6: case 7: case 11: case 12: case 23: case 24: case 26: return true;
    default: return false;
  }
}

bool CodesIdle() {
  const CodesState& c = Codes();
  return c.codeSequence.empty() && c.colourCodeText.empty() && c.textCodeText.empty() &&
         c.displayNameText.empty() && c.commandText.empty() && !c.fCodePending && !c.kCodePending;
}

// text without every occurrence of part.
std::string Without(std::string text, const std::string& part) {
  if (part.empty()) return text;
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 6000) return -1;
  static test::TempDir dir;
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const int node = in.Byte() % 100 + 1;
  const auto m = (mode & 3) == 1 ? DoorRuntime::Mode::Ansi
                 : (mode & 3) == 2 ? DoorRuntime::Mode::Avatar
                                   : DoorRuntime::Mode::Plain;
  const std::string message = in.Until("\xfeKY\xfe");
  const std::string keys = in.Rest();

  const std::string nodeDir = dir / "nodes";
  mkdir(nodeDir.c_str(), 0755);
  const std::string path = ((mode & 4) ? nodeDir : dir.path()) + "/NODE" + std::to_string(node) + ".RA";
  // A file the ^K! code could show, beside the node files.
  test::WriteFileText(dir / "SHOWN.ASC", "a file shown");

  DoorRuntime door(m, LineSettings{}, true, 500);
  Frame().startDir = dir.path() + "/";
  Frame().homeDir = dir.path() + "/";
  Frame().nodeNumber = node;
  RaConfig().systemDir = dir.path() + "/";
  RaConfig().config.Set(cfg::MultiLine, 1);
  // The text commands are on: a ^X that expanded would be caught by the
  // check below before any program could start.
  RaConfig().config.Set(cfg::TextCommands, 1);
  if (mode & 4) RaConfig().config.Set(cfg::NodeFilesPath, (mode & 8) ? nodeDir : nodeDir + "/");
  ExitInfo().Set(ei::ScreenLines, 24);
  ExitInfo().Set(ei::UserName, "Jane Caller");

  WatchedCalls calls;
  const int lineFd = ComLineFd();
  // One clear of the screen without a message: the bytes a clear sends.
  RunCaught([] {
    ClearScreen();
    ComWaitSent();
  });
  const std::string clear = door.caller.ReceivedBytes(calls.written[lineFd], 2000);
  const size_t before = clear.size();

  test::WriteFileText(path, message);
  door.caller.Type(keys);
  if (mode & 16) door.caller.StopTyping();

  bool inside = false, shown = false;
  calls.allowOpen = [&](const std::string& p, int) {
    if (!PathIsInside(p, dir.path())) return false;
    if (inside)
      FUZZ_CHECK(LexicalPath(p) == LexicalPath(path), "the message opened " + p);
    return true;
  };
  // Every flush of written text and every wait for a key polls: by the
  // first poll of the message, the file has gone from its name.
  const auto poll = Slots().checkCall;
  Slots().checkCall = [&] {
    struct stat st {};
    if (inside)
      FUZZ_CHECK(lstat(path.c_str(), &st) != 0, "NODEn.RA is still there while its text goes out");
    poll();
  };
  Slots().showNodeMessage = [&] {
    ComWaitSent();  // what the clear sent goes out before the message
    inside = shown = true;
    ShowNodeMessage();
    inside = false;
  };
  const auto expand = Slots().expandControlCode;
  Slots().expandControlCode = [&](char ch) {
    if (inside) {
      FUZZ_CHECK(!StartsACode(ch) && CodesIdle(),
                 "a text code of the message was expanded: " + std::to_string(uint8_t(ch)));
    }
    return expand(ch);
  };

  const int code = RunCaught([&] {
    ClearScreen();
    CheckScreen("after the message");
    CheckQueues("after the message");
    ComWaitSent();
  });
  FUZZ_CHECK(code == -1 || code == 0, "ended with " + std::to_string(code));
  FUZZ_CHECK(calls.shutdowns == 0, "the message hung up the line");
  FUZZ_CHECK(CodesIdle(), "a text code of the message is pending");
  CheckScreen("end");

  std::string got = door.caller.ReceivedBytes(calls.written[lineFd], 2000).substr(before);
  got = Without(got, clear);
  for (size_t i = 0; i < got.size(); ++i) {
    const uint8_t b = uint8_t(got[i]);
    FUZZ_CHECK(b >= 32 ? b != 127 : b == '\r' || b == '\n',
               "byte " + std::to_string(i) + " sent is " + std::to_string(b));
  }

  struct stat st {};
  if (shown) FUZZ_CHECK(lstat(path.c_str(), &st) != 0, "NODEn.RA is still there after the message");
  std::remove(path.c_str());
  return 0;
}
