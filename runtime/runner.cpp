// Running another program with the caller still on the line: the command
// line's substitution codes filled in, the call record handed over through
// EXITINFO.BBS and taken back, the port, the directory and the sysop's
// terminal given up and taken back.
#include "runtime/runner.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "bbsfiles/nodefiles.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/callercharset.h"
#include "runtime/callrecord.h"
#include "runtime/com.h"
#include "runtime/comsetup.h"
#include "runtime/guardstate.h"
#include "runtime/modes.h"
#include "runtime/slots.h"

namespace kf {

namespace {

constexpr size_t kValueMax = 40;

void SetStatusPageSlot(uint8_t page) {
  if (Slots().setStatusPage) Slots().setStatusPage(page);
}

std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The command interpreter: COMSPEC as on DOS, else the user's shell.
std::string CommandInterpreter() {
  std::string v = EnvOr("COMSPEC");
  if (v.empty()) v = EnvOr("SHELL");
  if (v.empty()) v = "/bin/sh";
  return v;
}

}  // namespace

SubstitutedCommand SubstituteCommand(std::string_view commandLine) {
  SubstitutedCommand out;
  const auto& ei = ExitInfo();
  std::string s(Cut(commandLine));
  // Where the first part of the caller's name went (not the sysop's text).
  size_t firstNameAt = std::string::npos;
  const std::string name = ei.Get(ei::UserName);
  const size_t space = name.find(' ');
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] != '*') {
      ++i;
      continue;
    }
    char code = UpCaseChar(s[i + 1]);
    std::string value;
    bool known = true;
    bool callValue = true;
    // The caller's name is the one value the caller typed; the numbers come
    // from the BBS and may name a directory (a per-node door path).
    bool callerText = false;
    switch (code) {
      case 'B': value = std::to_string(ei.Get(ei::BaudRate)); break;
      case 'C': value = CommandInterpreter(); callValue = false; break;
      case 'F':
        value = space == std::string::npos ? name : name.substr(0, space);
        callerText = true;
        break;
      case 'L':
        value = space == std::string::npos ? name : name.substr(space + 1);
        callerText = true;
        break;
      case 'G': value = Terminal().ansiMode ? "1" : "0"; break;
      case 'N': value = std::to_string(Frame().nodeNumber); break;
      case 'P': value = std::to_string(Frame().portDigit); break;
      case 'R': value = std::to_string(ei.Get(ei::UserRecordNumber)); break;
      case 'T': value = std::to_string(ei.Get(ei::MinutesAllowed)); break;
      case 'H': out.keepPort = true; break;
      case 'M': out.useHook = true; break;
      case '#': out.clearChat = true; break;
      case '!': case '0': case '1': case 'A': case 'D': break;
      default: known = false; break;
    }
    if (!known) {
      ++i;
      continue;
    }
    // The interpreter is a host path and is kept whole; the call's values
    // are cut as the BBS cuts them.
    if (callValue && value.size() > kValueMax) value.resize(kValueMax);
    s.replace(i, 2, value);
    if (callerText && firstNameAt == std::string::npos) firstNameAt = i;
    i += value.size();
    if (s.size() > kMaxPStr) s.resize(kMaxPStr);
  }
  out.text = s;

  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  size_t end = s.find(' ', start);
  if (end == std::string::npos) end = s.size();
  out.program = s.substr(start, end - start);
  out.params = end < s.size() ? s.substr(end + 1) : std::string();
  // A part of the name in the program's word, or before it: there even an
  // empty one or one of blanks decides which word is the program.
  out.programFromValue = firstNameAt <= end;
  return out;
}

void MarkForeignDescriptorsCloseOnExec() {
  std::vector<int> keep = {ConsoleFd()};
  if (CallerLine* line = ComOpenLine()) keep.insert(keep.end(), {line->InputFd(), line->OutputFd()});
  CloseOnExecExcept(std::move(keep));
}

void RunExternal(std::string_view commandLine) {
  SubstitutedCommand cmd = SubstituteCommand(commandLine);
  auto& g = Guards();
  auto& ei = ExitInfo();
  bool wasFrozen = g.timeFrozen;
  g.timeFrozen = true;
  uint8_t page = ei.Get(ei::StatusLineMode);

  WriteExitInfo();
  SetStatusPageSlot(10);

  std::string here = CurrentHostDir();
  if (!ChangeHostDir(Frame().startDirRaw))
    RunError(doserr::kPathNotFound, KF_HERE, FileFault{FileOp::ChangeDir, Frame().startDirRaw, {}, {}, 0, {}});

  UpdateUserOn();
  // A stream line goes to the program as a descriptor of its own, named in
  // its DOOR_COM<n> (the door's tcp: or stdio would make it dial again or
  // talk to the sysop's terminal). What the program writes goes to the
  // caller as it stands, so everything the door has written goes out
  // first; the telnet state stays the door's, and the door reads the line
  // again only once the program has ended.
  const bool runsProgram = !(cmd.useHook && Slots().runProgram) && !cmd.programFromValue && !cmd.program.empty();
  LineHandOver hand;
  if (runsProgram) hand = ComHandOver();
  bool released = !cmd.keepPort && !Com().localMode;
  if (released) ComDeinit();
  else ComWaitSent();

  if (cmd.useHook && Slots().runProgram) {
    Slots().runProgram(cmd.program, cmd.params);
  } else if (runsProgram) {
    // The program name is the sysop's own: the caller's name may add
    // parameters but never choose what runs.
    ProcessOptions opt;
    opt.stdioFd = ConsoleFd();
    if (hand.fd >= 0) {
      opt.inheritFds.push_back(hand.fd);
      // A door started on the same caller speaks as this one does, without
      // asking the terminal again (a terminal that told its type once need
      // not answer a second time).
      const CallerCharsetState& cs = CallerCharset();
      if (cs.decided) {
        opt.env.emplace_back("DOOR_CHARSET", cs.charset == Charset::Utf8 ? "utf8" : "cp437");
        opt.env.emplace_back("DOOR_DEL", cs.delIsBackspace ? "backspace" : "delete");
      }
    }
    if (!hand.variable.empty()) opt.env.emplace_back(hand.variable, hand.value);
    ConsoleSuspend();
    (void)RunProcess(cmd.program, SplitParams(cmd.params), opt);
    ConsoleResume();
  }
  ComEndHandOver();

  if (released && !ei.Get(ei::UserName).empty()) {
    ComSetPort(Com().comPort);
    ComInit();
  }
  g.idleTicks = 0;
  g.idleMark = 0;
  g.lastTick = TickCount();

  if (!ChangeHostDir(here)) RunError(doserr::kPathNotFound, KF_HERE, FileFault{FileOp::ChangeDir, here, {}, {}, 0, {}});
  ReadExitInfo();
  if (cmd.clearChat) ei.Set(ei::WantsChat, false);

  SetStatusPageSlot(uint8_t(page + 10));
  g.timeFrozen = wasFrozen;
  UpdateUserOn();
}

}  // namespace kf
