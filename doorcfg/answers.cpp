// The character sets of the answers and the look-ups of the answers table.
#include "doorcfg/answers.h"

#include <algorithm>
#include <initializer_list>

namespace kf {

namespace {

// Builds the set of permitted characters for each kind of answer, and picks rows and labels out of
// the answers table. Character sets are 256-bit masks indexed by character code, joined with |
// from single codes and inclusive ranges.
std::bitset<256> Codes(std::initializer_list<int> codes) {
  std::bitset<256> s;
  for (int c : codes) s.set(size_t(c));
  return s;
}

std::bitset<256> Range(int from, int to) {
  std::bitset<256> s;
  for (int c = from; c <= to; ++c) s.set(size_t(c));
  return s;
}

}  // namespace

std::bitset<256> AllowedChars(AnswerChars chars) {
  switch (chars) {
    case AnswerChars::Names:
      return Codes({32, 33, 35, 38, 61, 63, 92, 94, 95}) | Range(40, 59) | Range(65, 90) | Range(97, 122);
    case AnswerChars::FreeText: return AllowedChars(AnswerChars::Names) | Codes({36, 64});
    case AnswerChars::Postcode: return Codes({32}) | Range(48, 57) | Range(65, 90) | Range(97, 122);
    case AnswerChars::Numbers: return Codes({32, 45}) | Range(48, 57);
    case AnswerChars::YesNo: return Codes({74, 78, 89, 106, 110, 121});
    case AnswerChars::NodeNumbers: return Codes({32, 44, 92}) | Range(46, 59);
  }
  return {};
}

std::span<const AnswerField> ScreenFields(int screen) {
  const std::span<const AnswerField> all(kAnswerFields);
  const auto first = std::find_if(all.begin(), all.end(), [screen](const AnswerField& f) { return f.screen == screen; });
  // The end of the screen's run is its first row with another screen number; the table check keeps
  // screen numbers from falling, so no row is missed. An unknown screen gives an empty span.
  const auto last = std::find_if(first, all.end(), [screen](const AnswerField& f) { return f.screen != screen; });
  return {first, last};
}

std::string UserListLabel(const AnswerField& f, int32_t language) {
  const char* label = language == 1 ? f.dutchLabel : language == 2 ? f.englishLabel : nullptr;
  if (!label) return {};
  std::string s(label);
  // Pads without cutting: "Naam" gains 19 blanks, while a label of 23 or more characters stays
  // whole.
  if (s.size() < kUserListLabelWidth) s.resize(kUserListLabelWidth, ' ');
  return s;
}

}  // namespace kf
