// The call record EXITINFO.BBS, and the other Remote Access records the
// start-up reads (CONFIG.RA, MODEM.RA, LIMITS.RA), as Remote Access or a
// damaged disk may leave them.
//
// EXITINFO.BBS of any length is read and written back: every byte the door
// does not own comes back as it was, a short file becomes a whole record,
// bytes behind the record stay, and reading the written file gives the
// record again. CONFIG.RA and MODEM.RA of any length load or stop with a
// read error; LIMITS.RA of any length gives the caller a level. The node
// files (DORINFO1.DEF, USERON.BBS, PAGESTAT.RA) give a port digit and a
// node, and writing this line's USERON.BBS record back changes its names
// and nothing else.
//
// Input: a selector byte (0 EXITINFO.BBS, 1 CONFIG.RA and MODEM.RA, 2
// LIMITS.RA, 3 the node files), the level byte, then the files' bytes, more
// than one split at the mark "\xfeRA\xfe" (the node files: the caller's
// name, DORINFO1.DEF, USERON.BBS, PAGESTAT.RA).
// Dictionary: dict/records.dict
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "bbsfiles/nodefiles.h"
#include "core/frame.h"
#include "doorstart/doorstart.h"
#include "fuzz/support/harness.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

void CallRecord(const std::string& dir, const std::string& bytes) {
  const std::string path = dir + "/EXITINFO.BBS";
  test::WriteFileText(path, bytes);
  ExitInfoRecord rec;
  rec.Clear();
  int code = RunCaught([&] { FUZZ_CHECK(LoadExitInfoFile(path, &rec)); });
  FUZZ_CHECK(code == -1, "reading ended with " + std::to_string(code));
  const size_t have = std::min(bytes.size(), kExitInfoSize);
  for (size_t i = 0; i < have; ++i)
    FUZZ_CHECK(rec.data()[i] == uint8_t(bytes[i]), "byte " + std::to_string(i) + " is not the file's");
  for (size_t i = have; i < kExitInfoSize; ++i) FUZZ_CHECK(rec.data()[i] == 0);
  code = RunCaught([&] { FUZZ_CHECK(StoreExitInfoFile(path, &rec)); });
  FUZZ_CHECK(code == -1, "writing ended with " + std::to_string(code));
  const std::string written = test::ReadFileText(path);
  // The record is written over the file's first 2363 bytes; what a longer
  // file holds behind it stays.
  FUZZ_CHECK(written.size() == std::max(bytes.size(), kExitInfoSize),
             "written " + std::to_string(written.size()));
  FUZZ_CHECK(written.compare(kExitInfoSize, std::string::npos, bytes,
                             std::min(bytes.size(), kExitInfoSize), std::string::npos) == 0);
  // Only CreatedAt is stamped; everything else is the record as read.
  const size_t stampFrom = ei::CreatedAt.Off(), stampTo = stampFrom + ei::CreatedAt.Width();
  for (size_t i = 0; i < kExitInfoSize; ++i) {
    if (i >= stampFrom && i < stampTo) continue;
    uint8_t want = i < have ? uint8_t(bytes[i]) : 0;
    FUZZ_CHECK(uint8_t(written[i]) == want, "byte " + std::to_string(i));
  }
  FUZZ_CHECK(rec.Get(ei::CreatedAt).size() == 5);
  ExitInfoRecord again;
  again.Clear();
  FUZZ_CHECK(LoadExitInfoFile(path, &again));
  FUZZ_CHECK(again.bytes() == rec.bytes(), "the written record reads back otherwise");
}

void BbsConfig(const std::string& dir, Input& in) {
  const std::string config = in.Until("\xfeRA\xfe");
  const std::string modem = in.Rest();
  test::WriteFileText(dir + "/CONFIG.RA", config);
  test::WriteFileText(dir + "/MODEM.RA", modem);
  RaConfigLoad load;
  int code = RunCaught([&] { load = LoadRaConfig(); });
  FUZZ_CHECK(code == -1 || code == 100, "ended with " + std::to_string(code));
  if (code == -1) {
    FUZZ_CHECK(load.configOpened);
    if (load.modemOpened) FUZZ_CHECK(load.versionUsable);
  }
}

