// Slots through which the runtime calls the layers above it: the call
// guards and the status line (console/), the text codes and the inter-node
// message (display/), the door's exit (doorstart/). The door's wiring
// (doorstart/wiring.h) fills them; an empty slot does nothing. KFSETUP
// fills takeLocalKey alone and KFCHANGE none, so the key poll there is the
// local keyboard alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kf {

enum class SysopKeyResult { Handled, Queue, Drop };

struct RuntimeSlots {
  // The call guards (CheckCall) run at the start of every key poll.
  std::function<void()> checkCall;
  // After the keys were read: keyQueued tells whether a queue holds a key;
  // the guards clear or apply the inactivity rule.
  std::function<void(bool keyQueued)> idleCheck;
  // The sysop-key dispatch for a local extended key.
  std::function<SysopKeyResult(uint8_t scan)> sysopKey;
  // The status line.
  std::function<void(uint8_t page)> setStatusPage;
  std::function<void()> refreshStatusTime;
  // The text codes of written text (identity when empty).
  std::function<std::string(char ch)> expandControlCode;
  // Ticks from now until the call guards next have something to do (a
  // minute to count, an inactivity step); -1: nothing is due. A wait for
  // keys sleeps no longer than that.
  std::function<int64_t()> ticksToNextGuard;
  // How many bytes at the front of a text expandControlCode passes on
  // unchanged without acting on them (empty: none are known to).
  std::function<size_t(std::string_view text)> plainCodeRun;
  // How many bytes at the front of a text are bells (^G) that
  // expandControlCode only sends to the caller, one by one (empty: none are
  // known to be).
  std::function<size_t(std::string_view text)> bellCodeRun;
  // The text a ^F or ^K pair stands for, worked out without acting on it
  // and without touching the codes' collection state: the centering of a
  // line only needs its length. Empty: the pair goes through
  // expandControlCode.
  std::function<std::string(char lead, char code)> measureControlCode;
  // The inter-node message, shown when the screen is cleared.
  std::function<void()> showNodeMessage;
  // The door part of the exit procedure.
  std::function<void()> doorExitPart;
  // Without a door start-up: a key of the sysop's terminal, offered before
  // the program gets it: a character (scan 0), or an extended key as 0 and
  // its scan code together; true when the slot took it (both bytes of an
  // extended key), and the wait goes on. KFSETUP's way out (Esc, Ctrl-C)
  // and its preview of the screens (F2, Alt-P) are taken here, wherever it
  // waits.
  std::function<bool(char key, uint8_t scan)> takeLocalKey;
  // A command with *M: the door program runs the program itself instead of
  // the runner (empty: the runner runs it).
  std::function<void(const std::string& program, const std::string& params)> runProgram;
};
RuntimeSlots& Slots();

}  // namespace kf
