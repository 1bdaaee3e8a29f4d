// Remote Access's language files: a damaged or hostile .RAL text file, and
// LANGUAGE.RA records that name it, read the way the runtime reads them.
//
// Input: the language number, a name length and the name, a text
// directory length and the directory, then the .RAL file's bytes. LANGUAGE.RA
// holds three records; the chosen one names the .RAL file.
// Dictionary: dict/language.dict
#include <string>
#include <vector>

#include "bbsfiles/language.h"
#include "core/frame.h"
#include "fuzz/support/harness.h"
#include "tests/support/ral_writer.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"


using namespace kf;
using namespace kf::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return -1;
  static test::TempDir dir;
  ResetRuntime();
  Frame().startDir = dir.path() + "/";
  Input in(data, size);
  uint8_t language = in.Byte() % 5;
  test::LanguageEntry entry;
  entry.name = in.Take(in.Byte() % 21);
  entry.textDir = in.Take(in.Byte() % 61);
  std::string ral = in.Rest();
  std::string ralPath = dir / "test.ral";
  test::WriteFileText(ralPath, ral);
  entry.ralFile = ralPath;
  test::LanguageEntry other{"Other", dir / "missing.ral", ""};
  test::WriteLanguageRa(dir / "language.ra", {other, entry, entry});

  int code = RunCaught([&] {
    if (!OpenLanguage(language)) return;
    LoadRalTexts();
  });
  // A .RAL file too short for its count is a run-time error (read past the
  // end); anything else reads.
  FUZZ_CHECK(code == -1 || code == 100, "ended with " + std::to_string(code));
  uint16_t count = Language().textCount;
  if (code == -1 && Language().ralFile.IsOpen())
    FUZZ_CHECK(ral.size() >= 2 && count == uint16_t(uint8_t(ral[0]) | uint8_t(ral[1]) << 8));
  // Every text, the built-in ones included, is a text of at most 255
  // characters, and reading it again gives the same.
  // The first texts, the last ones and those beyond.
  std::vector<uint32_t> numbers;
  for (uint32_t n = 0; n <= 300; ++n) numbers.push_back(n);
  for (uint32_t n = count > 8 ? count - 8u : 0u; n <= uint32_t(count) + 2; ++n) numbers.push_back(n);
  numbers.push_back(65535);
  for (uint32_t n : numbers) {
    std::string t;
    code = RunCaught([&] { t = GetText(uint16_t(n)); });
    FUZZ_CHECK(code == -1, "text " + std::to_string(n) + " ended the program");
    FUZZ_CHECK(t.size() <= 255, "text " + std::to_string(n));
    FUZZ_CHECK(GetText(uint16_t(n)) == t);
  }
  std::string name = LanguageName(), textDir = LanguageTextDir();
  FUZZ_CHECK(name.size() <= 20 && textDir.size() <= 60);
  CloseLanguage();
  return 0;
}
