// The KERFAL.CFG layout: the table of its lines, the line reader and the
// writer.
#include "doorcfg/doorcfg.h"

#include <limits>

#include "platform/files.h"
#include "platform/replacefile.h"

namespace kf {

namespace {

// Turns KERFAL.CFG into a DoorConfig and back, with one table of line rows driving both
// directions. On the way in, CfgReader splits the bytes into lines, LayoutOfCount judges their
// count, and ParseDoorConfig walks the table, handing each value to its row's setter. On the way
// out, DoorConfigLines asks each row for its text and WriteCfgLines joins the texts into one file.
// A second table maps the earlier 30-line layout to the new line numbers. Compile-time checks hold
// both tables gapless, which the walks rely on.
std::string Decimal(int32_t v) { return std::to_string(v); }

// clang-format off
constexpr CfgLineRow kLines[] = {
    {cfgline::Header, cfgline::Header, "header", CfgType::Text, CfgType::Text, 50, "CfgHeader",
     [](DoorConfig& c, int, std::string v) { c.CfgHeader = std::move(v); }, nullptr,
     [](const DoorConfig&, int) { return std::string(kCfgHeaderText); }},
    {cfgline::Language, cfgline::Language, "language of the door's texts", CfgType::Number, CfgType::Text, 1,
     "Language", nullptr, [](DoorConfig& c, int, int32_t v) { c.Language = v; },
     [](const DoorConfig& c, int) { return Decimal(c.Language); }},
    {cfgline::NormalLevel, cfgline::NormalLevel, "security level of a normal caller", CfgType::Number,
     CfgType::Text, 5, "NormalLevel", nullptr, [](DoorConfig& c, int, int32_t v) { c.NormalLevel = v; },
     [](const DoorConfig& c, int) { return Decimal(c.NormalLevel); }},
    {cfgline::SysopLevel, cfgline::SysopLevel, "security level of a caller who is sysop of another BBS",
     CfgType::Number, CfgType::Text, 5, "SysopLevel", nullptr, [](DoorConfig& c, int, int32_t v) { c.SysopLevel = v; },
     [](const DoorConfig& c, int) { return Decimal(c.SysopLevel); }},
    {cfgline::AskPassword, cfgline::AskPassword, "ask for the login password", CfgType::Text, CfgType::Text, 1,
     "AskPassword", [](DoorConfig& c, int, std::string v) { c.AskPassword = IsYesText(v); }, nullptr,
     [](const DoorConfig& c, int) { return std::string(c.AskPassword ? "Y" : "N"); }},
    {cfgline::NotifySysop, cfgline::NotifySysop, "leave the sysop a message for each new caller", CfgType::Text,
     CfgType::Text, 1, "NotifySysop", [](DoorConfig& c, int, std::string v) { c.NotifySysop = IsYesText(v); },
     nullptr, [](const DoorConfig& c, int) { return std::string(c.NotifySysop ? "Y" : "N"); }},
    {cfgline::UserSetFlags, cfgline::UserSetFlags + 3, "flags to set for a normal caller, groups A-D",
     CfgType::Text, CfgType::Text, 16, "UserSetFlags",
     [](DoorConfig& c, int i, std::string v) { c.UserSetFlags[size_t(i)] = std::move(v); }, nullptr,
     [](const DoorConfig& c, int i) { return c.UserSetFlags[size_t(i)]; }},
    {cfgline::SysopSetFlags, cfgline::SysopSetFlags + 3, "flags to set for a visiting sysop, groups A-D",
     CfgType::Text, CfgType::Text, 16, "SysopSetFlags",
     [](DoorConfig& c, int i, std::string v) { c.SysopSetFlags[size_t(i)] = std::move(v); }, nullptr,
     [](const DoorConfig& c, int i) { return c.SysopSetFlags[size_t(i)]; }},
    {cfgline::UserResetFlags, cfgline::UserResetFlags + 3, "flags to clear for a normal caller, groups A-D",
     CfgType::Text, CfgType::Text, 16, "UserResetFlags",
     [](DoorConfig& c, int i, std::string v) { c.UserResetFlags[size_t(i)] = std::move(v); }, nullptr,
     [](const DoorConfig& c, int i) { return c.UserResetFlags[size_t(i)]; }},
    {cfgline::SysopResetFlags, cfgline::SysopResetFlags + 3, "flags to clear for a visiting sysop, groups A-D",
     CfgType::Text, CfgType::Text, 16, "SysopResetFlags",
     [](DoorConfig& c, int i, std::string v) { c.SysopResetFlags[size_t(i)] = std::move(v); }, nullptr,
     [](const DoorConfig& c, int i) { return c.SysopResetFlags[size_t(i)]; }},
    {cfgline::ExtraQuestions, cfgline::ExtraQuestions + 2, "extra questions 1-3", CfgType::Text, CfgType::Text, 45,
     "ExtraQuestions", [](DoorConfig& c, int i, std::string v) { c.ExtraQuestions[size_t(i)] = std::move(v); },
     nullptr, [](const DoorConfig& c, int i) { return c.ExtraQuestions[size_t(i)]; }},
    {cfgline::AdmitMode, cfgline::AdmitMode, "admission of incomplete questionnaires", CfgType::Number,
     CfgType::Number, 1, "AdmitMode", nullptr, [](DoorConfig& c, int, int32_t v) { c.AdmitMode = v; },
     [](const DoorConfig& c, int) { return Decimal(c.AdmitMode); }},
    {cfgline::PasswordTries, cfgline::PasswordTries, "attempts at the login password", CfgType::Number,
     CfgType::Text, 2, "PasswordTries", nullptr, [](DoorConfig& c, int, int32_t v) { c.PasswordTries = v; },
     [](const DoorConfig& c, int) { return Decimal(c.PasswordTries); }},
    {cfgline::FieldColumn, cfgline::FieldRow - 1, "screen column (1-80) of questionnaire fields", CfgType::Number,
     CfgType::Text, 2, "FieldColumn", nullptr, [](DoorConfig& c, int i, int32_t v) { c.FieldColumn[size_t(i)] = v; },
     [](const DoorConfig& c, int i) { return Decimal(c.FieldColumn[size_t(i)]); }},
    {cfgline::FieldRow, kCfgLineCount, "screen row (1-25) of questionnaire fields", CfgType::Number, CfgType::Text,
     2, "FieldRow", nullptr, [](DoorConfig& c, int i, int32_t v) { c.FieldRow[size_t(i)] = v; },
     [](const DoorConfig& c, int i) { return Decimal(c.FieldRow[size_t(i)]); }},
};

constexpr EarlierCfgRow kEarlierLines[] = {
    {1, 1, "header", CfgType::Text, 0, cfgline::Header},
    {2, 2, "language", CfgType::Text, 0, cfgline::Language},
    {3, 3, "level for normal callers", CfgType::Text, 0, cfgline::NormalLevel},
    {4, 4, "level for callers who are sysops", CfgType::Text, 0, cfgline::SysopLevel},
    {5, 5, "ask for the login password", CfgType::Text, 0, cfgline::AskPassword},
    {6, 6, "send the new-user message", CfgType::Text, 0, cfgline::NotifySysop},
    {7, 9, "three values without a place in the new layout", CfgType::Text, 2, 0},
    {10, 25, "the 16 flag lines in the order of lines 7-22", CfgType::Text, 0, cfgline::UserSetFlags},
    {26, 28, "extra questions 1-3", CfgType::Text, 0, cfgline::ExtraQuestions},
    {29, 29, "admit value", CfgType::Text, 0, cfgline::AdmitMode},
    {30, 30, "password tries", CfgType::Number, 0, cfgline::PasswordTries},
};
// clang-format on

// Each table runs from its first line to its last without a gap; each
// line of the new layout is filled by its own kind of run.
consteval bool LinesInOrder() {
  // The line number the next row has to start at. A row that starts later leaves a gap and one
  // that starts earlier overlaps; either stops the build.
  int next = 1;
  for (const CfgLineRow& r : kLines) {
    if (r.first != next || r.last < r.first) return false;
    // ParseDoorConfig picks the setter by the door type and calls it without a null test, so the
    // matching pointer has to be set and the other one left null.
    if ((r.door == CfgType::Text) != (r.putText != nullptr)) return false;
    if ((r.door == CfgType::Number) != (r.putNumber != nullptr)) return false;
    // KFSETUP keeps every value as typed but the admit line's.
    if ((r.setup == CfgType::Number) != (r.first == cfgline::AdmitMode)) return false;
    next = r.last + 1;
  }
  // After the last row next is one past its last line, so a complete table ends at 62 for 61
  // lines.
  return next == kCfgLineCount + 1;
}
static_assert(LinesInOrder());
consteval bool EarlierLinesInOrder() {
  int next = 1;
  for (const EarlierCfgRow& r : kEarlierLines) {
    if (r.first != next || r.last < r.first) return false;
    // A dropped run has no new line whose stored length it could borrow, so it has to give a
    // length of its own.
    if (r.goesTo == 0 && r.length == 0) return false;
    next = r.last + 1;
  }
  return next == kEarlierCfgLineCount + 1;
}
static_assert(EarlierLinesInOrder());

}  // namespace

std::span<const CfgLineRow> CfgLineTable() { return kLines; }
std::string FieldPositionLines() { return std::to_string(cfgline::FieldColumn) + "-" + std::to_string(kCfgLineCount); }
std::span<const EarlierCfgRow> EarlierCfgLineTable() { return kEarlierLines; }

const CfgLineRow& CfgLine(int line) {
  for (const CfgLineRow& r : kLines)
    if (line >= r.first && line <= r.last) return r;
  // Stops the program, since a reference has to be returned and there is no row to refer to.
  // Callers pass a line from 1 to 61.
  __builtin_trap();  // no such line: a program error
}

bool CfgLineIsNumber(int line) { return CfgLine(line).door == CfgType::Number; }

size_t CfgTextLength(int line) {
  const CfgLineRow& r = CfgLine(line);
  // A number line has no text limit and gives 0; CfgStoredLength gives the row's stored width for
  // either type.
  return r.door == CfgType::Text ? r.stored : 0;
}

size_t CfgStoredLength(int line) { return CfgLine(line).stored; }

bool IsYesChar(char ch) { return ch == 'Y' || ch == 'y' || ch == 'J' || ch == 'j'; }
bool IsYesText(std::string_view s) { return s.size() == 1 && IsYesChar(s[0]); }
// Not the opposite of IsYesText: an empty text or "JA" is neither yes nor no.
bool IsNoText(std::string_view s) { return s == "N" || s == "n"; }

FileFault BadNumberFault(std::string_view dosPath, int line) {
  FileFault f;
  f.op = FileOp::Read;
  f.path = std::string(dosPath);
  ResolvePath(dosPath, &f.host);
  // A relative host path gets the current directory in front, so the message names a full path. An
  // empty one stays empty, as a bare directory would point at the wrong thing.
  if (!f.host.empty() && f.host[0] != '/') f.host = CurrentHostDir() + "/" + f.host;
  f.detail = "line " + std::to_string(line);
  return f;
}

int CfgReader::Open(std::string_view dosPath, bool* openFailed) {
  // Empties the reader first, so that after a failed open or read it holds no lines of a file read
  // earlier.
  SetData({});
  if (openFailed) *openFailed = false;
  DosFile f;
  int err = f.Open(dosPath, Access::Read, Share::Compat);
  if (err) {
    if (openFailed) *openFailed = true;
    return err;
  }
  std::string data;
  if ((err = f.ReadWhole(&data, kCfgFileLimit)) != 0) return err;
  host_ = f.Host();
  f.Close();
  SetData(data);
  return 0;
}

CfgReader::LineCount CfgReader::CountLines() const {
  LineCount n;
  for (const std::string& line : lines_) {
    ++n.all;
    // Records the position of the last line with content, not the number of such lines: "A", "",
    // "B", "" gives all = 4 and used = 3.
    if (line.find_first_not_of(" \t") != std::string::npos) n.used = n.all;
  }
  return n;
}

CfgLayout LayoutOfCount(CfgReader::LineCount n) {
  if (n.all >= kCfgLineCount && n.used <= kCfgLineCount) return CfgLayout::Current;
  if (n.all >= kEarlierCfgLineCount && n.all < kCfgLineCount && n.used <= kEarlierCfgLineCount) return CfgLayout::Earlier;
  return CfgLayout::Other;
}

FileFault CfgLayoutFault(std::string_view dosPath, const std::string& hostPath, CfgReader::LineCount n) {
  FileFault f;
  const CfgLayout layout = LayoutOfCount(n);
  if (layout == CfgLayout::Current) return f;
  f.op = FileOp::Read;
  f.path = std::string(dosPath);
  f.host = hostPath;
  const int found = n.used > kCfgLineCount ? n.used : n.all;
  const std::string lines = std::to_string(found) + (found == 1 ? " line" : " lines");
  if (layout == CfgLayout::Earlier)
    f.reason = "it has " + lines + ", the earlier 30-line layout: convert it with KFCHANGE in the door's "
               "directory, then set the field positions with KFSETUP";
  else
    f.reason = "it has " + lines + " where the layout has " + std::to_string(kCfgLineCount) +
               ", so a line is missing or one too many and every value after it would be read from the "
               "wrong line: write it anew with KFSETUP";
  return f;
}

void CfgReader::SetData(std::string_view data) {
  lines_.clear();
  line_ = 0;
  size_t end = data.find('\x1A');
  // Cuts before splitting, so bytes after the first Ctrl-Z add nothing to the line count that
  // decides the layout.
  if (end != std::string_view::npos) data = data.substr(0, end);
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find_first_of("\r\n", i);
    // The last line may lack a line end. When it has one, the loop stops at the end of the data
    // and adds no empty line after it: "A\r\n" is one line.
    if (j == std::string_view::npos) {
      lines_.emplace_back(data.substr(i));
      break;
    }
    lines_.emplace_back(data.substr(i, j - i));
    i = j + 1;
    // Takes the LF of a CR LF pair along with its CR; otherwise each such line end would add an
    // empty line and shift the values that follow.
    if (data[j] == '\r' && i < data.size() && data[i] == '\n') ++i;
  }
}

