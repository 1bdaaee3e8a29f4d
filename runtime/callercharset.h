// The caller's terminal of today or of yesterday: the character set the
// caller's line speaks (code page 437 or UTF-8) and what DEL means, from
// DOOR_CHARSET and DOOR_DEL, with DOOR_CHARSET=auto decided from the
// telnet terminal type.
//
// Everything inside the door stays code page 437: the translation happens
// where bytes leave for the line (CallerTextEncoder, called by the port's
// send operations) and where the caller's bytes become keys (runtime/keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf {

enum class Charset { Cp437, Utf8 };
enum class CharsetSetting { Cp437, Utf8, Auto };
enum class DelSetting { Default, Delete, Backspace };

// The values of the variables; nullopt for a value that is none of them
// (case is ignored; an empty or missing variable is the default).
std::optional<CharsetSetting> ParseCharsetSetting(const char* value);
std::optional<DelSetting> ParseDelSetting(const char* value);

// UTF-8 when the terminal type names a terminal of today that speaks it
// (xterm, tmux, PuTTY, ...; case ignored), else code page 437.
Charset CharsetForTerminalType(std::string_view name);

// The caller's text on its way to the line: bytes of code page 437 become
// UTF-8 where they are characters the caller's screen shows. Control bytes,
// ANSI sequences and AVATAR sequences with their number arguments pass as
// they are; the characters inside AVATAR sequences (the repeated character,
// the fill character, a pattern) are characters and go as UTF-8. It follows
// the stream as the caller's terminal reads it, so a sequence may be split
// over any number of calls.
class CallerTextEncoder {
 public:
  void Encode(std::string_view in, std::string* out);
  void Reset() { state_ = State::Text; avatar_.clear(); }

 private:
  enum class State { Text, Escape, Csi, Avatar };
  void Text(uint8_t b, std::string* out);
  State state_ = State::Text;
  std::string avatar_;  // the AVATAR sequence so far
};

struct CallerCharsetState {
  CharsetSetting setting = CharsetSetting::Auto;
  DelSetting delSetting = DelSetting::Default;
  bool settingsRead = false;
  bool decided = false;          // the line's character set is settled
  Charset charset = Charset::Cp437;
  bool delIsBackspace = false;   // DEL from the caller is Backspace (8)
  std::string terminalType;      // what the terminal called itself, if it did
  CallerTextEncoder encoder;
};
// The state of the port's line (ComState::charset, runtime/com.h): a new
// port starts afresh.
CallerCharsetState& CallerCharset();

}  // namespace kf
