// The KERFAL.CFG layout: line kinds, the line reader and the writer.
#include "doorcfg/doorcfg.h"

#include <limits>

#include "platform/files.h"
#include "platform/replacefile.h"

namespace kf {

bool CfgLineIsNumber(int line) {
  return line == cfgline::Language || line == cfgline::NormalLevel || line == cfgline::SysopLevel ||
         line == cfgline::AdmitMode || line >= cfgline::PasswordTries;
}

size_t CfgTextLength(int line) {
  if (line == cfgline::Header) return 50;
  if (line == cfgline::AskPassword || line == cfgline::NotifySysop) return 1;
  if (line >= cfgline::UserSetFlags && line < cfgline::ExtraQuestions) return 16;
  if (line >= cfgline::ExtraQuestions && line < cfgline::AdmitMode) return 45;
  return 0;
}

bool IsYesChar(char ch) { return ch == 'Y' || ch == 'y' || ch == 'J' || ch == 'j'; }
bool IsYesText(std::string_view s) { return s.size() == 1 && IsYesChar(s[0]); }
bool IsNoText(std::string_view s) { return s == "N" || s == "n"; }

FileFault BadNumberFault(std::string_view dosPath, int line) {
  FileFault f;
  f.op = FileOp::Read;
  f.path = std::string(dosPath);
  ResolvePath(dosPath, &f.host);
  if (!f.host.empty() && f.host[0] != '/') f.host = CurrentHostDir() + "/" + f.host;
  f.detail = "line " + std::to_string(line);
  return f;
}

int CfgReader::Open(std::string_view dosPath, bool* openFailed) {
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
    if (line.find_first_not_of(" \t") != std::string::npos) n.used = n.all;
  }
  return n;
}

CfgLayout LayoutOfCount(CfgReader::LineCount n) {
  constexpr int kEarlierLineCount = 30;
  if (n.all >= kCfgLineCount && n.used <= kCfgLineCount) return CfgLayout::Current;
  if (n.all >= kEarlierLineCount && n.all < kCfgLineCount && n.used <= kEarlierLineCount) return CfgLayout::Earlier;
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
  if (end != std::string_view::npos) data = data.substr(0, end);
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find_first_of("\r\n", i);
    if (j == std::string_view::npos) {
      lines_.emplace_back(data.substr(i));
      break;
    }
    lines_.emplace_back(data.substr(i, j - i));
    i = j + 1;
    if (data[j] == '\r' && i < data.size() && data[i] == '\n') ++i;
  }
}

std::string CfgReader::ReadText(size_t max) {
  if (AtEnd()) return {};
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
    ++line_;
    bool neg = false;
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
      if (c < '0' || c > '9') {
        *ok = false;
        return 0;
      }
      v = v * 10 + (c - '0');
      if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
        *ok = false;
        return 0;
      }
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) {
      *ok = false;
      return 0;
    }
    return int32_t(v);
  }
  return 0;
}

void ParseDoorConfig(CfgReader& r, DoorConfig* cfg, int* badLine) {
  *cfg = DoorConfig{};
  *badLine = 0;
  std::string askText, notifyText;
  for (int line = 1; line <= kCfgLineCount; ++line) {
    if (CfgLineIsNumber(line)) {
      bool ok = true;
      int32_t v = r.ReadNumber(&ok);
      if (!ok) {
        *badLine = line;
        return;
      }
      if (line == cfgline::Language) cfg->Language = v;
      else if (line == cfgline::NormalLevel) cfg->NormalLevel = v;
      else if (line == cfgline::SysopLevel) cfg->SysopLevel = v;
      else if (line == cfgline::AdmitMode) cfg->AdmitMode = v;
      else if (line == cfgline::PasswordTries) cfg->PasswordTries = v;
      else if (line < cfgline::FieldRow) cfg->FieldColumn[line - cfgline::FieldColumn] = v;
      else cfg->FieldRow[line - cfgline::FieldRow] = v;
      continue;
    }
    std::string s = r.ReadText(CfgTextLength(line));
    if (line == cfgline::Header) cfg->CfgHeader = s;
    else if (line == cfgline::AskPassword) askText = s;
    else if (line == cfgline::NotifySysop) notifyText = s;
    else if (line < cfgline::SysopSetFlags) cfg->UserSetFlags[line - cfgline::UserSetFlags] = s;
    else if (line < cfgline::UserResetFlags) cfg->SysopSetFlags[line - cfgline::SysopSetFlags] = s;
    else if (line < cfgline::SysopResetFlags) cfg->UserResetFlags[line - cfgline::UserResetFlags] = s;
    else if (line < cfgline::ExtraQuestions) cfg->SysopResetFlags[line - cfgline::SysopResetFlags] = s;
    else cfg->ExtraQuestions[line - cfgline::ExtraQuestions] = s;
  }
  if (cfg->PasswordTries > 10) cfg->PasswordTries = 10;
  cfg->AskPassword = IsYesText(askText);
  cfg->NotifySysop = IsYesText(notifyText);
}

int WriteCfgLines(std::string_view dosPath, const CfgLines& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += "\r\n";
  }
  return ReplaceFileWhole(dosPath, out);
}

CfgLines DoorConfigLines(const DoorConfig& cfg) {
  CfgLines l;
  auto num = [](int32_t v) { return std::to_string(v); };
  l[cfgline::Header - 1] = kCfgHeaderText;
  l[cfgline::Language - 1] = num(cfg.Language);
  l[cfgline::NormalLevel - 1] = num(cfg.NormalLevel);
  l[cfgline::SysopLevel - 1] = num(cfg.SysopLevel);
  l[cfgline::AskPassword - 1] = cfg.AskPassword ? "Y" : "N";
  l[cfgline::NotifySysop - 1] = cfg.NotifySysop ? "Y" : "N";
  for (int g = 0; g < 4; ++g) {
    l[cfgline::UserSetFlags - 1 + g] = cfg.UserSetFlags[g];
    l[cfgline::SysopSetFlags - 1 + g] = cfg.SysopSetFlags[g];
    l[cfgline::UserResetFlags - 1 + g] = cfg.UserResetFlags[g];
    l[cfgline::SysopResetFlags - 1 + g] = cfg.SysopResetFlags[g];
  }
  for (int q = 0; q < 3; ++q) l[cfgline::ExtraQuestions - 1 + q] = cfg.ExtraQuestions[q];
  l[cfgline::AdmitMode - 1] = num(cfg.AdmitMode);
  l[cfgline::PasswordTries - 1] = num(cfg.PasswordTries);
  for (int k = 0; k < kQuestionFields; ++k) {
    l[cfgline::FieldColumn - 1 + k] = num(cfg.FieldColumn[k]);
    l[cfgline::FieldRow - 1 + k] = num(cfg.FieldRow[k]);
  }
  return l;
}

namespace {
DoorConfig& ConfigState() {
  static DoorConfig s;
  return s;
}
}  // namespace

const DoorConfig& GetDoorConfig() { return ConfigState(); }
void SetDoorConfig(const DoorConfig& cfg) { ConfigState() = cfg; }

}  // namespace kf
