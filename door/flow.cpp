// The door's main flow.
#include "door/flow.h"

#include "bbsfiles/log.h"
#include "console/statusline.h"
#include "core/exitinfo.h"
#include "core/frame.h"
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

bool NoFieldPositions(const DoorConfig& cfg) {
  for (int k = 0; k < kQuestionFields; ++k)
    if (cfg.FieldColumn[size_t(k)] != 0 || cfg.FieldRow[size_t(k)] != 0) return false;
  return true;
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
  DoorConfig cfg;
  int badLine = 0;
  ParseDoorConfig(reader, &cfg, &badLine);
  if (badLine) RunError(doserr::kBadNumber, KF_HERE, BadNumberFault(path, badLine));
  SetDoorConfig(cfg);
  Door().notifyEnabled = cfg.NotifySysop;
  // A file fresh from KFCHANGE: the questionnaire would pile up in the top
  // left corner. The caller is not told; the sysop reads it in the log.
  if (NoFieldPositions(cfg))
    WriteLog("KERFAL.CFG (" + path + ") has no field positions (lines 28-61 are empty, as KFCHANGE "
             "leaves them): every field is drawn in the top left corner. Set them with KFSETUP.");
}

void ResetDoorState() {
  DoorState& d = Door();
  WipeText(&d.answers.Password);
  d = DoorState{};
  d.passwordRow = 8;
  d.passwordAttempts = 0;
  d.notifyEnabled = false;
}

void RunDoorFlow() {
  DoorStartup();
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
  if (!d.KnownCaller) a.BbsPhone = Cut(ExitInfo().Get(ei::DataPhoneNumber), answerlen::BbsPhone);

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
