// DORINFO1.DEF, the drop file Remote Access writes for every door: text
// lines of one value each, in a fixed order. The door reads only the COM
// port line; kfnode writes every line for its sample calls.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace kf {

// A line of DORINFO1.DEF, counted from 1.
struct DropLine {
  int number;
};

// A row of the line table, named as in the code.
struct DropLineInfo {
  std::string_view name;
  int number;
};
#define KF_DROP_LINE(line) ::kf::DropLineInfo{#line, line.number}

namespace dorinfo {
constexpr char kFileName[] = "DorInfo1.Def";
// The most of the file that is read: its lines of at most 255 characters
// and their line ends fit with room to spare.
constexpr size_t kFileLimit = 4096;

constexpr DropLine BbsName{1};
constexpr DropLine SysopFirstName{2};
constexpr DropLine SysopLastName{3};
constexpr DropLine ComPort{4};  // COMn; COM0 for a local call
constexpr DropLine BaudLine{5};  // "<baud> BAUD,N,8,1"
constexpr DropLine Networked{6};
constexpr DropLine UserFirstName{7};
constexpr DropLine UserLastName{8};
constexpr DropLine UserCity{9};
constexpr DropLine Graphics{10};
constexpr DropLine SecurityLevel{11};
constexpr DropLine MinutesLeft{12};

inline constexpr DropLineInfo kLines[] = {
    KF_DROP_LINE(BbsName),       KF_DROP_LINE(SysopFirstName), KF_DROP_LINE(SysopLastName),
    KF_DROP_LINE(ComPort),       KF_DROP_LINE(BaudLine),       KF_DROP_LINE(Networked),
    KF_DROP_LINE(UserFirstName), KF_DROP_LINE(UserLastName),   KF_DROP_LINE(UserCity),
    KF_DROP_LINE(Graphics),      KF_DROP_LINE(SecurityLevel),  KF_DROP_LINE(MinutesLeft),
};
constexpr int kLineCount = int(std::size(kLines));

constexpr bool LinesInOrder() {
  for (int i = 0; i < kLineCount; ++i)
    if (kLines[i].number != i + 1) return false;
  return true;
}
static_assert(LinesInOrder(), "the lines of DORINFO1.DEF are numbered 1, 2, 3, ... in order");

// The door reads a line as at most this many characters.
constexpr size_t kLineMax = 80;
// The port digit n of "COMn": the fourth character of the ComPort line.
constexpr size_t kPortDigitAt = 3;
}  // namespace dorinfo

}  // namespace kf
