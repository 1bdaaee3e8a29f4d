// Every module's state object back as a program starts with it, in one
// place, so that no test carries a list of its own that misses one. Two
// steps by the libraries a test links: the runtime and what lies below it,
// and the whole door on top of that. The fault plan and the process clock
// are put in and taken out by the tests that use them.
#pragma once

#include "bbsfiles/language.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "console/statusline.h"
#include "console/sysopkeys.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/multitasker.h"
#include "display/codes.h"
#include "display/display.h"
#include "door/answers.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/slots.h"
#include "platform/wait.h"
#include "runtime/callercharset.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/guardstate.h"
#include "runtime/keys.h"
#include "runtime/modes.h"
#include "runtime/slots.h"

namespace kf::test {

// The platform's, the core's, the BBS files' and the runtime's state, the
// slots of both layers empty. The exit chain stays: a test inside
// RunProgram still ends through it.
inline void ResetRuntimeState() {
  PlatformUpcalls() = PlatformSlots{};
  Files() = FilesState{};
  Waits() = WaitState{};
  Screen() = LocalScreen{};
  Multitasker() = MultitaskerState{};
  Frame() = FrameState{};
  ExitInfoModule() = ExitInfoState{};
  RaConfig() = RaConfigState{};
  NodeFiles() = NodeFilesState{};
  CloseLanguage();
  Language() = LanguageState{};
  MsgBase() = MsgBaseState{};
  Slots() = RuntimeSlots{};
  Terminal() = TerminalState{};
  Channel() = ChannelState{};
  Keys() = KeysState{};
  Com() = ComState{};
  CallerCharset() = CallerCharsetState{};
  Guards() = GuardState{};
}

// The same and the door's layers above the runtime: the text display and
// its codes, the sysop's console and the door's own answers.
inline void ResetDoorState() {
  ResetRuntimeState();
  Codes() = CodesState{};
  Display() = DisplayState{};
  StatusLine() = StatusLineState{};
  DoorInfoLines() = DoorInfo{};
  SysopConsole() = SysopConsoleState{};
  Door() = DoorState{};
}

}  // namespace kf::test
