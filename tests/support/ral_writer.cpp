/*
 * Builds language fixtures as byte vectors first and writes them to disk last, so tests can check
 * the bytes without a file. The plain-string and sparse writers reduce their input to a dense
 * RalText list and share one path through RalFileBytes. Bad input throws: text too long for its
 * field, a position out of range, or a file that cannot be created.
 */
#include "tests/support/ral_writer.h"

#include <cstdio>
#include <stdexcept>

namespace kf::test {

namespace {

void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b.at(off) = uint8_t(v & 0xFF);
  b.at(off + 1) = uint8_t(v >> 8);
}

void PutPString(std::vector<uint8_t>& b, size_t off, size_t room, const std::string& s) {
  if (s.size() > room) throw std::length_error("language fixture text longer than its field");
  b.at(off) = uint8_t(s.size());
  for (size_t i = 0; i < s.size(); ++i) b.at(off + 1 + i) = uint8_t(s[i]);
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

}  // namespace

// The formula yields some values twice: 255 comes from both 255 and 256, and the smaller is
// returned. File position 256 is stored as 257. The highest reachable position is 65535 - 255 =
// 65280; beyond it this throws.
uint16_t RalStoredPosition(uint32_t filePos) {
  // s - s div 256 takes every value; the smallest s that gives filePos.
  for (uint32_t s = filePos; s <= 0xFFFF; ++s)
    if (s - s / 256 == filePos) return uint16_t(s);
  throw std::out_of_range("position beyond what a .RAL file can address");
}

std::vector<uint8_t> RalFileBytes(const std::vector<RalText>& texts) {
  size_t n = texts.size();
  std::vector<uint8_t> b(2 + 2 * n, 0);
  Put16(b, 0, uint16_t(n));
  for (size_t i = 0; i < n; ++i) {
    // b.size() is where this text is about to start, so the entry must be set before the colour
    // byte is pushed. With two texts the first starts at 6, after the count and two entries.
    Put16(b, 2 * (i + 1), RalStoredPosition(uint32_t(b.size())));
    b.push_back(texts[i].colour);
    for (char c : texts[i].text) b.push_back(uint8_t(c));
  }
  return b;
}

void WriteRalFile(const std::string& path, const std::vector<RalText>& texts) {
  WriteAll(path, RalFileBytes(texts));
}

void WriteRalFile(const std::string& path, const std::vector<std::string>& texts) {
  std::vector<RalText> t;
  for (const auto& s : texts) t.push_back(RalText{s, 0});
  WriteRalFile(path, t);
}

void WriteRalFileSparse(const std::string& path,
                        const std::vector<std::pair<uint16_t, RalText>>& texts) {
  uint16_t highest = 0;
  for (const auto& [n, t] : texts) highest = n > highest ? n : highest;
  std::vector<RalText> all(highest);
  // Number 0 is skipped because n - 1 would index outside the vector; a repeated number keeps its
  // last text.
  for (const auto& [n, t] : texts)
    if (n >= 1) all[n - 1] = t;
  WriteRalFile(path, all);
}

std::vector<uint8_t> LanguageRaBytes(const std::vector<LanguageEntry>& entries) {
  std::vector<uint8_t> b(entries.size() * kLanguageRaRecordBytes, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t base = i * kLanguageRaRecordBytes;
    PutPString(b, base + 0, 20, entries[i].name);
    PutPString(b, base + 22, 60, entries[i].ralFile);
    PutPString(b, base + 144, 60, entries[i].textDir);
  }
  return b;
}

void WriteLanguageRa(const std::string& path, const std::vector<LanguageEntry>& entries) {
  WriteAll(path, LanguageRaBytes(entries));
}

}  // namespace kf::test
