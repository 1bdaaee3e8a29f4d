// Remote Access's language texts: LANGUAGE.RA and the .RAL text files, with
// built-in English texts when no language file is open.
#pragma once

#include <cstdint>
#include <string>

namespace kf {

std::string GetText(uint16_t number);
void SelectLanguage();
bool OpenLanguage(uint8_t language);
void CloseLanguage();
std::string FormatDate(const std::string& date, uint8_t format);
std::string FlagsText(uint8_t flags);

}  // namespace kf
