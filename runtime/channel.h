// The programs' standard output. Before the door start-up (and in KFSETUP
// and KFCHANGE) text goes to the local screen only, and also to standard
// error when there is no sysop's terminal (the door's start-up messages
// reach standard error with a terminal too, once it is given back); once
// the OutputChannel is installed every write reaches the caller and the
// local screen.
#pragma once

#include <string>
#include <string_view>

#include "runtime/emulation.h"

namespace kf {

struct ChannelState {
  bool installed = false;
  // The door's start-up messages, written before the channel is installed,
  // also go to the sysop's terminal (WriteSysopLn); KFSETUP's and
  // KFCHANGE's screens do not.
  bool keepStartupLines = false;
  std::string buffer;      // at most 128 bytes
  // The line begun of what goes to the sysop's terminal: written to
  // standard error at once (no terminal), or kept for after the end.
  std::string sysopLineNow;
  std::string sysopLineLater;
  std::string stopKeys;    // StopKeys of a running text display
  int patternDepth = 0;    // writing the text of an AVATAR pattern repeat
  // The local emulation's interpreters; their sequences carry over from
  // one write to the next.
  AvatarInterpreter avatar;
  AnsiInterpreter ansi;
};
ChannelState& Channel();

// One write statement; WriteLn adds CR LF. Each ends with a flush.
void Write(std::string_view text);
void WriteLn(std::string_view text = {});
// A line for the sysop alone: the local screen (on a line of its own), and
// the sysop's terminal: standard error at once when there is no terminal,
// else standard error once the program has given the terminal back, where
// it stays (the program's screen goes with the terminal). Never the
// caller's line, even once the channel is installed. For what the sysop
// must change when something failed: host paths and settings are none of
// the caller's business.
void WriteSysopLn(std::string_view text);
// The same line for the sysop's terminal only, not the local screen: for a
// note in the middle of a call, when the local screen shows what the
// caller sees.
void KeepForSysop(std::string_view text);
void InstallOutputChannel();
void RemoveOutputChannel();

// While one lives, a program without a caller's line writes through the
// installed channel's path: AVATAR, the text codes (as far as its slot
// carries them out) and ANSI carried out on the local screen by
// interpreters of their own, and nothing sent, as no line is open. For
// showing on the sysop's screen what the door would draw there (KFSETUP's
// preview of the questionnaire screens). Afterwards the channel is as it
// was before.
class LocalEmulationOnly {
 public:
  LocalEmulationOnly();
  ~LocalEmulationOnly();
  LocalEmulationOnly(const LocalEmulationOnly&) = delete;
  LocalEmulationOnly& operator=(const LocalEmulationOnly&) = delete;

 private:
  ChannelState saved_;
};

// When a key waits, reads it (an extended key with its scan code); a key
// of stopKeys is queued again where it came from, for the display's next
// GetKey, and true returned.
bool TakeTypedStopKey(const std::string& stopKeys);

// What the text codes ask of the caller's line: a bell for the caller
// alone (^G), and a hang-up (^KX; nothing in a local call).
void RingCallersBell();
void HangUpCaller();
// Text a code produces ahead of the text it returns (what comes before a
// colour it sets): sent and carried out on the local screen as the
// channel does with a code's text, not expanded again.
void WriteCodeText(std::string_view text);
// One write statement whose text is plain: AVATAR commands in it are not
// interpreted (the expansion of an AVATAR pattern repeat).
void WritePatternText(std::string_view text);
// One write statement of data, not code: a text from the call record,
// KERFAL.DAT or the caller's keys. Every byte shows as itself, one cell
// each: no AVATAR command, backquote code or Remote Access control code in
// it acts, and a control byte (0-31, 127) is sent and drawn as "?". The
// text still goes through the local emulation (attribute, insert mode,
// cursor), so both screens and the cursor bookkeeping agree.
void WriteLiteral(std::string_view text);

}  // namespace kf
