// The caller's terminal modes and the attributes of the two screens.
#include "runtime/modes.h"

#include <string>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/screen.h"
#include "runtime/com.h"

namespace kf {

// Keeps the caller's terminal modes and brings the caller's colours into step with the local
// screen. Setters change only the local attribute; SyncColour later compares it with remoteAttr,
// sends the difference as AVATAR or ANSI, and records what was sent.
TerminalState& Terminal() {
  static TerminalState s;
  return s;
}

// PC colours hold blue in bit 0 and red in bit 2, ANSI the reverse: PC 1 (blue) becomes 4, PC 4
// (red) becomes 1.
const uint8_t ColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t LocalAttr() { return Screen().attr; }
void SetLocalAttr(uint8_t a) { Screen().attr = a; }

namespace {

constexpr char kEsc = 27;
constexpr char kAvt = 22;  // ^V

bool Started() { return Frame().doorStarted; }

std::string AnsiColourParams(uint8_t local, uint8_t remote) {
  const uint8_t fg = local & 7, bg = (local >> 4) & 7;
  const bool intensity = local & 8, blink = local & 128;
  bool fgChanged = fg != (remote & 7);
  bool bgChanged = bg != ((remote >> 4) & 7);
  bool intChanged = ((local ^ remote) & 8) != 0;
  bool blinkChanged = ((local ^ remote) & 128) != 0;
  std::string p;
  if ((intChanged && !intensity) || (blinkChanged && !blink)) {
    // Only a reset switches intensity or blink off.
    p = "0;";
    // After the reset the terminal stands at 7 on 0, so changes are now measured from there:
    // remote 15 to local 7 gives just "0".
    fgChanged = fg != 7;
    bgChanged = bg != 0;
    intChanged = intensity;
    blinkChanged = blink;
  }
  if (intChanged && intensity) p += "1;";
  if (blinkChanged && blink) p += "5;";
  if (fgChanged) p += std::string("3") + char('0' + ColourMap[fg]) + ";";
  if (bgChanged) p += std::string("4") + char('0' + ColourMap[bg]) + ";";
  // Drops the last semicolon: remote 7 to local 30 gives "1;33;44".
  if (!p.empty()) p.pop_back();
  return p;
}

}  // namespace

uint8_t AttrWithForeground(uint8_t attr, uint8_t colour) {
  // 20 becomes 4 with blink (132); the mask below drops the old blink, so a colour up to 15 ends
  // blinking.
  if (colour > 15) colour = (colour & 15) | 128;
  return uint8_t((attr & 112) | colour);
}

uint8_t AttrWithBackground(uint8_t attr, uint8_t colour) { return uint8_t((attr & 143) | ((colour & 7) << 4)); }

void SetLocalForeground(uint8_t colour) { SetLocalAttr(AttrWithForeground(LocalAttr(), colour)); }

void SetLocalBackground(uint8_t colour) { SetLocalAttr(AttrWithBackground(LocalAttr(), colour)); }

void SyncColour() {
  TerminalState& t = Terminal();
  const uint8_t local = LocalAttr();
  // Before the start remoteAttr stays as it is, so a later call still sees the difference.
  if (!Started() || t.remoteAttr == local) return;
  if (t.avatarMode) {
    t.avatarInsert = false;
    std::string s;
    // Blink can be added alone, but turning it off takes the full colour command.
    if ((local & 127) == (t.remoteAttr & 127) && (local & 128)) {
      s = {kAvt, 2};
    } else {
      s = {kAvt, 1, char(local & 127)};
      if (local & 128) s += {kAvt, 2};
    }
    ComSendString(s);
  } else if (t.ansiMode) {
    ComSendString(std::string(1, kEsc) + "[" + AnsiColourParams(local, t.remoteAttr) + "m");
  } else {
    return;  // plain: the caller has no colours, RemoteAttr stays
  }
  t.remoteAttr = local;
}

int LastUsableRow() { return ExitInfo().Get(ei::StatusLineMode) == 10 ? 25 : 23; }

}  // namespace kf
