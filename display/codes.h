// The text control codes in written text.
#pragma once

#include <string>
#include <string_view>

namespace kf {

// The collection states of the codes; they carry over from one write to the
// next, so a code may be split across writes. A non-empty collection text
// starts with a marker character.
struct CodesState {
  std::string codeSequence;     // CodeSequence, at most 10 characters
  bool fCodePending = false;    // FCodePending
  bool kCodePending = false;    // KCodePending
  std::string colourCodeText;   // ColourCodeText: marker + 2
  std::string textCodeText;     // TextCodeText: marker + 3
  std::string displayNameText;  // DisplayNameText: marker + 80
  std::string commandText;      // CommandText: marker + 80
};
CodesState& Codes();

// The text to send for one character of written text (often empty while a
// code is being collected). May act on the screen, wait, display a file or
// run a program before it returns.
std::string ExpandControlCode(char ch);
// How many bytes at the front of text ExpandControlCode would pass on
// unchanged, one by one, without acting on any of them: none while a code
// is being collected, else up to the first byte that starts or is a code.
size_t PlainCodeRun(std::string_view text);
// How many bytes at the front of text are ^G that ExpandControlCode would
// only turn into a bell for the caller, one by one: none while a code is
// being collected.
size_t BellCodeRun(std::string_view text);

// What a ^F (6) or ^K (11) pair stands for, without acting: the codes that
// act (hang up, clear to the end of the line, start a colour, text, file or
// command collection) stand for nothing here, and no collection state
// changes. Used to measure a centred line.
std::string ControlCodeText(char lead, char code);

}  // namespace kf
