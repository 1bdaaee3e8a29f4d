// Fixture writers and readers for the Remote Access files a door meets:
// EXITINFO.BBS, CONFIG.RA, MODEM.RA, LIMITS.RA, USERON.BBS and DORINFO1.DEF.
//
// Each fixture is a plain struct of named fields with usable defaults. Its
// Bytes() lays the fields out by its own byte pokes at the documented
// offsets of Remote Access 2.x (never through the product's record code), so
// that a wrong offset in the product fails a test. Poke() sets any other
// byte; opaque bytes are zero unless a pattern is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf::test {

using Bytes = std::vector<uint8_t>;

// ---- byte pokes (little-endian) and readers for assertions -------------
void PokeU8(Bytes& b, size_t off, uint8_t v);
void PokeU16(Bytes& b, size_t off, uint16_t v);
void PokeU32(Bytes& b, size_t off, uint32_t v);
// A length byte and the characters; throws when text is longer than room.
void PokePStr(Bytes& b, size_t off, size_t room, std::string_view text);

uint8_t U8At(const Bytes& b, size_t off);
uint16_t U16At(const Bytes& b, size_t off);
int16_t I16At(const Bytes& b, size_t off);
uint32_t U32At(const Bytes& b, size_t off);
// The text of a PStr (its length byte says how much).
std::string PStrAt(const Bytes& b, size_t off);

// Whole files. The last component of path is looked up as DOS (and the
// door) looks it up: the exact name, else an entry that differs only in
// case, so that a test names a file as the BBS spells it whatever case it
// has on disk. A file written new gets the name as given. Tests of the
// names themselves use plain open() or list the directory.
std::string CaselessPath(const std::string& path);
Bytes ReadFileBytes(const std::string& path);  // empty when missing
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& b);
void WriteFileText(const std::string& path, std::string_view text);
bool FileExists(const std::string& path);
// An entry of exactly that name, case counted.
bool ExactFileExists(const std::string& path);

// Offsets a test may want to name when it checks a written file.
namespace off {
// EXITINFO.BBS
constexpr size_t kBaudRate = 0, kSystemCalls = 2, kLastCallerName = 6, kUserName = 241,
                 kUserCity = 277, kAddressLine1 = 354, kAddressLine2 = 405, kAddressLine3 = 456,
                 kUserHandle = 507, kUserComment = 543, kPasswordCrc32 = 624,
                 kDataPhoneNumber = 628, kVoicePhoneNumber = 644, kLastCallTime = 660,
                 kLastCallDate = 666, kUserAttributes = 675, kUserAttributes2 = 676,
                 kAccessFlags = 677, kSecurityLevel = 691, kMinutesUsed = 721,
                 kScreenLines = 723, kDateOfBirth = 1137, kUserLanguage = 1156,
                 kDateFormatCode = 1157, kLoginTimeText = 1278, kLoginDateText = 1284,
                 kMinutesAllowed = 1293, kUserRecordNumber = 1299, kDownloadLimitKb = 1305,
                 kCreatedAt = 1307, kWantsChat = 1317, kSysopNextFlag = 1972,
                 kStatusLineMode = 2263, kRipActive = 2276;
// CONFIG.RA
constexpr size_t kConfigVersion = 0, kPagingHoursStart = 595, kPagingHoursEnd = 637,
                 kTextFilePath = 812, kMsgBasePath = 995, kSystemPath = 1056,
                 kSysopName = 1374, kLogFileName = 1410, kDirectVideo = 1475,
                 kSnowCheck = 1476, kTextCommands = 1496, kStatusLineFore = 1524,
                 kStatusLineBack = 1525, kChatRequestFore = 1528, kChatRequestBack = 1529,
                 kMultiLine = 1538, kShortLogFormat = 1547, kSysopCommands = 1552,
                 kSysopMsgBoard = 2163, kShellSwap = 3026, kNodeFilesPath = 3027;
// MODEM.RA
constexpr size_t kBreakOnPurge = 10, kErrorFreeSuffix = 843;
// USERON.BBS records
constexpr size_t kUserOnName = 0, kUserOnHandle = 36, kUserOnLine = 72, kUserOnCity = 75;
}  // namespace off

constexpr size_t kExitInfoBytes = 2363;
constexpr size_t kConfigRaBytes = 6331;
constexpr size_t kModemRaBytes = 1159;
constexpr size_t kLimitsRecordBytes = 80;
constexpr size_t kUserOnRecordBytes = 214;

// Raw byte pokes applied last, over the named fields.
struct ExtraPokes {
  std::vector<std::pair<size_t, uint8_t>> bytes;
  void Poke(size_t offset, uint8_t value) { bytes.emplace_back(offset, value); }
  void Apply(Bytes& b) const;
};

