// KFCHANGE: the one-shot conversion of the earlier KERFAL.CFG layout.
//
// The earlier layout, one value per line, and where each goes: the table
// EarlierCfgLineTable (doorcfg/doorcfg.h); each text is read as long as its
// new line stores it. The admit value goes over as the number the door
// reads (a letter J, Y or N becomes 1 or 2).
// A file already in the new layout has 61 lines (KFSETUP and KFCHANGE write
// every line, the empty ones too); read as the earlier layout its values
// would land on the wrong lines, so it is refused: a file with 61 lines or
// more, or with anything but blanks after line 30. Empty or blank lines
// after line 30 are what an editor leaves at the end of a file; they do not
// count.
//
// Without a kerfal.cfg nothing is converted: KFCHANGE says so, writes no
// file and ends with exit code 3, as the door does without KERFAL.CFG.
#include "change/kfchange.h"

#include <cstdio>

#include "core/frame.h"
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

constexpr char kDoneText[] = "De CFG File is met Succes veranderd";
std::string PositionsText() {
  return "The field positions (lines " + FieldPositionLines() +
         ") are empty: set them with KFSETUP before the door is used, or every field of the questionnaire is "
         "drawn in the top left corner.";
}

}  // namespace

ChangeReport ConvertKerfalCfg() {
  ChangeReport report;
  CfgReader r;
  bool openFailed = false;
  int err = r.Open(kCfgFileName, &openFailed);
  // Only a missing file means there is nothing to convert. One that is
  // there but cannot be opened (no read permission, say) is a run-time
  // error, never replaced by empty values.
  if (openFailed && err != doserr::kFileNotFound) RunError(err, KF_HERE);
  if (!openFailed && err) RunError(err, KF_HERE);
  if (openFailed) {
    report.result = ChangeResult::NoFile;
    return report;
  }
  const CfgReader::LineCount count = r.CountLines();
  report.linesFound = count.all;
  if (count.used > kEarlierCfgLineCount || count.all >= kCfgLineCount) {
    report.result = ChangeResult::AlreadyConverted;
    return report;
  }

  // Each earlier line as its table says, onto its new line; lines 28-61,
  // the field positions, stay empty: the earlier layout has none.
  CfgLines lines;
  for (const EarlierCfgRow& row : EarlierCfgLineTable()) {
    for (int line = row.first; line <= row.last; ++line) {
      const int to = row.goesTo ? row.goesTo + (line - row.first) : 0;
      std::string value;
      if (row.type == CfgType::Number) {
        bool ok = true;
        // No leading blanks or zeros; may be negative.
        value = std::to_string(r.ReadNumber(&ok));
        if (!ok) RunError(doserr::kBadNumber, KF_HERE, BadNumberFault(kCfgFileName, line));
      } else {
        value = r.ReadText(row.length ? row.length : CfgStoredLength(to));
      }
      if (to) lines[size_t(to - 1)] = std::move(value);
    }
  }

  // The admit value is a number line for the door and for KFSETUP; a yes or
  // no letter there would stop both with an invalid number, so it becomes
  // the number it stands for (1 admit, 2 refuse). Digits pass unchanged.
  // An empty admit line of a file that was read would make both programs
  // take the next line (the password tries) as the admit value and shift
  // every later value; so would a blank, a tab or another character their
  // number reader skips (the line is read as its first character). Empty
  // meant "admit", so it becomes 1.
  std::string& admit = lines[size_t(cfgline::AdmitMode - 1)];
  if (admit.size() == 1 && IsYesChar(admit[0]))
    admit = "1";
  else if (IsNoText(admit))
    admit = "2";
  else if (admit.empty() || uint8_t(admit[0]) <= ' ')
    admit = "1";

  if ((err = WriteCfgLines(kCfgFileName, lines)) != 0) RunError(err, KF_HERE);
  return report;
}

namespace {

// The report's paragraphs broken at blanks: lines of at most 80 columns
// for standard output (LF), and of 70 for the local screen (CR LF), where
// the report starts at column 10. The last line of a paragraph is followed
// by lineEnds line ends, on both alike.
struct Report {
  std::string out, screen;
  void Add(std::string_view paragraph, int lineEnds = 1) {
    for (const std::string& line : WrapColumns(paragraph, 80, 0)) out += line + "\n";
    for (const std::string& line : WrapColumns(paragraph, 70, 0)) screen += line + "\r\n";
    for (int i = 1; i < lineEnds; ++i) {
      out += "\n";
      screen += "\r\n";
    }
  }
};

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
  ChangeReport result = ConvertKerfalCfg();
  ClearScreen();
  MoveCursor(10, 10);
  Report report;
  if (result.result == ChangeResult::NoFile) {
    report.Add("There is no kerfal.cfg in " + Frame().startDir +
               ": nothing was converted and no file was written. Run KFCHANGE in the door's directory, "
               "where the KERFAL.CFG of the earlier layout is.");
    *exitCode = 3;
  } else if (result.result == ChangeResult::AlreadyConverted) {
    report.Add("kerfal.cfg has " + std::to_string(result.linesFound) +
               " lines: it is not in the earlier 30-line layout (already converted?). Nothing was changed.");
    *exitCode = 2;
  } else {
    // The message and its four line ends, then the note on the positions.
    report.Add(kDoneText, 4);
    report.Add(PositionsText());
    *exitCode = 0;
  }
  ShowReport(report.screen);
  return report.out;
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
