// KERFAL.CFG: the door's 61-line configuration file, one value per line in
// a fixed order. The door reads it into DoorConfig; KFSETUP and KFCHANGE
// read and write the same lines as texts. Nothing here touches the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doorcfg/answers.h"
#include "platform/filefault.h"

namespace kf {

constexpr char kCfgFileName[] = "kerfal.cfg";
constexpr char kCfgHeaderText[] = "KERFAL CFG FILE";
// The most of KERFAL.CFG (and of the earlier 30-line layout) that is read:
// its lines need a few hundred bytes; a larger file is refused rather than
// read into memory (a link to a huge file, say).
constexpr size_t kCfgFileLimit = 65536;

// Line numbers (counted from 1) of the layout. The field positions follow
// the questionnaire's table (doorcfg/answers.h): a column line, then a row
// line, for each of its fields.
namespace cfgline {
constexpr int Header = 1;
constexpr int Language = 2;
constexpr int NormalLevel = 3;
constexpr int SysopLevel = 4;
constexpr int AskPassword = 5;
constexpr int NotifySysop = 6;
constexpr int UserSetFlags = 7;      // 7-10, groups A-D
constexpr int SysopSetFlags = 11;    // 11-14
constexpr int UserResetFlags = 15;   // 15-18
constexpr int SysopResetFlags = 19;  // 19-22
constexpr int ExtraQuestions = 23;   // 23-25
constexpr int AdmitMode = 26;
constexpr int PasswordTries = 27;
constexpr int FieldColumn = 28;                         // 28-44, fields 1-17
constexpr int FieldRow = FieldColumn + kQuestionFields;  // 45-61, fields 1-17
}  // namespace cfgline
constexpr int kCfgLineCount = cfgline::FieldRow + kQuestionFields - 1;
// "28-61": the lines of the field positions, as messages name them.
std::string FieldPositionLines();

// The values of KERFAL.CFG as the door uses them. Numbers are signed 32-bit.
struct DoorConfig {
  std::string CfgHeader;                    // not used
  int32_t Language = 0;                     // 1 Dutch, 2 English
  int32_t NormalLevel = 0;
  int32_t SysopLevel = 0;
  bool AskPassword = false;
  bool NotifySysop = false;
  std::array<std::string, 4> UserSetFlags;  // groups A, B, C, D
  std::array<std::string, 4> SysopSetFlags;
  std::array<std::string, 4> UserResetFlags;
  std::array<std::string, 4> SysopResetFlags;
  std::array<std::string, 3> ExtraQuestions;
  int32_t AdmitMode = 0;                    // 2 refuses incomplete answers
  int32_t PasswordTries = 0;                // at most 10
  std::array<int32_t, kQuestionFields> FieldColumn{};  // index 0 = field 1
  std::array<int32_t, kQuestionFields> FieldRow{};
};

// How a line of KERFAL.CFG is read: a text of at most its stored length
// from the start of the line, or a number.
enum class CfgType : uint8_t { Text, Number };

// One line of KERFAL.CFG, or a run of lines of one kind (the four flag
// groups, the three questions, the columns and the rows of the fields).
struct CfgLineRow {
  int first, last;     // line numbers, from 1
  const char* meaning;
  CfgType door;        // how the door reads it
  CfgType setup;       // how KFSETUP reads it: as typed, but for the admit line
  uint8_t stored;      // characters KFSETUP keeps, types and writes; a text's length for the door
  const char* field;   // the DoorConfig field it fills
  // Line first + i into cfg (as the door reads it), and back out as the
  // text KFSETUP would write for it.
  void (*putText)(DoorConfig& cfg, int i, std::string value);
  void (*putNumber)(DoorConfig& cfg, int i, int32_t value);
  std::string (*text)(const DoorConfig& cfg, int i);
};

// The lines of KERFAL.CFG, 1 to 61, in order.
std::span<const CfgLineRow> CfgLineTable();
// The row of line line (1-61).
const CfgLineRow& CfgLine(int line);
// How the door reads a line: as a number, or as a text of at most
// CfgTextLength(line) characters.
bool CfgLineIsNumber(int line);
size_t CfgTextLength(int line);
// The characters KFSETUP keeps of a line (and KFCHANGE of its new line).
size_t CfgStoredLength(int line);

// The earlier 30-line layout that KFCHANGE converts: each run of its lines,
// how it is read, and the line of the 61-line layout it goes to.
constexpr int kEarlierCfgLineCount = 30;
struct EarlierCfgRow {
  int first, last;
  const char* value;
  CfgType type;
  uint8_t length;  // a text's length; 0: as its new line stores it
  int goesTo;      // the new line of first; 0: dropped
};
std::span<const EarlierCfgRow> EarlierCfgLineTable();

// Yes answers of the door: Y, y, J, j.
bool IsYesChar(char ch);
bool IsYesText(std::string_view s);  // exactly one yes character
bool IsNoText(std::string_view s);   // exactly N or n

// Reads a text file's lines the way the programs read KERFAL.CFG: a text
// value takes the start of its line, a number skips blanks and line ends
// first. A Ctrl-Z ends the file.
class CfgReader {
 public:
  CfgReader() = default;
  explicit CfgReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Opens and reads the whole file (DOS default mode), at most
  // kCfgFileLimit bytes; 0 or a DOS error number. *openFailed tells an open
  // that failed from a read that failed (a larger file is a read error).
  [[nodiscard]] int Open(std::string_view dosPath, bool* openFailed = nullptr);
  // Takes the file's bytes: CR LF, LF or CR end a line, a Ctrl-Z ends the
  // file.
  void SetData(std::string_view data);
  // The start of the current line, at most max characters; then the next
  // line. At the end of the file: empty.
  std::string ReadText(size_t max);
  // Skips characters up to code 32 (line ends included), reads a decimal
  // number with an optional sign and skips the rest of its line. At the end
  // of the file: 0. Not a number: *ok = false (value 0).
  int32_t ReadNumber(bool* ok);
  bool AtEnd() const { return line_ >= lines_.size(); }
  // The host path of the file Open read, as it is spelt on disk.
  const std::string& HostPath() const { return host_; }

