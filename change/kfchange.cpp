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

#include <cstdio>

#include "core/text.h"
#include "doorcfg/doorcfg.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/init.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

constexpr int kOldLineCount = 30;
constexpr char kDoneText[] = "De CFG File is met Succes veranderd";

// The number of lines the reader holds, the way it splits them.
int CountLines(CfgReader r) {
  int n = 0;
  for (; !r.AtEnd(); ++n) r.ReadText(0);
  return n;
}

}  // namespace

ChangeReport ConvertKerfalCfg() {
  ChangeReport report;
  CfgReader r;
  bool openFailed = false;
  int err = r.Open(kCfgFileName, &openFailed);
  // Only a missing file means the start values. One that is there but
  // cannot be opened (no read permission, say) would otherwise be replaced
  // by empty values and reported as converted.
  if (openFailed && err != doserr::kFileNotFound) RunError(err, KF_HERE);
  if (!openFailed && err) RunError(err, KF_HERE);
  report.linesFound = openFailed ? 0 : CountLines(r);
  if (report.linesFound > kOldLineCount) {
    report.result = ChangeResult::AlreadyConverted;
    return report;
  }

  // Start values: empty texts (lines 28-61, the field positions, stay
  // empty), password tries 0.
  CfgLines lines;
  std::string& admit = lines[25];
  int32_t tries = 0;
  if (!openFailed) {
    lines[0] = r.ReadText(50);  // header
    lines[1] = r.ReadText(1);   // language
    lines[2] = r.ReadText(5);   // normal level
    lines[3] = r.ReadText(5);   // sysop level
    lines[4] = r.ReadText(1);   // ask for the password
    lines[5] = r.ReadText(1);   // notify the sysop
    for (int i = 0; i < 3; ++i) r.ReadText(2);  // no place in the new layout
    for (int i = 0; i < 16; ++i) lines[size_t(6 + i)] = r.ReadText(16);   // the flag lines
    for (int i = 0; i < 3; ++i) lines[size_t(22 + i)] = r.ReadText(45);   // the questions
    admit = r.ReadText(1);
    bool ok = true;
    tries = r.ReadNumber(&ok);
    if (!ok) RunError(doserr::kBadNumber, KF_HERE);
  }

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
  lines[26] = std::to_string(tries);  // no leading blanks or zeros; may be negative

  if ((err = WriteCfgLines(kCfgFileName, lines)) != 0) RunError(err, KF_HERE);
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

int KfChangeProgram() {
  std::string report;
  int code = RunProgram([&] {
    RuntimeInit();
    int exitCode = 0;
    report = RunKfChange(&exitCode);
    if (exitCode != 0) EndProgram(exitCode);
  });
  if (!report.empty()) std::fputs(report.c_str(), stdout);
  return code;
}

}  // namespace kf
