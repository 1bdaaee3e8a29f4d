// KERFAL.CFG: any file the door may find is read as the door reads it, and
// what it read survives the way back: the lines KFSETUP would write for
// those values, written and read again, give the same values; and any 61
// lines written and read back as texts are the same lines.
//
// Input: the file's bytes.
// Dictionary: dict/doorcfg.dict
#include <string>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "fuzz/support/harness.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

bool SameValues(const DoorConfig& a, const DoorConfig& b) {
  return a.Language == b.Language && a.NormalLevel == b.NormalLevel &&
         a.SysopLevel == b.SysopLevel && a.AskPassword == b.AskPassword &&
         a.NotifySysop == b.NotifySysop && a.UserSetFlags == b.UserSetFlags &&
         a.SysopSetFlags == b.SysopSetFlags && a.UserResetFlags == b.UserResetFlags &&
         a.SysopResetFlags == b.SysopResetFlags && a.ExtraQuestions == b.ExtraQuestions &&
         a.AdmitMode == b.AdmitMode && a.PasswordTries == b.PasswordTries &&
         a.FieldColumn == b.FieldColumn && a.FieldRow == b.FieldRow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir dir;
  ResetRuntime();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = dir / "kerfal.cfg";

  CfgReader reader;
  reader.SetData(bytes);
  DoorConfig cfg;
  int badLine = -1;
  ParseDoorConfig(reader, &cfg, &badLine);
  FUZZ_CHECK(badLine == 0 || CfgLineIsNumber(badLine), "bad line " + std::to_string(badLine));
  if (badLine == 0) FUZZ_CHECK(cfg.PasswordTries <= 10);
  for (int line = 1; line <= kCfgLineCount; ++line)
    FUZZ_CHECK(CfgLineIsNumber(line) || CfgTextLength(line) > 0 || line == cfgline::Header);
  auto within = [](const auto& texts, size_t max) {
    for (const std::string& t : texts) FUZZ_CHECK(t.size() <= max);
  };
  within(cfg.UserSetFlags, 16);
  within(cfg.SysopResetFlags, 16);
  within(cfg.ExtraQuestions, 45);

  if (badLine == 0) {
    CfgLines lines = DoorConfigLines(cfg);
    FUZZ_CHECK(WriteCfgLines(path, lines) == 0);
    CfgReader again;
    FUZZ_CHECK(again.Open(path) == 0);
    DoorConfig back;
    int backBad = -1;
    ParseDoorConfig(again, &back, &backBad);
    FUZZ_CHECK(backBad == 0, "line " + std::to_string(backBad) + " of the written file");
    FUZZ_CHECK(SameValues(cfg, back), "the values changed on the way back");
    FUZZ_CHECK(back.CfgHeader == kCfgHeaderText);
  }

  // The file's lines as texts (what KFSETUP and KFCHANGE keep) come back
  // as they were written; a line holds no line end and no Ctrl-Z.
  CfgLines lines;
  CfgReader texts;
  texts.SetData(bytes);
  for (std::string& l : lines) l = texts.ReadText(255);
  for (const std::string& l : lines)
    FUZZ_CHECK(l.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos);
  FUZZ_CHECK(WriteCfgLines(path, lines) == 0);
  CfgReader back;
  FUZZ_CHECK(back.Open(path) == 0);
  for (int i = 0; i < kCfgLineCount; ++i)
    FUZZ_CHECK(back.ReadText(255) == lines[size_t(i)], "line " + std::to_string(i + 1));
  return 0;
}