  // How many lines the file has: all of them, and up to the last one that
  // holds more than blanks.
  struct LineCount {
    int all = 0;
    int used = 0;
  };
  LineCount CountLines() const;

 private:
  std::vector<std::string> lines_;
  size_t line_ = 0;
  std::string host_;
};

// What the line count of a KERFAL.CFG says: the 61-line layout (empty and
// blank lines after line 61, as editors leave them, do not count), the
// earlier 30-line layout (at least 30 lines and nothing after line 30), or
// neither: a line missing or one too many, which would put every later
// value on the wrong line.
enum class CfgLayout { Current, Earlier, Other };
CfgLayout LayoutOfCount(CfgReader::LineCount n);
// The fault a run-time error names for a file that is not in the 61-line
// layout: the file, its line count and what to do; op None for a file of
// the right count.
FileFault CfgLayoutFault(std::string_view dosPath, const std::string& hostPath, CfgReader::LineCount n);

// Fills cfg from the 61 lines of reader. A number line that holds no
// number sets *badLine to its line number and stops (the door ends with
// run-time error 106); otherwise *badLine is 0. PasswordTries is limited to
// 10; AskPassword and NotifySysop are yes only for one yes character.
void ParseDoorConfig(CfgReader& reader, DoorConfig* cfg, int* badLine);

// What a run-time error 106 names: the file and its line that holds no
// number.
FileFault BadNumberFault(std::string_view dosPath, int line);

// The 61 lines as texts, index 0 = line 1 (what KFSETUP and KFCHANGE keep).
using CfgLines = std::array<std::string, kCfgLineCount>;
// Writes the lines in order, each ended by CR LF, as KFSETUP and KFCHANGE
// save the file: written whole beside the old file as kerfal.cfg.new,
// flushed, then renamed over it (platform/replacefile.h), so that a failed
// write or a crash leaves the old file as it was; mode, owner and a
// symbolic link of the old file stay. Returns 0 or a DOS error number.
[[nodiscard]] int WriteCfgLines(std::string_view dosPath, const CfgLines& lines);
// The lines of a DoorConfig as KFSETUP would write them (numbers in decimal).
CfgLines DoorConfigLines(const DoorConfig& cfg);

// The door's configuration, read once by the door flow and read-only after.
const DoorConfig& GetDoorConfig();
void SetDoorConfig(const DoorConfig& cfg);

}  // namespace kf