struct ExitInfoFixture : ExtraPokes {
  uint16_t baudRate = 0;  // 0: local call
  uint32_t systemCalls = 1234;
  std::string lastCallerName = "Previous Caller";
  std::string userName = "John Doe";
  std::string userCity = "Amsterdam";
  std::string addressLine1, addressLine2, addressLine3;
  std::string userHandle = "Johnny";
  std::string userComment;
  uint32_t passwordCrc32 = 0;
  std::string dataPhoneNumber = "020-1234567";
  std::string voicePhoneNumber = "020-7654321";
  std::string lastCallTime = "12:00";
  std::string lastCallDate = "01-01-24";
  uint8_t userAttributes = 8;   // bit 3: ANSI
  uint8_t userAttributes2 = 0;  // bit 1: AVATAR
  std::array<uint8_t, 4> accessFlags{0, 0, 0, 0};
  uint16_t securityLevel = 10;
  int16_t minutesUsed = 0;
  uint16_t screenLines = 24;
  std::string dateOfBirth = "05-06-70";
  uint8_t userLanguage = 1;
  uint8_t dateFormatCode = 0;
  std::string loginTimeText = "12:34";
  std::string loginDateText = "02-03-24";
  uint16_t minutesAllowed = 60;
  int16_t userRecordNumber = 5;
  uint16_t downloadLimitKb = 0;
  std::string createdAt = "12:34";
  bool wantsChat = false;
  uint8_t statusLineMode = 10;  // 10: no status line
  // Fill the bytes no field names with a pattern instead of zero, so that a
  // round trip shows they are carried unchanged.
  bool patternOpaque = false;
  size_t length = kExitInfoBytes;  // a shorter file keeps only the front

  std::vector<uint8_t> Bytes() const;
  void WriteTo(const std::string& path) const;
};

struct ConfigRaFixture : ExtraPokes {
  uint16_t version = 0x200;
  std::array<std::string, 7> pagingHoursStart{"00:00", "00:00", "00:00", "00:00",
                                              "00:00", "00:00", "00:00"};
  std::array<std::string, 7> pagingHoursEnd{"23:59", "23:59", "23:59", "23:59",
                                            "23:59", "23:59", "23:59"};
  std::string textFilePath;
  std::string msgBasePath;
  std::string systemPath;
  std::string sysopName = "Sysop Name";
  std::string logFileName;
  uint8_t directVideo = 1;
  uint8_t snowCheck = 0;
  uint8_t textCommands = 0;
  uint8_t statusLineFore = 0;
  uint8_t statusLineBack = 7;
  uint8_t chatRequestFore = 15;
  uint8_t chatRequestBack = 4;
  uint8_t multiLine = 1;
  uint8_t shortLogFormat = 0;
  std::array<std::string, 10> sysopCommands;  // Alt-F1 .. Alt-F10
  uint8_t sysopMsgBoard = 1;
  uint8_t shellSwap = 0;
  std::string nodeFilesPath;
  size_t length = kConfigRaBytes;

  std::vector<uint8_t> Bytes() const;
  void WriteTo(const std::string& path) const;
};

struct ModemRaFixture : ExtraPokes {
  uint8_t breakOnPurge = 0;
  std::string errorFreeSuffix;
  size_t length = kModemRaBytes;

  std::vector<uint8_t> Bytes() const;
  void WriteTo(const std::string& path) const;
};

struct LimitsRecord {
  uint16_t level = 0;
  uint16_t minutesPerDay = 0;
  // Download limits in KB at 300, 1200, 2400, 4800, 7200, 9600, 12000,
  // 14400, 16800 and 19200 bit/s, then any other speed, then local.
  std::array<uint16_t, 12> downloadKb{};
};
// A LIMITS.RA image of 80-byte records.
Bytes LimitsFile(const std::vector<LimitsRecord>& records);

struct UserOnRecord : ExtraPokes {
  std::string name;
  std::string handle;
  uint8_t line = 1;
  std::string city;
};
// A USERON.BBS image of 214-byte records.
Bytes UserOnFile(const std::vector<UserOnRecord>& records);

struct DorInfoFixture {
  std::string bbsName = "Test BBS";
  std::string sysopFirst = "SYSOP";
  std::string sysopLast = "NAME";
  std::string comPort = "COM1";
  std::string baudLine = "38400 BAUD,N,8,1";
  std::string networked = "0";
  std::string userFirst = "JOHN";
  std::string userLast = "DOE";
  std::string city = "AMSTERDAM";
  std::string graphics = "1";
  std::string security = "10";
  std::string minutes = "60";

  std::string Text() const;  // CR LF line ends
  void WriteTo(const std::string& path) const;
};

}  // namespace kf::test
