// The shape of AVATAR sequences, shared by the local emulation (which
// carries them out) and the caller's character set (which must leave their
// number arguments alone).
#pragma once

#include <cstdint>
#include <string_view>

namespace kf::avatar {

constexpr uint8_t kFormFeed = 12;  // ^L
constexpr uint8_t kCommand = 22;   // ^V, before a command
constexpr uint8_t kRepeat = 25;    // ^Y x n

// The length an AVATAR sequence (starting with ^L, ^V or ^Y) has once
// complete; 0 while it cannot be told yet; -1 when ^V is followed by no
// known command.
inline int SequenceLength(std::string_view seq) {
  const uint8_t first = uint8_t(seq[0]);
  if (first == kFormFeed) return 1;
  if (first == kRepeat) return 3;
  if (seq.size() < 2) return 0;
  switch (uint8_t(seq[1])) {
    case 1: return 3;                              // ^V ^A attr
    case 2: case 3: case 4: case 5: case 6:
    case 7: case 9: case 14: return 2;
    case 8: return 4;                              // ^V ^H row col
    case 10: case 11: return 7;                    // scroll n t l b r
    case 12: return 5;                             // clear area a rows cols
    case 13: return 6;                             // fill area a x rows cols
    case 25:                                       // pattern k p1..pk n
      // A pattern is at most 255 characters, so this stays bounded (259
      // bytes) even where the collected text would pass 255.
      return seq.size() < 3 ? 0 : 4 + uint8_t(seq[2]);
    default: return -1;
  }
}

// Whether byte i of a sequence (as far as collected) is a character the
// caller's screen shows rather than a number: the x of ^Y x n and the
// pattern of ^V ^Y k p1..pk n. (The fill character of the area fill
// ^V ^M a x rows cols is a byte of the command: an AVATAR terminal reads
// it as one byte, whatever else it speaks.)
inline bool IsCharacterArgument(std::string_view seq, size_t i) {
  const uint8_t first = uint8_t(seq[0]);
  if (first == kRepeat) return i == 1;
  if (first != kCommand || seq.size() < 2) return false;
  switch (uint8_t(seq[1])) {
    case 25: return seq.size() >= 3 && i >= 3 && i < 3 + size_t(uint8_t(seq[2]));
    default: return false;
  }
}

}  // namespace kf::avatar
