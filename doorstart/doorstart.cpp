// The door start-up and the door's part of the exit procedure: they join
// the runtime, the BBS's files, the sysop's console and the text display.
#include "doorstart/doorstart.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsfiles/dorinfo.h"
#include "bbsfiles/language.h"
#include "bbsfiles/log.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "console/guards.h"
#include "console/statusline.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/multitasker.h"
#include "core/text.h"
#include "doorstart/bbssetup.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "runtime/callrecord.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/faultnote.h"
#include "runtime/runner.h"
#include "runtime/sysopnote.h"
#include "runtime/terminal.h"

namespace kf {

std::string NameClashLine(const std::string& dir, const std::string& used, const std::string& other) {
  return "Two files differ only in case: " + dir + used + " and " + other + "; using " + used + ".";
}

bool FileInDirOrEnv(std::string_view name, std::string_view envName) {
  // The start directory by its full name (the current directory as the
  // program started), whose listing the start-up reads anyway.
  if (DosFileExists(JoinPath(Frame().startDir, name))) return true;
  const char* dir = std::getenv(std::string(envName).c_str());
  if (!dir || !*dir) return false;
  return DosFileExists(AddBackslash(dir) + std::string(name));
}

void DetectBbs() {
  FrameState& fr = Frame();
  fr.bbsFound = BbsKind::None;
  bool found = FileInDirOrEnv("Config.RA", "RA");
  RaConfigLoad load;
  if (found) {
    fr.bbsFound = BbsKind::RemoteAccess;
    if (!ReadRaConfig(&load)) fr.bbsFound = BbsKind::None;
  }
  if (fr.bbsFound == BbsKind::None) {
    WriteLn(RaConfig().loaded ? " \xFE Incompatible Remote Access version"
                              : " \xFE No BBS system detected, halting !");
    // Without a usable CONFIG.RA the BBS log is not known (an old one's
    // layout is not ours to read): the screen, or standard error, only.
    WriteSysopLn(found ? UnusableConfigRaNote(load) : NoConfigRaNote());
    EndProgram(0);
  }
}

void ReadDropFiles() {
  FrameState& fr = Frame();
  const RaConfigState& rc = RaConfig();

  std::string dir = rc.config.Get(cfg::MultiLine) != 0 ? fr.startDir : rc.systemDir;
  TextReader dorInfo;
  fr.dorInfoPath = JoinPath(dir, dorinfo::kFileName);
  const int dorInfoErr = dorInfo.Open(fr.dorInfoPath, dorinfo::kFileLimit);
  StopIfRefused(dorInfoErr, KF_HERE);
  fr.dorInfoRead = dorInfoErr == 0;
  if (fr.dorInfoRead) {
    std::string line;
    for (int i = 0; i < dorinfo::ComPort.number; ++i) {
      if (!dorInfo.ReadLine(&line)) line.clear();
    }
    dorInfo.Close();
    line = Cut(line, dorinfo::kLineMax);
    // The port line is COMn. Anything but a digit there names no port.
    const size_t at = dorinfo::kPortDigitAt;
    if (line.size() > at && line[at] >= '0' && line[at] <= '9') fr.portDigit = uint8_t(line[at] - '0');
  }

  DosFile userOn;
  if (int err = userOn.Open(rc.systemDir + "UserOn.BBS", Access::Read, Share::DenyNone)) {
    StopIfRefused(err, KF_HERE);
    return;
  }
  uint64_t size = 0;
  if (int err = userOn.SizeAtMost(kUserOnFileLimit, &size)) RunError(err, KF_HERE);
  NodeFilesState& nf = NodeFiles();
  const std::string name = ExitInfo().Get(ei::UserName);
  // The records in one read; a short record at the end is one another line
  // is still writing.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  if (int err = userOn.Read(bytes.data(), bytes.size(), &got)) RunError(err, KF_HERE);
  UserOnRecord rec;
  for (uint32_t index = 0; uint64_t(index + 1) * kUserOnSize <= got; ++index) {
    std::copy_n(bytes.data() + size_t(index) * kUserOnSize, kUserOnSize, rec.data());
    if (rec.Get(useron::Name) == name) {
      fr.nodeNumber = rec.Get(useron::Line);
      nf.userOn = rec;
      nf.userOnFound = true;
      nf.userOnIndex = index;
    }
  }
  userOn.Close();
}

void DoorStartup() {
  FrameState& fr = Frame();
  RaConfigState& rc = RaConfig();
  ExitInfoState& st = ExitInfoModule();

  // 1-6: presets. A repeated start-up keeps the live record and its flag,
  // but checks for the BBS afresh: CONFIG.RA counts as read only when it
  // is read again.
  fr.ctrlBreakCheck = false;
  fr.statusLineFixed = false;
  rc.loaded = false;
  if (!fr.doorStarted) {
    st.loaded = false;
    st.path = fr.startDir + "EXITINFO.BBS";
    st.rec.Clear();
    rc.config.Clear();
    rc.modem.Clear();
    rc.config.Set(cfg::LogFileName, Cut(fr.homeDir + "ZOBU.LOG", 60));
    rc.config.Set(cfg::StatusLineBack, 7);
    rc.config.Set(cfg::ChatRequestFore, 7);
    Terminal().ansiMode = true;
  }

  // 7-8: the BBS and the local screen's settings.
  DetectBbs();
  fr.directVideo = rc.config.Get(cfg::DirectVideo) != 0 && !Multitasker().multitaskerFound;
  fr.snowCheck = rc.config.Get(cfg::SnowCheck) != 0;

  // 9: the rest runs once.
  if (fr.doorStarted) return;
  fr.doorStarted = true;

  // 10
  Terminal().remoteAttr = 7;
  SetLocalAttr(7);
  Screen().ClearWindow();

  // 11-13: the call record, the drop files and the texts.
  if (fr.bbsFound == BbsKind::RemoteAccess) {
    ReadExitInfo();
    ReadDropFiles();
  }
  SelectLanguage();
  Language().shellEnterText = "\r\n" + GetText(72) + "\r\n";
  Language().shellLeaveText = "\r\n" + GetText(73) + "\r\n";

  // 14-15: the caller's line. The caller's terminal settings are checked
  // on every call, a local one too, so that a wrong value is named before a
  // remote caller meets it.
  ReadCallerCharsetSettings();
  Com().localMode = ExitInfo().Get(ei::BaudRate) == 0;
  if (!Com().localMode && !ExitInfo().Get(ei::UserName).empty()) {
    ComSetPort(uint16_t(fr.portDigit - 1));
    ComInit();
  }
  MarkForeignDescriptorsCloseOnExec();

  // 16: from here text reaches the caller and the local screen.
  InstallOutputChannel();

  // 17-19: the call guards' clock, the status line.
  StartCallGuards();
  SetStatusPage(uint8_t(ExitInfo().Get(ei::StatusLineMode) + 10));

  // 20: files open read/write by default; DosFile takes its mode per open.

  // 21-23
  WriteUserDoes("Using a door created with Zobu v3.00");
  TerminalModesFromExitInfo();
  ClearScreen();
}

std::string RuntimeErrorLine(int code, uint16_t segment, uint16_t offset) {
  return "Runtime error " + LongToStr(code) + " at " + ErrorAddressText(CodeLoc{segment, offset}) +
         " within door, back to the BBS.";
}

void DoorExitPart() {
  // Each step runs even when one before it failed: the call record must go
  // back to the BBS. An end asked for on the way (a run-time error, a
  // signal) is passed on once the steps are done; only the failed write-back
  // of the call record ends everything at once.
  bool pending = false;
  ProgramEnd end;
  auto step = [&](auto&& fn) {
    try {
      fn();
    } catch (const ProgramEnd& e) {
      if (e.atOnce) throw;
      if (!pending) end = e;
      pending = true;
    }
  };

  step([] {
    ExitInfoRecord& ei = ExitInfo();
    uint8_t mode = ei.Get(ei::StatusLineMode);
    SetStatusPage(10);
    ei.Set(ei::StatusLineMode, mode);
  });
  step([] {
    const ExitStatus& ex = CurrentExit();
    if (ex.runtimeError && ex.code > 0) {
      WriteLog(RuntimeErrorLine(ex.code, ex.where.seg, ex.where.ofs));
      ReportToSysop(RuntimeErrorNote(ex));
    }
  });
  step([] {
    if (ComCarrier()) {
      ComFlush();
      ComWaitSent();
    }
  });
  step([] {
    if (!Com().localMode) ComDeinit();
  });
  step([] { CloseLanguage(); });
  step([] { WriteExitInfo(); });
  step([] { RemoveOutputChannel(); });
  step([] { RemoveUserDoes(); });
  // A run-time error of a later step (the call record written back to a
  // full disk) is logged as well: the sysop would otherwise see only the
  // exit code.
  if (pending && end.runtimeError && end.code > 0)
    step([&end] { WriteLog(RuntimeErrorLine(end.code, end.where.seg, end.where.ofs)); });
  if (pending) throw end;
}

}  // namespace kf
