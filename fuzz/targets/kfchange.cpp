// KFCHANGE on any kerfal.cfg it may find in the door's directory: the
// earlier 30-line layout, a file converted already, a damaged or foreign
// text file, or none.
//
// A file KFCHANGE does not convert (61 lines or more, something after line
// 30, a password-tries line that holds no number) stays byte for byte as
// it was, and no other file is left in the directory. A converted file
// has the 61 lines of the new layout, each ended by CR LF and none holding
// a line end or a Ctrl-Z; the old values are on their new lines (lines 7-9
// of the old layout have no place), cut to the widths of the new layout;
// the admit line holds a value the door takes from that line; the door
// reads the file to its end with the old values (stopping at most at an
// admit value that is no number) when the old language and levels were
// numbers; and KFCHANGE run again on it leaves it as it is. Without a file
// nothing is written.
//
// Input: a mode byte (bit 0: no kerfal.cfg at all), then the file's bytes.
// Dictionary: dict/kfchange.dict
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "change/kfchange.h"
#include "doorcfg/doorcfg.h"
#include "fuzz/support/harness.h"
#include "platform/files.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

using namespace kf;
using namespace kf::fuzz;

namespace {

// Where each of the first 28 lines of the earlier layout goes in the new
// one (0: nowhere) and how much of it the new line keeps.
struct OldLine {
  int newLine;
  size_t width;
};
constexpr OldLine kOldLayout[28] = {
    {1, 50}, {2, 1}, {3, 5}, {4, 5}, {5, 1}, {6, 1}, {0, 0}, {0, 0}, {0, 0},
    {7, 16}, {8, 16}, {9, 16}, {10, 16}, {11, 16}, {12, 16}, {13, 16}, {14, 16},
    {15, 16}, {16, 16}, {17, 16}, {18, 16}, {19, 16}, {20, 16}, {21, 16}, {22, 16},
    {23, 45}, {24, 45}, {25, 45},
};

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

bool IsNumberText(const std::string& s) {
  size_t i = s.find_first_not_of(" \t");
  if (i == std::string::npos) return true;  // an empty line: the door reads on
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  return j > i && (j == s.size() || uint8_t(s[j]) <= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return -1;
  static test::TempDir dir;
  static const bool moved = [] {
    InitProcess();
    return chdir(dir.path().c_str()) == 0;
  }();
  FUZZ_CHECK(moved);
  ResetRuntime();
  for (const std::string& n : Entries(dir.path())) std::remove((dir / n).c_str());
  Input in(data, size);
  const bool none = in.Byte() & 1;
  const std::string bytes = in.Rest();
  const std::string path = dir / "kerfal.cfg";
  if (!none) test::WriteFileText(path, bytes);

  ChangeReport report;
  int code = RunCaught([&] { report = ConvertKerfalCfg(); });
  const std::vector<std::string> after = Entries(dir.path());
  if (none) {
    FUZZ_CHECK(code == -1 && report.result == ChangeResult::NoFile);
    FUZZ_CHECK(after.empty(), "a file was written without a kerfal.cfg");
    return 0;
  }
  FUZZ_CHECK(after == std::vector<std::string>{"kerfal.cfg"}, "the directory holds more than kerfal.cfg");
  const std::string written = test::ReadFileText(path);
  if (code != -1 || report.result != ChangeResult::Converted) {
    FUZZ_CHECK(code == -1 || code == doserr::kBadNumber, "ended with " + std::to_string(code));
    FUZZ_CHECK(written == bytes, "a file that was not converted changed");
    return 0;
  }

  // The old file's lines as the programs read them.
  CfgReader old;
  old.SetData(bytes);
  std::vector<std::string> oldLines;
  while (!old.AtEnd()) oldLines.push_back(old.ReadText(std::string::npos));
  FUZZ_CHECK(oldLines.size() < size_t(kCfgLineCount));
  oldLines.resize(kCfgLineCount);

  std::vector<std::string> lines;
  for (size_t at = 0; at < written.size();) {
    size_t end = written.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos, "the last line has no CR LF");
    lines.push_back(written.substr(at, end - at));
    at = end + 2;
  }
  FUZZ_CHECK(lines.size() == size_t(kCfgLineCount), "the converted file has " + std::to_string(lines.size()) + " lines");
  for (const std::string& l : lines)
    FUZZ_CHECK(l.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos);
  for (size_t k = 0; k < 28; ++k) {
    const OldLine o = kOldLayout[k];
    if (o.newLine == 0) continue;
    FUZZ_CHECK(lines[size_t(o.newLine - 1)] == oldLines[k].substr(0, o.width),
               "old line " + std::to_string(k + 1) + " on new line " + std::to_string(o.newLine));
  }
  // The admit line is one the door reads as its own value: a blank there
  // would make the door take the next line instead and shift the rest.
  const std::string& admit = lines[cfgline::AdmitMode - 1];
  FUZZ_CHECK(admit.size() == 1 && uint8_t(admit[0]) > 32, "admit line \"" + admit + "\"");
  FUZZ_CHECK(IsNumberText(lines[cfgline::PasswordTries - 1]) && !lines[cfgline::PasswordTries - 1].empty());
  for (int l = cfgline::FieldColumn; l <= kCfgLineCount; ++l) FUZZ_CHECK(lines[size_t(l - 1)].empty());

  // The door reads it. When the old language and levels were numbers, it
  // reads them all and stops at most at an admit value that is no number.
  auto holdsNumber = [&](int line) {
    const std::string& l = lines[size_t(line - 1)];
    return !l.empty() && uint8_t(l[0]) > 32 && IsNumberText(l);
  };
  CfgReader door;
  FUZZ_CHECK(door.Open(path) == 0);
  DoorConfig cfg;
  int badLine = -1;
  ParseDoorConfig(door, &cfg, &badLine);
  if (holdsNumber(cfgline::Language) && holdsNumber(cfgline::NormalLevel) && holdsNumber(cfgline::SysopLevel)) {
    FUZZ_CHECK(badLine == 0 || (badLine == cfgline::AdmitMode && !holdsNumber(cfgline::AdmitMode)),
               "the door stops at line " + std::to_string(badLine));
    if (badLine == 0) {
      FUZZ_CHECK(cfg.Language == std::stoi(lines[cfgline::Language - 1]));
      FUZZ_CHECK(cfg.AdmitMode == admit[0] - '0');
      FUZZ_CHECK(cfg.PasswordTries == std::min(std::stoi(lines[cfgline::PasswordTries - 1]), 10));
    }
  }

  // A second run finds the new layout and leaves it.
  code = RunCaught([&] { report = ConvertKerfalCfg(); });
  FUZZ_CHECK(code == -1 && report.result == ChangeResult::AlreadyConverted, "converted twice");
  FUZZ_CHECK(test::ReadFileText(path) == written, "the second run changed the file");
  return 0;
}
