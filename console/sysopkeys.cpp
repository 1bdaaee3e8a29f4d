// The sysop's hot keys: a table of procedures by scan code, dispatched for
// extended keys typed on the local keyboard only, and the default keys.
#include "console/sysopkeys.h"

#include <random>

#include "bbsfiles/language.h"
#include "bbsfiles/log.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "console/guards.h"
#include "console/statusline.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "display/display.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/scancodes.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/keys.h"
#include "runtime/runner.h"
#include "runtime/terminal.h"

namespace kf {

// Lets the sysop steer the running call from the local keyboard, through a table of procedures
// indexed by scan code. InstallDefaultSysopKeys fills the table and InstallSysopConsole hooks the
// dispatcher into the runtime's slots; neither calls the other. A key passes through
// DispatchSysopKey to RunHotKey, which runs its procedure while further hot keys are held back.
// The prompts read their own keys through LocalKey and, once done, redraw the status page they
// wrote over.
std::array<SysopKeyProc, 151>& SysopKeyTable() {
  static std::array<SysopKeyProc, 151> table;
  return table;
}

SysopConsoleState& SysopConsole() {
  static SysopConsoleState s;
  return s;
}

namespace {

// The local keyboard alone; the call guards do not run meanwhile, but a
// terminating signal still ends the program.
int ConsoleKey() {
  if (!ConsolePresent()) return -1;
  for (;;) {
    ConsoleRefresh();
    if (ConsoleKeyAvailable()) {
      int k = ConsoleReadKey();
      if (k >= 0) return k;
    }
    CheckTerminateSignal();
    // A hangup reads as no keyboard, which ReadPromptKey turns into Esc, so an open prompt closes
    // without applying anything.
    if (HangupSignalled()) return -1;
    WaitForInput(100000000);
  }
}

int LocalKey() {
  auto& hook = SysopConsole().readLocalKey;
  return hook ? hook() : ConsoleKey();
}

// One key of the local keyboard; an extended key comes back as 0 with its
// scan code dropped. No keyboard at all reads as Esc.
uint8_t ReadPromptKey() {
  int k = LocalKey();
  if (k < 0) return key::kEsc;
  if (k == 0) {
    (void)LocalKey();
    // The scan code has to be read away, or the next call would take it for a character: Up sends
    // 0 and then 72, which is 'H', a valid answer in PagingOptions.
    return 0;
  }
  return uint8_t(k);
}

// Padding to 80 wipes what the row held before, so an empty text blanks it.
void WriteStatusRow(int row, std::string_view text) {
  WriteStatusCells(1, row, PadRight(text, 80), StatusColour());
}

uint8_t CurrentPage() { return ExitInfo().Get(ei::StatusLineMode); }

void QuitToBbs() { EndProgram(0); }

void PagingOptions() {
  if (Frame().statusLineFixed) return;
  WriteStatusRow(24, "Paging options: Paging Hours/Off/oN. (H/O/N)");
  WriteStatusRow(25, "");
  const std::string choices = "HON";
  for (;;) {
    uint8_t k = uint8_t(UpCaseChar(char(ReadPromptKey())));
    if (k == key::kEsc) break;
    size_t pos = choices.find(char(k));
    if (k != 0 && pos != std::string::npos) {
      // H, O and N are passed on as 1, 2 and 3, their places in choices counted from 1.
      WritePageStat(uint8_t(pos + 1));
      break;
    }
  }
  // The 10 forces the redraw: a plain 3 would do nothing while page 3 is on show, and the prompt
  // would stay on the screen.
  SetStatusPage(uint8_t(CurrentPage() + 10));
}

void SecurityPrompt() {
  if (Frame().statusLineFixed) return;
  uint8_t savedAttr = Screen().attr;
  WriteStatusRow(25, "");
  uint32_t value = ExitInfo().Get(ei::SecurityLevel);
  bool first = true;
  bool enter = false;
  for (;;) {
    WriteStatusRow(24, "Enter new security: " + std::to_string(value) + "_");
    uint8_t k;
    do {
      k = ReadPromptKey();
    } while (!(k == key::kBackspace || k == key::kEnter || k == key::kEsc || (k >= '0' && k <= '9')));
    // A first digit replaces the level shown, while Backspace edits it: with 100 shown, 5 gives 5
    // but Backspace gives 10.
    if (first && k != key::kBackspace && k != key::kEnter) value = 0;
    first = false;
    if (k == key::kEnter) {
      enter = true;
      break;
    }
    if (k == key::kEsc) break;
    if (k == key::kBackspace) {
      value /= 10;
    } else {
      uint32_t next = value * 10 + uint32_t(k - '0');
      // A digit that would take the level past its 16 bits is ignored: after 6553, a 6 would make
      // 65536, so 6553 stays.
      if (next <= 65535) value = next;
    }
  }
  if (enter) SetSecurity(uint16_t(value));
  SetStatusPage(uint8_t(CurrentPage() + 10));
  Screen().attr = savedAttr;
}

void LineNoise() {
  static std::minstd_rand rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(0, 254);
  int written = 0;
  while (written < 51) {
    int v = dist(rng);
    // Up to two redraws favour the low codes: a value of 32 or less comes up about 34% of the time
    // instead of 13%.
    if (v > 32) {
      v = dist(rng);
      if (v > 32) v = dist(rng);
    }
    switch (v) {
      case 1: case 6: case 11: case 12: case 17: case 19: case 22: case 23: case 25: case 26:
      case 96:
        // This continues the while loop, so a skipped code is not counted and 51 characters still
        // go out.
        continue;
      default:
        break;
    }
    Write(std::string(1, char(v)));
    ++written;
  }
}

// With a remote caller this just drops DTR and returns; it does not end the program itself.
void HangUp() {
  if (Com().localMode) EndProgram(0);
  ComSetDTR(false);
}

void DosShell() {
  const auto& lang = Language();
  Write(lang.shellEnterText.empty() ? "\r\n" + GetText(72) + "\r\n" : lang.shellEnterText);
  auto saved = SaveScreen(1, 1, 80, 25);
  SetStatusPage(10);
  Screen().ClearWindow();
  RunExternal(RaConfig().config.Get(cfg::ShellSwap) ? "*C*M" : "*C");
  RestoreScreen(std::move(saved));
  Write(lang.shellLeaveText.empty() ? "\r\n" + GetText(73) + "\r\n" : lang.shellLeaveText);
}

void LockOut() {
  auto& ei = ExitInfo();
  ei.Set(ei::SecurityLevel, 0);
  // Output still queued for the caller is discarded first, so the lockout text does not wait
  // behind it.
  if (!Com().localMode) ComPurgeOutput();
  SetStopKeys("");
  Write("`a255:`a7:");
  ClearScreen();
  if (DisplayFile("LockOut", "", false) != 0) WriteLn(GetText(37));
  WriteLog("User disconnected after lockout message.");
  // The text must be sent before DTR drops below, or the caller could lose the end of it.
  if (!Com().localMode) ComWaitSent();
  // All the caller's time goes, in steps the signed count can hold.
  uint16_t left = ei.Get(ei::MinutesAllowed);
  // 65535 minutes go as 32767, 32767 and 1. The loop counts down its own copy, so it ends whatever
  // AdjustTime does to the record.
  while (left > 0) {
    int16_t step = int16_t(left > 32767 ? 32767 : left);
    AdjustTime(int16_t(-step));
    left = uint16_t(left - uint16_t(step));
  }
  if (!Com().localMode) ComSetDTR(false);
  EndProgram(0);
}

void ToggleSysopNext() {
  auto& ei = ExitInfo();
  ei.Set(ei::SysopNextFlag, !ei.Get(ei::SysopNextFlag));
  // Page 11 redraws page 1 even when it is already on show, which a plain 1 would not.
  if (!Frame().statusLineFixed) SetStatusPage(11);
}

void MinuteMore() {
  AdjustTime(1);
  if (!Frame().statusLineFixed) SetStatusPage(1);
}

void MinuteLess() {
  // The minute is not taken here with AdjustTime; the tick count is set to a full minute and
  // CheckCall is left to act on it.
  Guards().minuteTicks = kTicksPerMinute;
  if (!Frame().statusLineFixed) SetStatusPage(1);
  CheckCall();
}

void SysopCommand(int n) {
  // Trimming comes first so that leading blanks cannot hide a '?' or '#' marker; "#NEWS" displays
  // the file NEWS, and other text is run as a command.
  std::string cmd = Trim(RaConfig().config.Get(cfg::SysopCommands(n)));
  if (cmd.empty() || cmd[0] == '?') return;
  if (cmd[0] == '#') {
    DisplayFile(cmd.substr(1), "sS", true);
    return;
  }
  ClearScreen();
  WriteLn(GetText(473));
  RunExternal(cmd);
}

// Runs a hot-key procedure with the text display's stop keys suspended and
// further hot keys held back, whatever way it ends.
void RunHotKey(const SysopKeyProc& proc) {
  auto& keys = Keys();
  auto& channel = Channel();
  struct Restore {
    std::string stopKeys;
    ~Restore() {
      Channel().stopKeys = stopKeys;
      Keys().sysopKeysEnabled = true;
    }
  } restore{channel.stopKeys};
  keys.sysopKeysEnabled = false;
  channel.stopKeys.clear();
  proc();
}

}  // namespace

SysopKeyResult DispatchSysopKey(uint8_t s) {
  SysopKeyResult result;
  auto& table = SysopKeyTable();
  // These keys are tested before the table, so a procedure stored in their slots is not run from
  // here.
  if ((s >= scan::kF1 && s <= scan::kF7) || s == scan::kF10) {
    result = SysopKeyResult::Drop;
  } else if (s < table.size() && table[s] && Keys().sysopKeysEnabled) {
    SysopKeyProc proc = table[s];  // the procedure may replace its own slot
    RunHotKey(proc);
    result = SysopKeyResult::Handled;
  } else if (s == scan::kF8 || s == scan::kF9) {
    // F8 and F9 run a procedure when their slot has one; with an empty slot, or while another hot
    // key runs, they are dropped rather than queued.
    result = SysopKeyResult::Drop;
  } else {
    result = SysopKeyResult::Queue;
  }
  // F1 is scan code 59 and gives 11, a forced redraw of page 1; F10 is 68 and gives 20. This also
  // happens while hot keys are held back.
  if (s >= scan::kF1 && s <= scan::kF10 && !Frame().statusLineFixed) SetStatusPage(uint8_t(s - 48));
  return result;
}

void InstallDefaultSysopKeys() {
  auto& t = SysopKeyTable();
  for (auto& slot : t) slot = nullptr;
  t[scan::kAltQ] = QuitToBbs;
  t[scan::kAltO] = PagingOptions;
  t[scan::kAltS] = SecurityPrompt;
  t[scan::kAltG] = LineNoise;
  t[scan::kAltH] = HangUp;
  t[scan::kAltJ] = DosShell;
  t[scan::kAltL] = LockOut;
  t[scan::kAltN] = ToggleSysopNext;
  t[scan::kUp] = MinuteMore;
  t[scan::kDown] = MinuteLess;
  // The ten scan codes from Alt-F1 on are consecutive, and n is captured by value so each slot
  // keeps its own command number.
  for (int n = 1; n <= 10; ++n) t[scan::kAltF1 + n - 1] = [n] { SysopCommand(n); };
  Keys().sysopKeysEnabled = true;
}

}  // namespace kf
