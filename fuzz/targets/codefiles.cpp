// The BBS files that only the text codes read, as the BBS, another program
// or a damaged disk may leave them: the group files FGROUPS.RA and
// MGROUPS.RA (^F# and ^F)), USERS.BBS (^KH) and MSGINFO.BBS (^KC, ^KD,
// ^KE), of any length and content, for any group number.
//
// A code sends exactly what the file says, worked out here from the bytes
// at their offsets: a group's name is the string at byte 2 of its 153-byte
// record (at most 150 characters), nothing for group 0, a record the file
// does not hold whole or a file that is in neither directory; the group
// file of the start directory goes before the system directory's. What a
// code sends is never taken as a code again: a name holding ^K X does not
// hang up, one holding ^K ! shows no file. USERS.BBS counts 1016-byte
// records, "0" without the file; MSGINFO.BBS's counts are the 16-bit words
// at 0, 2 and 4, "0" without the file, and a file too short for them stops
// the program with a read error. Nothing outside the BBS's directories is
// opened.
//
// Input: a mode byte (bits 0-1 the code: ^F#, ^F), ^KH, a count of
// MSGINFO.BBS; bits 2-3 where the file is: the start directory, the
// system directory, both (the system directory's copy reversed), neither;
// bits 4-5 which count of MSGINFO.BBS), the group number (two bytes, low
// first), then the file's bytes.
// Dictionary: dict/codefiles.dict
#include <sys/stat.h>

#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "display/codes.h"
#include "fuzz/support/harness.h"
#include "fuzz/support/watched_calls.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

constexpr size_t kGroupRecord = 153;
constexpr size_t kNameAt = 2;
constexpr size_t kNameMax = 150;
constexpr size_t kUsersRecord = 1016;

uint16_t WordAt(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// The name of group g in a group file's bytes; empty when there is none.
std::string GroupNameIn(const std::string& file, uint16_t g) {
  if (g == 0) return {};
  const size_t at = size_t(g - 1) * kGroupRecord;
  if (file.size() < at + kGroupRecord) return {};
  const size_t n = std::min<size_t>(uint8_t(file[at + kNameAt]), kNameMax);
  return file.substr(at + kNameAt + 1, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return -1;
  static test::TempDir dir;
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const uint16_t group = in.Word();
  const std::string bytes = in.Rest();
  const int code = mode & 3;
  const int where = (mode >> 2) & 3;
  const int count = (mode >> 4) % 3;  // TotalMsgs, LowMsg, HighMsg

  const std::string start = dir / "start", system = dir / "system", base = dir / "msgbase";
  for (const std::string& d : {start, system, base}) mkdir(d.c_str(), 0755);
  const char* name = code == 0 ? "FGROUPS.RA" : code == 1 ? "MGROUPS.RA" : code == 2 ? "USERS.BBS" : "MSGINFO.BBS";
  for (const std::string& d : {start, system, base})
    for (const char* f : {"FGROUPS.RA", "MGROUPS.RA", "USERS.BBS", "MSGINFO.BBS"})
      std::remove((d + "/" + f).c_str());
  const std::string reversed(bytes.rbegin(), bytes.rend());
  if (code <= 1) {
    if (where == 0 || where == 2) test::WriteFileText(start + "/" + name, bytes);
    if (where == 1) test::WriteFileText(system + "/" + name, bytes);
    if (where == 2) test::WriteFileText(system + "/" + name, reversed);
  } else if (where != 3) {
    test::WriteFileText(base + "/" + name, bytes);
  }

  DoorRuntime door(DoorRuntime::Mode::Plain, LineSettings{}, true, 200);
  Frame().startDir = start + "/";
  Frame().homeDir = start + "/";
  RaConfig().systemDir = system + "/";
  RaConfig().config.Set(cfg::MsgBasePath, base);
  ExitInfo().Set(ei::CurrentFileGroup, group);
  ExitInfo().Set(ei::CurrentMsgGroup, group);

  std::string want;
  bool readError = false;
  if (code <= 1) {
    want = where == 3 ? "" : GroupNameIn(bytes, group);  // the start directory's copy first
  } else if (code == 2) {
    want = where == 3 ? "0" : std::to_string(bytes.size() / kUsersRecord);
  } else if (where == 3) {
    want = "0";
  } else if (bytes.size() < 6) {
    readError = true;
  } else {
    want = std::to_string(WordAt(bytes, count == 0 ? 4 : count == 1 ? 0 : 2));
  }

  WatchedCalls calls;
  const int lineFd = ComLineFd();
  calls.allowOpen = [&](const std::string& p, int) { return PathIsInside(p, dir.path()); };
  const char* text = code == 0 ? "\x06#" : code == 1 ? "\x06)" : code == 2 ? "\x0bH"
                     : count == 0 ? "\x0b" "C" : count == 1 ? "\x0b" "D" : "\x0b" "E";
  const int ended = RunCaught([&] {
    Write(text);
    ComWaitSent();
  });
  if (readError) {
    FUZZ_CHECK(ended == 100, "a short MSGINFO.BBS ended with " + std::to_string(ended));
    return 0;
  }
  FUZZ_CHECK(ended == -1, "the code ended the program with " + std::to_string(ended));
  const std::string got = door.caller.ReceivedBytes(calls.written[lineFd], 2000);
  FUZZ_CHECK(got == want, "sent " + std::to_string(got.size()) + " bytes, the file says " +
                              std::to_string(want.size()));
  FUZZ_CHECK(calls.shutdowns == 0, "a code's value hung up the line");
  const CodesState& c = Codes();
  FUZZ_CHECK(c.codeSequence.empty() && c.displayNameText.empty() && c.commandText.empty() &&
                 c.colourCodeText.empty() && c.textCodeText.empty() && !c.fCodePending && !c.kCodePending,
             "a code's value started a code");
  CheckScreen("after the code");
  CheckQueues("after the code");
  return 0;
}