std::string CfgReader::ReadText(size_t max) {
  if (AtEnd()) return {};
  // Characters beyond max are dropped, not left for the next call. The call uses up exactly one
  // line even when it is empty, unlike ReadNumber, which passes over blank lines.
  std::string s = lines_[line_].substr(0, max);
  ++line_;
  return s;
}

int32_t CfgReader::ReadNumber(bool* ok) {
  *ok = true;
  while (!AtEnd()) {
    const std::string& l = lines_[line_];
    size_t i = 0;
    while (i < l.size() && uint8_t(l[i]) <= 32) ++i;
    if (i == l.size()) {  // nothing on this line: the value comes from a later one
      ++line_;
      continue;
    }
    size_t j = i;
    while (j < l.size() && uint8_t(l[j]) > 32) ++j;
    std::string_view tok(l.data() + i, j - i);
    // The line is used up before its number is checked, so a bad number also leaves the reader on
    // the next line. tok still points into the stored line, which stays in place.
    ++line_;
    bool neg = false;
    // Takes a single sign. "+-5" then fails at the minus as a non-digit, and a sign alone fails
    // the empty test below.
    if (tok[0] == '+' || tok[0] == '-') {
      neg = tok[0] == '-';
      tok.remove_prefix(1);
    }
    if (tok.empty()) {
      *ok = false;
      return 0;
    }
    int64_t v = 0;
    for (char c : tok) {
      // One wrong character refuses the whole word: "12a" is an error, whereas "12 a" gives 12
      // because the word ended at the blank.
      if (c < '0' || c > '9') {
        *ok = false;
        return 0;
      }
      v = v * 10 + (c - '0');
      // Lets 2147483648 through, one above the largest int32_t, because with a minus sign it is
      // the smallest valid value. Testing after each digit also keeps v far from overflowing 64
      // bits, however long the word is.
      if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
        *ok = false;
        return 0;
      }
    }
    if (neg) v = -v;
    // Without a minus sign the extra value 2147483648 is refused here.
    if (v > std::numeric_limits<int32_t>::max()) {
      *ok = false;
      return 0;
    }
    return int32_t(v);
  }
  // Reached when the lines run out, with *ok still true, so a missing number counts as 0 and not
  // as an error.
  return 0;
}