void Limits(const std::string& dir, uint8_t levelByte, const std::string& bytes) {
  test::WriteFileText(dir + "/LIMITS.RA", bytes);
  RaConfig().systemDir = dir + "/";
  ExitInfo().Set(ei::BaudRate, 2400);
  const uint16_t level = uint16_t(levelByte * 257);
  int code = RunCaught([&] { SetSecurity(level); });
  FUZZ_CHECK(code == -1 || code == 100, "ended with " + std::to_string(code));
  if (code == -1) {
    FUZZ_CHECK(ExitInfo().Get(ei::SecurityLevel) == level);
    FUZZ_CHECK(ExitInfo().Get(ei::MinutesAllowed) >= 1);
  }
}

void NodeFilesOf(const std::string& dir, Input& in) {
  const std::string name = in.Until("\xfeRA\xfe");
  const std::string dorInfo = in.Until("\xfeRA\xfe");
  const std::string userOn = in.Until("\xfeRA\xfe");
  test::WriteFileText(dir + "/DORINFO1.DEF", dorInfo);
  test::WriteFileText(dir + "/USERON.BBS", userOn);
  test::WriteFileText(dir + "/PAGESTAT.RA", in.Rest());
  RaConfig().systemDir = dir + "/";
  ExitInfo().Set(ei::UserName, name);
  int code = RunCaught([] { ReadDropFiles(); });
  FUZZ_CHECK(code == -1, "ended with " + std::to_string(code));
  FUZZ_CHECK(Frame().portDigit <= 9);
  (void)PagingAllowed();
  const NodeFilesState nf = NodeFiles();
  if (!nf.userOnFound) return;
  FUZZ_CHECK(uint64_t(nf.userOnIndex + 1) * kUserOnSize <= userOn.size());
  FUZZ_CHECK(nf.userOn.Get(useron::Name) == ExitInfo().Get(ei::UserName));
  // The caller's names change during the call; the record gets them.
  ExitInfo().Set(ei::UserHandle, "Handle " + name);
  ExitInfo().Set(ei::UserCity, name + " City");
  code = RunCaught([] { UpdateUserOn(); });
  FUZZ_CHECK(code == -1, "writing ended with " + std::to_string(code));
  const std::string after = test::ReadFileText(dir + "/USERON.BBS");
  FUZZ_CHECK(after.size() == userOn.size(), "USERON.BBS changed its length");
  const size_t at = size_t(nf.userOnIndex) * kUserOnSize;
  for (size_t i = 0; i < after.size(); ++i) {
    const bool named = i >= at && i < at + kUserOnSize &&
                       ((i - at) < useron::Handle.Off() + useron::Handle.Width() ||
                        ((i - at) >= useron::City.Off() &&
                         (i - at) < useron::City.Off() + useron::City.Width()));
    if (!named) FUZZ_CHECK(after[i] == userOn[i], "byte " + std::to_string(i) + " of USERON.BBS");
  }
  UserOnRecord rec;
  std::copy(after.begin() + std::ptrdiff_t(at), after.begin() + std::ptrdiff_t(at + kUserOnSize),
            rec.data());
  FUZZ_CHECK(rec.Get(useron::Name) == ExitInfo().Get(ei::UserName));
  FUZZ_CHECK(rec.Get(useron::Handle) == ExitInfo().Get(ei::UserHandle));
  FUZZ_CHECK(rec.Get(useron::City) == ExitInfo().Get(ei::UserCity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return -1;
  static test::TempDir dir;
  ResetRuntime();
  Frame().startDir = dir.path() + "/";
  Frame().homeDir = dir.path() + "/";
  for (const char* f : {"/CONFIG.RA", "/MODEM.RA", "/LIMITS.RA", "/EXITINFO.BBS", "/DORINFO1.DEF",
                        "/USERON.BBS", "/PAGESTAT.RA"})
    std::remove((dir.path() + f).c_str());
  Input in(data, size);
  uint8_t which = in.Byte() % 4;
  uint8_t level = in.Byte();
  if (which == 0) CallRecord(dir.path(), in.Rest());
  else if (which == 1) BbsConfig(dir.path(), in);
  else if (which == 2) Limits(dir.path(), level, in.Rest());
  else NodeFilesOf(dir.path(), in);
  return 0;
}
