// KFCHANGE: the one-shot conversion of the earlier KERFAL.CFG layout.
//
// The earlier layout, one value per line:
//   1 header, 2 language, 3 normal level, 4 sysop level, 5 ask password,
//   6 notify sysop, 7-9 three values the new layout has no place for,
//   10-25 the 16 flag lines, 26-28 the extra questions, 29 admit value,
//   30 password tries (a number).
// The admit value goes over as the number the door reads (a letter J, Y or
// N becomes 1 or 2).
// A file already in the new layout has 61 lines (KFSETUP and KFCHANGE write
// every line, the empty ones too); read as the earlier layout its values
// would land on the wrong lines, so a file of more than 30 lines is refused.
#include "change/kfchange.h"

#include "doorcfg/doorcfg.h"
#include "platform/exit.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/terminal.h"
#include "runtime/text.h"

namespace kf {

namespace {

constexpr int kOldLineCount = 30;
constexpr char kNewFileName[] = "kerfal.cfg.new";
constexpr char kDoneText[] = "De CFG File is met Succes veranderd";

// Counts the lines of the file the way the reader splits them.
int CountLines(std::string_view path, bool* exists) {
  CfgReader r;
  bool openFailed = false;
  int err = r.Open(path, &openFailed);
  // Only a missing file means the start values. One that is there but
  // cannot be opened (no read permission, say) would otherwise be replaced
  // by empty values and reported as converted.
  if (openFailed && err != doserr::kFileNotFound) RunError(err, KF_HERE);
  *exists = !openFailed;
  if (openFailed) return 0;
  if (err) RunError(err, KF_HERE);
  int n = 0;
  while (!r.AtEnd()) {
    r.ReadText(0);
    ++n;
  }
  return n;
}

}  // namespace

ChangeReport ConvertKerfalCfg() {
  ChangeReport report;
  bool exists = false;
  report.linesFound = CountLines(kCfgFileName, &exists);
  if (exists && report.linesFound > kOldLineCount) {
    report.result = ChangeResult::AlreadyConverted;
    return report;
  }

  // Start values: empty texts, password tries 0.
  std::string header, language, normalLevel, sysopLevel, askPassword, notify;
  std::array<std::string, 16> flags;
  std::array<std::string, 3> questions;
  std::string admit;
  int32_t tries = 0;

  CfgReader r;
  bool openFailed = false;
  int err = r.Open(kCfgFileName, &openFailed);
  if (openFailed && err != doserr::kFileNotFound) RunError(err, KF_HERE);
  if (!openFailed) {
    if (err) RunError(err, KF_HERE);
    header = r.ReadText(50);
    language = r.ReadText(1);
    normalLevel = r.ReadText(5);
    sysopLevel = r.ReadText(5);
    askPassword = r.ReadText(1);
    notify = r.ReadText(1);
    for (int i = 0; i < 3; ++i) r.ReadText(2);  // no place in the new layout
    for (auto& f : flags) f = r.ReadText(16);
    for (auto& q : questions) q = r.ReadText(45);
    admit = r.ReadText(1);
    bool ok = true;
    tries = r.ReadNumber(&ok);
    if (!ok) RunError(doserr::kBadNumber, KF_HERE);
  }

  CfgLines lines;
  lines[0] = header;
  lines[1] = language;
  lines[2] = normalLevel;
  lines[3] = sysopLevel;
  lines[4] = askPassword;
  lines[5] = notify;
  for (int i = 0; i < 16; ++i) lines[size_t(6 + i)] = flags[size_t(i)];
  for (int i = 0; i < 3; ++i) lines[size_t(22 + i)] = questions[size_t(i)];
  // The admit value is a number line for the door and for KFSETUP; a yes or
  // no letter there would stop both with an invalid number, so it becomes
  // the number it stands for (1 admit, 2 refuse). Digits pass unchanged.
  // An empty admit line of a file that was read would make both programs
  // take the next line (the password tries) as the admit value and shift
  // every later value; empty meant "admit", so it becomes 1. (Without any
  // file the start values are written as they are.)
  if (admit.size() == 1 && IsYesChar(admit[0]))
    admit = "1";
  else if (IsNoText(admit))
    admit = "2";
  else if (admit.empty() && !openFailed)
    admit = "1";
  lines[25] = admit;
  lines[26] = std::to_string(tries);  // no leading blanks or zeros; may be negative
  // Lines 28-61 (the field positions) stay empty.

  // The new file is written whole before it takes the old one's place, so
  // that a failed write leaves the old file as it was.
  if ((err = WriteCfgLines(kNewFileName, lines)) != 0) {
    DeleteDosFile(kNewFileName);
    RunError(err, KF_HERE);
  }
  if ((err = ReplaceDosFile(kNewFileName, kCfgFileName)) != 0) {
    DeleteDosFile(kNewFileName);
    RunError(err, KF_HERE);
  }
  return report;
}

namespace {

// The report on the local screen. Without a terminal it goes to standard
// output only (by the caller), not also to standard error.
void ShowReport(const std::string& text) {
  if (ConsolePresent())
    Write(text);
  else
    Screen().WriteText(text.data(), text.size());
}

}  // namespace

std::string RunKfChange(int* exitCode) {
  ChangeReport report = ConvertKerfalCfg();
  ClearScreen();
  MoveCursor(10, 10);
  if (report.result == ChangeResult::AlreadyConverted) {
    std::string msg = "kerfal.cfg has " + std::to_string(report.linesFound) +
                      " lines: it is not in the earlier 30-line layout (already converted?). "
                      "Nothing was changed.";
    ShowReport(msg + "\r\n");
    *exitCode = 2;
    return msg + "\n";
  }
  ShowReport(std::string(kDoneText) + "\r\n\r\n\r\n\r\n");
  *exitCode = 0;
  return std::string(kDoneText) + "\n";
}

}  // namespace kf
