// Fixture writers for Remote Access's language files: a compiled language
// text file (.RAL) and the language table LANGUAGE.RA. Bytes are laid out by
// this file's own pokes, independently of the product's reader.
//
// .RAL: a 16-bit count N, then N 16-bit stored start positions (text n at
// file position 2n), then per text a colour byte and its characters. A
// stored position s stands for the file position s - s div 256.
// LANGUAGE.RA: 466-byte records; name PStr[20] at 0, .RAL file name PStr[60]
// at 22, text-file directory PStr[60] at 144.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kf::test {

struct RalText {
  std::string text;     // the characters as stored (255 and 0 included)
  uint8_t colour = 0;   // the colour byte, 0 = none
};

// The stored start position for a file position (the inverse of
// s - s div 256).
uint16_t RalStoredPosition(uint32_t filePos);

// The bytes of a .RAL file; texts[0] is text 1.
std::vector<uint8_t> RalFileBytes(const std::vector<RalText>& texts);
void WriteRalFile(const std::string& path, const std::vector<RalText>& texts);
// Convenience: texts 1.. from plain strings without colour.
void WriteRalFile(const std::string& path, const std::vector<std::string>& texts);
// A .RAL file with the given texts at their numbers (the others empty) up to
// the highest number given.
void WriteRalFileSparse(const std::string& path, const std::vector<std::pair<uint16_t, RalText>>& texts);

struct LanguageEntry {
  std::string name;     // PStr[20]
  std::string ralFile;  // PStr[60], a DOS path text or host path
  std::string textDir;  // PStr[60]
};
constexpr size_t kLanguageRaRecordBytes = 466;
std::vector<uint8_t> LanguageRaBytes(const std::vector<LanguageEntry>& entries);
// entries[0] is language 1.
void WriteLanguageRa(const std::string& path, const std::vector<LanguageEntry>& entries);

}  // namespace kf::test
