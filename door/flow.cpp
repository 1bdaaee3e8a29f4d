// The door's main flow.
#include "door/flow.h"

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
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/terminal.h"

namespace kf {

void ReadDoorConfig() {
  CfgReader reader;
  bool openFailed = false;
  const int err = reader.Open(JoinPath(Frame().homeDir, kCfgFileName), &openFailed);
  if (openFailed) {
    ClearScreen();
    SetForeground(120);
    WriteLn("There is no KERFAL.CFG");
    PollDelay(4000);
    EndProgram(3);
  }
  if (err) RunError(err, KF_HERE);
  DoorConfig cfg;
  int badLine = 0;
  ParseDoorConfig(reader, &cfg, &badLine);
  if (badLine) RunError(doserr::kBadNumber, KF_HERE);
  SetDoorConfig(cfg);
  Door().notifyEnabled = cfg.NotifySysop;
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
