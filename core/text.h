// Text, number and date routines used all over the programs. Texts are
// code page 437 bytes of at most 255 characters (longer results are cut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

constexpr size_t kMaxPStr = 255;

// s cut to n characters (a PStr[n] assignment).
std::string Cut(std::string_view s, size_t n = kMaxPStr);

std::string LongToStr(int32_t n);   // "0" for 0 and every negative n
std::string PadLeft(std::string_view s, int width, char fill = ' ');
std::string PadRight(std::string_view s, int width, char fill = ' ');
std::string DateText();             // MM-DD-YY
std::string TimeText(bool withSeconds = false, bool withHundredths = false);
bool IsBlankChar(char ch);          // NUL, tab, blank, 255
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string Trim(std::string_view s);
std::string AddBackslash(std::string_view dir);
char UpCaseChar(char ch);
std::string UpCaseStr(std::string_view s);
// s with every control byte (0-31 and 127) made "?": a text the caller
// typed at the BBS, fit to stand on one line of a file the sysop reads or
// on a terminal. Bytes from 128 up (code page 437 letters) stay.
std::string PrintableText(std::string_view s);
int32_t StrToInt(std::string_view s);
std::string ByteToHex(uint8_t b);
uint8_t HexToByte(std::string_view s);

}  // namespace kf
