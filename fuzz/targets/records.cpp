// The call record EXITINFO.BBS, and the other Remote Access records the
// start-up reads (CONFIG.RA, MODEM.RA, LIMITS.RA), as Remote Access or a
// damaged disk may leave them.
//
// EXITINFO.BBS of any length is read and written back: every byte the door
// does not own comes back as it was, a short file becomes a whole record,
// bytes behind the record stay, and reading the written file gives the
// record again. CONFIG.RA and MODEM.RA of any length load or stop with a
// read error; LIMITS.RA of any length gives the caller a level.
//
// Input: a selector byte (0 EXITINFO.BBS, 1 CONFIG.RA and MODEM.RA, 2
// LIMITS.RA), the level byte, then the file's bytes (CONFIG.RA and
// MODEM.RA split at the mark "\xfeRA\xfe").
// Dictionary: dict/records.dict
#include <fstream>
#include <iterator>
#include <string>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "fuzz/support/harness.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

void CallRecord(const std::string& dir, const std::string& bytes) {
  const std::string path = dir + "/EXITINFO.BBS";
  Spill(path, bytes);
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
  const std::string written = Slurp(path);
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
  Spill(dir + "/CONFIG.RA", config);
  Spill(dir + "/MODEM.RA", modem);
  RaConfigLoad load;
  int code = RunCaught([&] { load = LoadRaConfig(); });
  FUZZ_CHECK(code == -1 || code == 100, "ended with " + std::to_string(code));
  if (code == -1) {
    FUZZ_CHECK(load.configOpened);
    if (load.modemOpened) FUZZ_CHECK(load.versionUsable);
  }
}

void Limits(const std::string& dir, uint8_t levelByte, const std::string& bytes) {
  Spill(dir + "/LIMITS.RA", bytes);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return -1;
  static test::TempDir dir;
  ResetRuntime();
  Frame().startDir = dir.path() + "/";
  Frame().homeDir = dir.path() + "/";
  for (const char* f : {"/CONFIG.RA", "/MODEM.RA", "/LIMITS.RA", "/EXITINFO.BBS"})
    std::remove((dir.path() + f).c_str());
  Input in(data, size);
  uint8_t which = in.Byte() % 3;
  uint8_t level = in.Byte();
  if (which == 0) CallRecord(dir.path(), in.Rest());
  else if (which == 1) BbsConfig(dir.path(), in);
  else Limits(dir.path(), level, in.Rest());
  return 0;
}
