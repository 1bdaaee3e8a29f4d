// The caller's terminal of today or of yesterday: the character set the
// caller's line speaks (code page 437 or UTF-8) and what DEL means, from
// DOOR_CHARSET and DOOR_DEL, with DOOR_CHARSET=auto decided from the
// telnet terminal type or, where that decides nothing, from the caller's
// terminal itself (the cursor-position test).
//
// Everything inside the door stays code page 437: the translation happens
// where bytes leave for the line (CallerTextEncoder, called by the port's
// send operations) and where the caller's bytes become keys (runtime/keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// A name that many terminals give whatever they speak (VT100, VT102, ANSI,
// UNKNOWN, DUMB; case ignored): it decides nothing.
bool IsGenericTerminalType(std::string_view name);

// The cursor-position test, for a terminal that gave no name that
// decides: a cursor position request, one character of two bytes in
// UTF-8, a second request. A UTF-8 terminal shows one character, a code
// page 437 (or any 8-bit) terminal two: the column moves by one or by two.
// The character is é (C3 A9): in code page 437 it is "├⌐", in Latin-1 "Ã©";
// neither byte is a control in any of these readings (no C1 control either,
// which a VT220 would act on), and é is no combining or wide character.
namespace cursortest {
constexpr std::string_view kRequest = "\x1b[6n";
constexpr std::string_view kCharacter = "\xC3\xA9";
// All three parts, sent at once.
std::string Sent();
}  // namespace cursortest

// A cursor position report (ESC [ row ; column R).
struct CursorPosition {
  int row = 0;
  int column = 0;
};

// Sorts what the caller sends during the test: the answers to the two
// requests are taken out, every other byte (keys typed meanwhile) is kept
// in its order, a sequence that turned out to be no answer included.
class CursorReportReader {
 public:
  void Feed(uint8_t b);
  const std::vector<CursorPosition>& Reports() const { return reports_; }
  bool Done() const { return reports_.size() >= 2; }
  // The keys, with an answer still unfinished at the end.
  std::string Kept() const { return kept_ + pending_; }

 private:
  void Refuse();
  std::vector<CursorPosition> reports_;
  std::string kept_;
  std::string pending_;  // ESC [ digits ; digits so far
  CursorPosition at_;
  bool inColumn_ = false;
};

// What the two answers say: UTF-8 when the column moved by one on the same
// row, code page 437 when it moved by two; nullopt for anything else (a
// single answer, a wrap at the end of the row).
std::optional<Charset> CharsetFromCursorReports(const std::vector<CursorPosition>& reports);
// The bytes that take the test's character off the caller's screen and put
// the cursor back where it was: with the first answer, the cursor goes to
// that position, blanks as many cells as the character took (two when that
// is not known; never past column 80) and goes there again; without an
// answer, two backspaces, two blanks, two backspaces.
std::string CursorTestErase(const std::vector<CursorPosition>& reports);

// The caller's text on its way to the line: bytes of code page 437 become
// UTF-8 where they are characters the caller's screen shows. Control bytes,
// ANSI sequences and AVATAR commands pass as they are, the fill character
// of an area fill (^V ^M) included: an AVATAR terminal reads the command's
// bytes as they are. An AVATAR repeat (^Y x n) of a character that UTF-8
// writes in more than one byte goes as n copies of that character instead,
// so that no command carries a character's UTF-8 form. The pattern of
// ^V ^Y (which the channel expands itself and never sends) would go as
// UTF-8. It follows the stream as the caller's
// terminal reads it, so a sequence may be split over any number of calls
// (a repeat goes out once it is whole).
class CallerTextEncoder {
 public:
  void Encode(std::string_view in, std::string* out);
  void Reset() { state_ = State::Text; avatar_.clear(); }

 private:
  enum class State { Text, Escape, Csi, Avatar };
  void Text(uint8_t b, std::string* out);
  void StartAvatar(char ch, std::string* out);
  void Repeat(std::string* out);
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
  // The cursor-position test: whether it was made, and the answers.
  bool cursorTested = false;
  std::vector<CursorPosition> cursorReports;
  CallerTextEncoder encoder;
};
// The state of the port's line (ComState::charset, runtime/com.h): a new
// port starts afresh.
CallerCharsetState& CallerCharset();

}  // namespace kf
