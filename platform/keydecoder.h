// The sysop's terminal keys as PC keys: ConsoleKeyDecoder turns the bytes a
// terminal sends into the keys a PC keyboard gives. It does no input of its
// own and draws nothing: the console feeds it what the terminal sent and
// when, and takes the keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kf {

// Turns the bytes a terminal sends into PC keys: a code page 437 character,
// or 0 followed by a scan code. Escape sequences are looked up in the table
// of platform/keysequences.h; UTF-8 becomes the code page 437 character
// (none: dropped). Esc is decided after 50 ms: alone it is 27, followed by
// a letter it is Alt with that letter.
class ConsoleKeyDecoder {
 public:
  static constexpr int64_t kEscDelayNs = 50000000;
  static constexpr size_t kMaxKeys = 256;  // the keyboard buffer; more is dropped

  // Bytes the terminal sent, read at nowNs (monotonic nanoseconds).
  void Feed(std::string_view bytes, int64_t nowNs);
  // Decides what waited long enough (a lone Esc becomes 27).
  void Expire(int64_t nowNs);
  bool Available() const { return !keys_.empty(); }
  int Pop();  // -1 when empty
  int64_t DueNs() const;  // -1 when nothing is pending

 private:
  void Decode(bool timedOut);
  // Bytes used from the front of s, 0 when incomplete.
  size_t DecodeEscape(std::string_view s, bool timedOut);
  size_t DecodeUtf8(std::string_view s, bool timedOut);
  void Key(int ch);
  void Extended(uint8_t scanCode);
  std::string pending_;
  int64_t pendingSince_ = 0;
  std::deque<int> keys_;
};

}  // namespace kf
