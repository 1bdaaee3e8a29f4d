// Remote Access's language texts: LANGUAGE.RA and the .RAL text files, with
// built-in English texts when no language file is open.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

struct LanguageState {
  // The texts shown around a DOS shell (language texts 72 and 73 with CR LF
  // before and after), prepared by the door start-up for the program runner.
  std::string shellEnterText;
  std::string shellLeaveText;
};
LanguageState& Language();

std::string GetText(uint16_t number);
void SelectLanguage();
bool OpenLanguage(uint8_t language);
void CloseLanguage();
std::string FormatDate(const std::string& date, uint8_t format);
std::string FlagsText(uint8_t flags);

}  // namespace kf
