/*
 * Builds Remote Access files as byte images in memory and writes them to disk, and reads such
 * files back for assertions. A fixture starts from a full-size buffer, pokes its named fields,
 * lets Apply overwrite them with the test's raw bytes, and is cut to its length last. Pokes and
 * readers go through one bounds check that throws, so a wrong offset ends the test instead of
 * touching other memory. Every write goes through WriteFileBytes, which also drops the directory
 * listings the file layer holds for this process.
 */
#include "tests/support/ra_files.h"

#include <dirent.h>
#include <strings.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/files.h"

namespace kf::test {

namespace {
void Need(const Bytes& b, size_t off, size_t n) {
  if (off + n > b.size()) throw std::out_of_range("fixture poke past the end of the record");
}
}  // namespace

void PokeU8(Bytes& b, size_t off, uint8_t v) {
  Need(b, off, 1);
  b[off] = v;
}
void PokeU16(Bytes& b, size_t off, uint16_t v) {
  Need(b, off, 2);
  // Low byte first: 0x1234 is stored as 34 12.
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
void PokeU32(Bytes& b, size_t off, uint32_t v) {
  Need(b, off, 4);
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
// room leaves out the length byte, so a field takes room + 1 bytes: the time at 660 with room 5
// fills 660 to 665 and the date follows at 666. Bytes behind a shorter text keep what they held,
// zero or pattern.
void PokePStr(Bytes& b, size_t off, size_t room, std::string_view text) {
  if (text.size() > room) throw std::length_error("fixture text longer than its field");
  Need(b, off, room + 1);
  b[off] = uint8_t(text.size());
  for (size_t i = 0; i < text.size(); ++i) b[off + 1 + i] = uint8_t(text[i]);
}

uint8_t U8At(const Bytes& b, size_t off) {
  Need(b, off, 1);
  return b[off];
}
uint16_t U16At(const Bytes& b, size_t off) {
  Need(b, off, 2);
  return uint16_t(b[off] | (b[off + 1] << 8));
}
int16_t I16At(const Bytes& b, size_t off) { return int16_t(U16At(b, off)); }
uint32_t U32At(const Bytes& b, size_t off) {
  Need(b, off, 4);
  uint32_t v = 0;
  // Goes from the highest byte down, so each shift makes room for the next lower one.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[off + i];
  return v;
}
std::string PStrAt(const Bytes& b, size_t off) {
  size_t n = U8At(b, off);
  // The length byte comes from the data, so the text it claims is checked before it is copied.
  Need(b, off, n + 1);
  return std::string(b.begin() + off + 1, b.begin() + off + 1 + n);
}

std::string CaselessPath(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link of the exact name counts as found.
  if (lstat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    // When several entries differ only in case, the lowest in byte order wins ("A.BBS" before
    // "a.bbs"), so the result does not hang on the order readdir gives.
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, name.c_str()) == 0 && (found.empty() || found > e->d_name)) found = e->d_name;
    closedir(d);
  }
  // The path comes back unchanged, so that a writer can create the file under the name given.
  if (found.empty()) return path;
  return slash == std::string::npos ? found : dir + "/" + found;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(CaselessPath(path), std::ios::binary);
  // A missing file and an empty one look the same to the caller; FileExists tells them apart.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string ReadFileText(const std::string& path) {
  Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
void WriteFileBytes(const std::string& path, const Bytes& b) {
  {
    // An entry in another case is overwritten rather than joined by a second file. The inner block
    // closes, and so flushes, the stream before the listings are dropped.
    std::ofstream out(CaselessPath(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write fixture " + path);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // A fixture written between two steps of the code under test stands for
  // another program that wrote it while the door waited: the file layer's
  // listings of this process are read again, as after a wait.
  ForgetDirectoryListings();
}
void WriteFileText(const std::string& path, std::string_view text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(CaselessPath(path).c_str(), &st) == 0;
}

bool ExactFileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void ExtraPokes::Apply(Bytes& b) const {
  // Runs in the order of the Poke calls, so the last one for an offset wins.
  for (auto [o, v] : bytes) PokeU8(b, o, v);
}

namespace {
Bytes Cut(Bytes b, size_t length) {
  // A length beyond the record pads it with zeros.
  b.resize(length, 0);
  return b;
}
}  // namespace

Bytes ExitInfoFixture::Bytes() const {
  // Inside the struct the plain name Bytes is this method, hence the qualified type.
  test::Bytes b(kExitInfoBytes, 0);
  if (patternOpaque)
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 7 + 3) & 0xFF);
  PokeU16(b, 0, baudRate);
  PokeU32(b, 2, systemCalls);
  PokePStr(b, 6, 35, lastCallerName);
  PokePStr(b, 241, 35, userName);
  PokePStr(b, 277, 25, userCity);
  PokePStr(b, 354, 50, addressLine1);
  PokePStr(b, 405, 50, addressLine2);
  PokePStr(b, 456, 50, addressLine3);
  PokePStr(b, 507, 35, userHandle);
  PokePStr(b, 543, 80, userComment);
  PokeU32(b, 624, passwordCrc32);
  PokePStr(b, 628, 15, dataPhoneNumber);
  PokePStr(b, 644, 15, voicePhoneNumber);
  PokePStr(b, 660, 5, lastCallTime);
  PokePStr(b, 666, 8, lastCallDate);
  PokeU8(b, 675, userAttributes);
  PokeU8(b, 676, userAttributes2);
  for (int i = 0; i < 4; ++i) PokeU8(b, 677 + i, accessFlags[i]);
  PokeU16(b, 691, securityLevel);
  // The cast keeps the bits of a negative count: -1 is stored as 0xFFFF and I16At reads it back as
  // -1.
  PokeU16(b, 721, uint16_t(minutesUsed));
  PokeU16(b, 723, screenLines);
  PokePStr(b, 1137, 8, dateOfBirth);
  PokeU8(b, 1156, userLanguage);
  PokeU8(b, 1157, dateFormatCode);
  PokePStr(b, 1278, 5, loginTimeText);
  PokePStr(b, 1284, 8, loginDateText);
  PokeU16(b, 1293, minutesAllowed);
  PokeU16(b, 1299, uint16_t(userRecordNumber));
  PokeU16(b, 1305, downloadLimitKb);
  PokePStr(b, 1307, 5, createdAt);
  PokeU8(b, 1317, wantsChat ? 1 : 0);
  PokeU8(b, 2263, statusLineMode);
  if (patternOpaque) {
    // Fields the runtime acts on when they are set stay off.
    PokeU8(b, 1971, 0);
    PokeU8(b, 1972, 0);
    PokeU8(b, 1973, 0);
    PokeU8(b, 2276, 0);
    PokeU8(b, 1257, 0);
  }
  // Comes after the flags are cleared, so a test can still set one of them with Poke while the
  // pattern is on.
  Apply(b);
  // Cutting comes last because the pokes above need the full record; a short length would make
  // them throw.
  return Cut(std::move(b), length);
}
void ExitInfoFixture::WriteTo(const std::string& path) const { WriteFileBytes(path, Bytes()); }

Bytes ConfigRaFixture::Bytes() const {
  test::Bytes b(kConfigRaBytes, 0);
  PokeU16(b, 0, version);
  for (int d = 0; d < 7; ++d) {
    // One slot of 6 bytes (length and "hh:mm") for each of the 7 entries: the last start time is
    // at 595 + 36 = 631 and ends right before 637, where the end times begin.
    PokePStr(b, 595 + 6 * d, 5, pagingHoursStart[d]);
    PokePStr(b, 637 + 6 * d, 5, pagingHoursEnd[d]);
  }
  PokePStr(b, 812, 60, textFilePath);
  PokePStr(b, 995, 60, msgBasePath);
  PokePStr(b, 1056, 60, systemPath);
  PokePStr(b, 1374, 35, sysopName);
  PokePStr(b, 1410, 60, logFileName);
  PokeU8(b, 1475, directVideo);
  PokeU8(b, 1476, snowCheck);
  PokeU8(b, 1496, textCommands);
  PokeU8(b, 1524, statusLineFore);
  PokeU8(b, 1525, statusLineBack);
  PokeU8(b, 1528, chatRequestFore);
  PokeU8(b, 1529, chatRequestBack);
  PokeU8(b, 1538, multiLine);
  PokeU8(b, 1547, shortLogFormat);
  // Slots of 61 bytes, a length byte and 60 characters: command 9 starts at 1552 + 549 = 2101.
  for (int n = 0; n < 10; ++n) PokePStr(b, 1552 + 61 * n, 60, sysopCommands[n]);
  PokeU8(b, 2163, sysopMsgBoard);
  PokeU8(b, 3026, shellSwap);
  PokePStr(b, 3027, 60, nodeFilesPath);
  Apply(b);
  return Cut(std::move(b), length);
}
void ConfigRaFixture::WriteTo(const std::string& path) const { WriteFileBytes(path, Bytes()); }

Bytes ModemRaFixture::Bytes() const {
  test::Bytes b(kModemRaBytes, 0);
  PokeU8(b, 10, breakOnPurge);
  PokePStr(b, 843, 15, errorFreeSuffix);
  Apply(b);
  return Cut(std::move(b), length);
}
void ModemRaFixture::WriteTo(const std::string& path) const { WriteFileBytes(path, Bytes()); }

Bytes LimitsFile(const std::vector<LimitsRecord>& records) {
  Bytes out;
  for (const LimitsRecord& r : records) {
    Bytes b(kLimitsRecordBytes, 0);
    PokeU16(b, 0, r.level);
    PokeU16(b, 2, r.minutesPerDay);
    // The twelve limits fill bytes 4 to 27; the rest of the 80 stays zero.
    for (int i = 0; i < 12; ++i) PokeU16(b, 4 + 2 * i, r.downloadKb[i]);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes UserOnFile(const std::vector<UserOnRecord>& records) {
  Bytes out;
  for (const UserOnRecord& r : records) {
    Bytes b(kUserOnRecordBytes, 0);
    PokePStr(b, 0, 35, r.name);
    PokePStr(b, 36, 35, r.handle);
    PokeU8(b, 72, r.line);
    PokePStr(b, 75, 25, r.city);
    // Raw pokes count from the start of their own record, not of the file; record k begins at 214
    // * k.
    r.Apply(b);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::string DorInfoFixture::Text() const {
  std::string t;
  // The order of this list is the order of lines in the file. An empty field still gives its line,
  // so those after it keep their places.
  for (const std::string* s : {&bbsName, &sysopFirst, &sysopLast, &comPort, &baudLine,
                               &networked, &userFirst, &userLast, &city, &graphics, &security,
                               &minutes})
    t += *s + "\r\n";
  return t;
}
void DorInfoFixture::WriteTo(const std::string& path) const { WriteFileText(path, Text()); }

}  // namespace kf::test
