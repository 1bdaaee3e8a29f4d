// The scan codes of the PC keyboard, as an extended key carries them after
// its 0 byte, and the few keys that arrive as characters. One table for the
// sysop's terminal decoder, the caller's key reader, the line editor and
// the sysop keys.
#pragma once

#include <cstdint>

namespace kf::scan {

constexpr uint8_t kCtrlAt = 3;  // Ctrl-@, the NUL key
constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kAltQ = 16, kAltW = 17, kAltE = 18, kAltR = 19, kAltT = 20, kAltY = 21,
                  kAltU = 22, kAltI = 23, kAltO = 24, kAltP = 25;
constexpr uint8_t kAltA = 30, kAltS = 31, kAltD = 32, kAltF = 33, kAltG = 34, kAltH = 35,
                  kAltJ = 36, kAltK = 37, kAltL = 38;
constexpr uint8_t kAltZ = 44, kAltX = 45, kAltC = 46, kAltV = 47, kAltB = 48, kAltN = 49,
                  kAltM = 50;
constexpr uint8_t kF1 = 59, kF2 = 60, kF7 = 65, kF8 = 66, kF9 = 67, kF10 = 68;
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPgUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPgDn = 81;
constexpr uint8_t kIns = 82;
constexpr uint8_t kDel = 83;
constexpr uint8_t kShiftF1 = 84;   // to Shift-F10 93
constexpr uint8_t kCtrlF1 = 94;    // to Ctrl-F10 103
constexpr uint8_t kAltF1 = 104;    // to Alt-F10 113
constexpr uint8_t kCtrlLeft = 115;
constexpr uint8_t kCtrlRight = 116;

// The Alt scan codes of the letters A to Z.
constexpr uint8_t kAltLetter[26] = {kAltA, kAltB, kAltC, kAltD, kAltE, kAltF, kAltG,
                                    kAltH, kAltI, kAltJ, kAltK, kAltL, kAltM, kAltN,
                                    kAltO, kAltP, kAltQ, kAltR, kAltS, kAltT, kAltU,
                                    kAltV, kAltW, kAltX, kAltY, kAltZ};

}  // namespace kf::scan

// Keys that arrive as a character, and the 0 that comes before a scan code.
namespace kf::key {

constexpr char kExtended = 0;  // an extended key: 0, then its scan code
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kEnter = 13;
constexpr char kEsc = 27;

}  // namespace kf::key
