// Code page 437, the PC's character set, and UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

// The Unicode code point of the glyph a PC draws for a byte (0-31 and 127
// as their glyphs, e.g. 1 is U+263A).
char32_t Cp437ToUnicode(uint8_t b);
// The byte for a code point, or -1 when code page 437 has no such glyph.
// ASCII control characters map to themselves.
int UnicodeToCp437(char32_t cp);
void AppendUtf8(std::string* out, char32_t cp);
// Bytes of code page 437 as UTF-8 text; with controlsAsGlyphs false, bytes
// below 32 pass as they are.
std::string Cp437ToUtf8(std::string_view s, bool controlsAsGlyphs = false);

}  // namespace kf
