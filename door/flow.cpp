// The door's main flow.
#include "door/flow.h"

#include "bbsfiles/raconfig.h"
#include "console/statusline.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/limits.h"
#include "core/text.h"
#include "door/answerlog.h"
#include "door/answers.h"
#include "door/completeness.h"
#include "door/notice.h"
#include "door/password.h"
#include "door/questionnaire.h"
#include "door/upgrade.h"
#include "doorcfg/doorcfg.h"
#include "doorstart/doorstart.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/filefault.h"
#include "runtime/channel.h"
#include "runtime/faultnote.h"
#include "runtime/keys.h"
#include "runtime/sysopnote.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

// Takes one caller through the door, from start-up to the exit code. The configuration is read
// first, and one whose field positions are all zero is logged but still used. The answers sit in
// the shared door state, which is emptied before the questions and read by the later steps. The
// completeness check stands before the saving steps, so a refused caller gets no record, no list
// entry and no upgrade.
bool NoFieldPositions(const DoorConfig& cfg) {
  for (int k = 0; k < kQuestionFields; ++k)
    if (cfg.FieldColumn[size_t(k)] != 0 || cfg.FieldRow[size_t(k)] != 0) return false;
  return true;
}

// The BBS takes the time of a caller's new level from LIMITS.RA: a level
// the door hands out that has no minutes there may end the call as soon as
// the door returns, and the new user is never saved. Said before it costs
// a caller; the door goes on.
void WarnOfLevelsWithoutTime(const DoorConfig& cfg) {
  std::vector<LimitsRecord> records;
  if (!ReadLimitsRa(&records)) return;
  const uint16_t normal = uint16_t(cfg.NormalLevel), sysop = uint16_t(cfg.SysopLevel);
  std::vector<uint16_t> levels{normal};
  if (sysop != normal) levels.push_back(sysop);
  for (uint16_t level : levels)
    if (std::string warning = NoTimeWarning(level, ChooseLimits(records, level)); !warning.empty())
      ReportToSysopOffScreen(warning);
}

}  // namespace

void ReadDoorConfig() {
  CfgReader reader;
  bool openFailed = false;
  const std::string path = JoinPath(Frame().homeDir, kCfgFileName);
  const int err = reader.Open(path, &openFailed);
  // A FIFO or a device in its place is not a missing file.
  StopIfRefused(err, KF_HERE);
  if (openFailed) {
    const FileFault fault = LastFileFault();
    ClearScreen();
    SetForeground(120);
    WriteLn("There is no KERFAL.CFG");
    ReportToSysop("KERFAL.CFG is looked for in the door's directory, the directory of the program "
                  "file: " + FileFaultText(fault) + ". Write it there with KFSETUP, or copy it in.");
    PollDelay(4000);
    EndProgram(3);
  }
  if (err) RunError(err, KF_HERE);
  // A file of another line count is read one line off from where a line
  // is missing: names land in the address field. It stops the door before
  // the caller sees anything, as a damaged file (run-time error 100).
  if (FileFault layout = CfgLayoutFault(path, reader.HostPath(), reader.CountLines()); layout.op != FileOp::None)
    RunError(doserr::kDiskRead, KF_HERE, std::move(layout));
  DoorConfig cfg;
  int badLine = 0;
  ParseDoorConfig(reader, &cfg, &badLine);
  if (badLine) RunError(doserr::kBadNumber, KF_HERE, BadNumberFault(path, badLine));
  SetDoorConfig(cfg);
  Door().notifyEnabled = cfg.NotifySysop;
  // A file fresh from KFCHANGE: the questionnaire would pile up in the top
  // left corner. The caller is not told; the sysop reads it in the log.
  if (NoFieldPositions(cfg))
    ReportToSysopOffScreen("KERFAL.CFG (" + reader.HostPath() + ") has no field positions (lines " +
                           FieldPositionLines() +
                           " are empty, as KFCHANGE leaves them): every field is drawn in the top left corner. "
                           "Set them with KFSETUP.");
  WarnOfLevelsWithoutTime(cfg);
}

void ResetDoorState() {
  DoorState& d = Door();
  // Wiped first because assigning a fresh state need not overwrite the old characters in memory.
  WipeText(&d.answers.Password);
  d = DoorState{};
  d.passwordRow = 8;
  d.passwordAttempts = 0;
  d.notifyEnabled = false;
}

void RunDoorFlow() {
  DoorStartup();
  // The door takes the status line for the questionnaire (page 10, then
  // the caller page). A call that ends before the thank-you (the sysop's
  // quit key, a hang-up, a refusal, the time) goes back to the BBS with the
  // page it came with, so the BBS carries on with its status line. Runs
  // before the exit procedure writes the call record back.
  InstallExitHandler("CallStatusPage", [] {
    if (!Door().thanked) ExitInfo().Set(ei::StatusLineMode, ExitInfoModule().arrivedStatusPage);
  });
  SetBackground(0);
  SetForeground(0);
  ClearScreen();
  ResetDoorState();
  DoorInfoLines().line1 = "KERFAL - new user registration";
  DoorInfoLines().line2 = "The caller is filling in the questionnaire";
  SetStatusPage(10);
  Frame().statusLineFixed = true;
  ClearScreen();

  ReadDoorConfig();
  ShowIncompleteNotice();
  FindCallerRecord();
  DoorState& d = Door();
  CallerAnswers& a = d.answers;
  // A new caller's BBS telephone starts as the call record has it, even
  // when the BBS screens are never shown.
  if (!d.KnownCaller) TakeCallRecordDefaults(3);

  AskScreen1();
  ClearScreen();
  AskSysopScreens();
  SetStatusPage(1);
  ClearScreen();

  CheckLoginPassword();
  CheckCompleteness();

  EnsureUserList();
  SaveCallerRecord();
  AppendUserList();
  UpgradeAccess();
  d.thanked = true;
  ShowThanks();

  ExitInfoRecord& rec = ExitInfo();
  rec.Set(ei::AddressLine1, a.Address);
  rec.Set(ei::AddressLine2, a.Postcode);
  rec.Set(ei::AddressLine3, a.City);

  if (d.notifyEnabled) SendNewUserNotice();
  ClearScreen();
  EndProgram(0);
}

}  // namespace kf