void ParseDoorConfig(CfgReader& r, DoorConfig* cfg, int* badLine) {
  *cfg = DoorConfig{};
  *badLine = 0;
  for (const CfgLineRow& row : kLines) {
    for (int line = row.first; line <= row.last; ++line) {
      if (row.door == CfgType::Text) {
        row.putText(*cfg, line - row.first, r.ReadText(row.stored));
        continue;
      }
      bool ok = true;
      const int32_t v = r.ReadNumber(&ok);
      if (!ok) {
        *badLine = line;
        return;
      }
      row.putNumber(*cfg, line - row.first, v);
    }
  }
  // Caps the upper end only: 99 becomes 10, while zero and negative values stay as read.
  if (cfg->PasswordTries > 10) cfg->PasswordTries = 10;
}

int WriteCfgLines(std::string_view dosPath, const CfgLines& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += "\r\n";
  }
  // The complete text is built in memory first, so the file is replaced in one call whose error
  // number is passed on.
  return ReplaceFileWhole(dosPath, out);
}

CfgLines DoorConfigLines(const DoorConfig& cfg) {
  CfgLines l;
  for (const CfgLineRow& row : kLines)
    for (int line = row.first; line <= row.last; ++line) l[size_t(line - 1)] = row.text(cfg, line - row.first);
  return l;
}

namespace {
DoorConfig& ConfigState() {
  // Created with defaults on first use, so GetDoorConfig gives zeros and empty texts until
  // SetDoorConfig has run. SetDoorConfig assigns to this same object, so references handed out
  // earlier show the new values.
  static DoorConfig s;
  return s;
}
}  // namespace

const DoorConfig& GetDoorConfig() { return ConfigState(); }
void SetDoorConfig(const DoorConfig& cfg) { ConfigState() = cfg; }

}  // namespace kf
