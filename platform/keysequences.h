// The escape sequences a Unix terminal (xterm and its kin, the Linux
// console, tmux, screen) sends for the keys of a PC keyboard, as one table
// of data: a row per key, looked up by the sequence's form, its final byte
// and, for "ESC [ n ~", its number. Adding a key is adding a row.
//
// The table knows nothing of how the bytes arrive; a decoder parses the
// sequence (ESC [ params final, ESC O final, ESC [ [ final) and asks
// TerminalKeyScan for the PC key.
#pragma once

#include <cstdint>

#include "platform/scancodes.h"

namespace kf {

// The forms of a key sequence, as bits of TerminalKey::forms.
namespace keyform {
constexpr uint8_t kCsi = 1;           // ESC [ params final
constexpr uint8_t kSs3 = 2;           // ESC O final (application cursor and F1-F4)
constexpr uint8_t kLinuxConsole = 4;  // ESC [ [ final (the Linux console's F1-F5)
}  // namespace keyform

// The xterm modifier parameter, the second one of "ESC [ 1 ; m X" and
// "ESC [ n ; m ~". Values other than these (1, Ctrl-Shift 6, ...) count
// as plain.
namespace keymod {
constexpr int kPlain = 1, kShift = 2, kAlt = 3, kCtrl = 5;
}  // namespace keymod

struct TerminalKey {
  uint8_t forms;   // the keyform bits this row stands for
  char final;      // the sequence's last byte
  uint8_t number;  // for final "~": the number before it; else unused (0)
  uint8_t plain;   // the PC scan code
  // With Shift, Alt or Ctrl (0: as plain, the modifier is ignored).
  uint8_t shift = 0, alt = 0, ctrl = 0;
};

namespace keyrow {
// Function key n (1-10) with its Shift, Alt and Ctrl forms.
constexpr TerminalKey Function(uint8_t forms, char final, uint8_t number, int n) {
  return {forms, final, number, uint8_t(scan::kF1 + n - 1), uint8_t(scan::kShiftF1 + n - 1),
          uint8_t(scan::kAltF1 + n - 1), uint8_t(scan::kCtrlF1 + n - 1)};
}
constexpr uint8_t kLetters = keyform::kCsi | keyform::kSs3;
}  // namespace keyrow

inline constexpr TerminalKey kTerminalKeys[] = {
    // Cursor keys: ESC [ A (normal) and ESC O A (application mode), with
    // a modifier ESC [ 1 ; 5 C.
    {keyrow::kLetters, 'A', 0, scan::kUp},
    {keyrow::kLetters, 'B', 0, scan::kDown},
    {keyrow::kLetters, 'C', 0, scan::kRight, 0, 0, scan::kCtrlRight},
    {keyrow::kLetters, 'D', 0, scan::kLeft, 0, 0, scan::kCtrlLeft},
    {keyrow::kLetters, 'H', 0, scan::kHome},
    {keyrow::kLetters, 'F', 0, scan::kEnd},
    // End as the ANSI terminal programs of BBS callers send it, ESC [ K.
    {keyform::kCsi, 'K', 0, scan::kEnd},
    // F1-F4 of xterm: ESC O P to ESC O S, ESC [ 1 ; m P with a modifier.
    keyrow::Function(keyrow::kLetters, 'P', 0, 1),
    keyrow::Function(keyrow::kLetters, 'Q', 0, 2),
    keyrow::Function(keyrow::kLetters, 'R', 0, 3),
    keyrow::Function(keyrow::kLetters, 'S', 0, 4),
    // Shift-Tab (back-tab).
    {keyform::kCsi, 'Z', 0, scan::kShiftTab},
    // The editing keys of the VT220 keypad, ESC [ n ~ (1 and 4 as the
    // Linux console and screen send Home and End; 7 and 8 as rxvt does).
    {keyform::kCsi, '~', 1, scan::kHome},
    {keyform::kCsi, '~', 2, scan::kIns},
    {keyform::kCsi, '~', 3, scan::kDel},
    {keyform::kCsi, '~', 4, scan::kEnd},
    {keyform::kCsi, '~', 5, scan::kPgUp},
    {keyform::kCsi, '~', 6, scan::kPgDn},
    {keyform::kCsi, '~', 7, scan::kHome},
    {keyform::kCsi, '~', 8, scan::kEnd},
    // F1-F10 as ESC [ n ~ (16 is not a key).
    keyrow::Function(keyform::kCsi, '~', 11, 1),
    keyrow::Function(keyform::kCsi, '~', 12, 2),
    keyrow::Function(keyform::kCsi, '~', 13, 3),
    keyrow::Function(keyform::kCsi, '~', 14, 4),
    keyrow::Function(keyform::kCsi, '~', 15, 5),
    keyrow::Function(keyform::kCsi, '~', 17, 6),
    keyrow::Function(keyform::kCsi, '~', 18, 7),
    keyrow::Function(keyform::kCsi, '~', 19, 8),
    keyrow::Function(keyform::kCsi, '~', 20, 9),
    keyrow::Function(keyform::kCsi, '~', 21, 10),
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    keyrow::Function(keyform::kLinuxConsole, 'A', 0, 1),
    keyrow::Function(keyform::kLinuxConsole, 'B', 0, 2),
    keyrow::Function(keyform::kLinuxConsole, 'C', 0, 3),
    keyrow::Function(keyform::kLinuxConsole, 'D', 0, 4),
    keyrow::Function(keyform::kLinuxConsole, 'E', 0, 5),
};

// The PC scan code of the sequence of form (one keyform bit) that ends in
// final, with number (the first parameter) and the xterm modifier; 0 when
// it is no key of ours.
constexpr uint8_t TerminalKeyScan(uint8_t form, char final, int number, int modifier) {
  for (const TerminalKey& k : kTerminalKeys) {
    if (!(k.forms & form) || k.final != final) continue;
    if (final == '~' && k.number != number) continue;
    uint8_t modified = modifier == keymod::kShift ? k.shift
                       : modifier == keymod::kAlt ? k.alt
                       : modifier == keymod::kCtrl ? k.ctrl
                                                   : 0;
    return modified ? modified : k.plain;
  }
  return 0;
}

}  // namespace kf
