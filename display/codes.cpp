// The text control codes in written text: the backquote codes for colour
// and cursor, and Remote Access's control characters with their caller and
// system values.
#include "display/codes.h"

#include <string_view>

#include "bbsfiles/codefiles.h"
#include "bbsfiles/language.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "display/display.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/com.h"
#include "runtime/keys.h"
#include "runtime/runner.h"
#include "runtime/terminal.h"

namespace kf {

CodesState& Codes() {
  static CodesState s;
  return s;
}

namespace {

constexpr char kMarker = 'x';
constexpr size_t kMaxCodeSequence = 10;
constexpr size_t kMaxCollected = 80;
constexpr int kMaxLanguageTextDepth = 4;

bool In(std::string_view set, char ch) { return set.find(ch) != std::string_view::npos; }

constexpr std::string_view kCodeChars = "+,-0123456789:ABCDEFGHLSXY`";
constexpr std::string_view kCodeLetters = "ABCDEFGHLSXY";
constexpr std::string_view kArgChars = "+,-0123456789:";

uint8_t Low8(int32_t v) { return uint8_t(uint32_t(v) & 0xFF); }

bool Relative(std::string_view arg) { return !arg.empty() && (arg[0] == '+' || arg[0] == '-'); }

int32_t AtLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// Carries out a complete backquote code: its letter and argument text.
void RunBackquoteCode(char letter, std::string_view arg) {
  const int32_t n = StrToInt(arg);
  const int curX = Screen().CursorX(), curY = Screen().CursorY();
  switch (letter) {
    case 'A':
      if (Terminal().ansiMode || Terminal().avatarMode) SetLocalAttr(Low8(n));
      SyncColour();
      break;
    case 'B': SetBackground(Low8(n)); break;
    case 'F': SetForeground(Low8(n)); break;
    case 'X': MoveCursor(Low8(Relative(arg) ? AtLeastOne(curX + n) : n), Low8(curY)); break;
    case 'Y': MoveCursor(Low8(curX), Low8(Relative(arg) ? AtLeastOne(curY + n) : n)); break;
    case 'G':
    case 'D': {
      // Two numbers separated by a comma; without a comma the code does
      // nothing.
      size_t comma = arg.find(',');
      if (comma == std::string_view::npos) break;
      std::string_view ps = arg.substr(0, comma), qs = arg.substr(comma + 1);
      int32_t p = StrToInt(ps), q = StrToInt(qs);
      if (letter == 'D') {
        RepeatChar(char(Low8(p)), Low8(q));
      } else {
        if (Relative(ps)) p += curX;
        if (Relative(qs)) q += curY;
        MoveCursor(Low8(AtLeastOne(p)), Low8(AtLeastOne(q)));
      }
      break;
    }
    case 'S': ClearScreen(); break;
    case 'E': ClearEol(); break;
    case 'H': HighIntensity(); break;
    case 'L': LowIntensity(); break;
    default: break;  // C: centering belongs to the channel's flush
  }
}

std::string BackquoteRule(char ch) {
  std::string& seq = Codes().codeSequence;
  const char up = UpCaseChar(ch);
  if (!In(kCodeChars, up)) {
    std::string out = seq + ch;
    seq.clear();
    return out;
  }
  if (seq.size() < kMaxCodeSequence) seq += ch;
  if (seq.size() == 2 && !In(kCodeLetters, UpCaseChar(seq[1]))) {
    std::string out = seq == "``" ? "`" : seq;
    seq.clear();
    return out;
  }
  if (seq.size() > 2 && !In(kArgChars, seq.back())) {
    std::string out = seq;
    seq.clear();
    return out;
  }
  if (ch != ':') return {};
  std::string body = seq.substr(1);
  if (!body.empty() && body.back() == ':') body.pop_back();
  seq.clear();
  if (!body.empty()) RunBackquoteCode(UpCaseChar(body[0]), std::string_view(body).substr(1));
  return {};
}

std::string OnOff(bool set) { return GetText(set ? 117 : 118); }
bool Bit(uint8_t b, int n) { return (b >> n) & 1; }
std::string Num(int32_t v) { return LongToStr(v); }
// a div (b + 1), wide enough for any counts; a damaged count of -1 gives 0.
std::string Ratio(int32_t a, int32_t b) {
  int64_t d = int64_t(b) + 1;
  if (d == 0) return "0";
  return Num(int32_t(int64_t(a) / d));
}
// A text of the call record: what a caller typed at the BBS. Its bytes are
// sent as they are (the channel expands nothing a code produces), so a
// control byte in it would reach the caller's terminal and the local ANSI
// emulation as a command; it is shown as "?".
std::string CallerText(PStrField<ExitInfoLayout> f) { return PrintableText(ExitInfo().Get(f)); }
std::string Date(PStrField<ExitInfoLayout> f) { return PrintableText(FormatDate(ExitInfo().Get(f), 0)); }

// A group name from FGROUPS.RA or MGROUPS.RA; empty when there is none.
std::string GroupName(const char* fileName, uint16_t group) {
  if (group == 0) return {};
  DosFile f;
  int err = f.Open(JoinPath(Frame().startDir, fileName), Access::Read, Share::DenyWrite);
  StopIfRefused(err, KF_HERE);
  if (err) err = f.Open(JoinPath(RaSystemDir(), fileName), Access::Read, Share::DenyWrite);
  StopIfRefused(err, KF_HERE);
  if (err) return {};
  GroupRecord rec;
  if (f.Seek(uint64_t(group - 1) * kGroupRecordSize) != 0 ||
      f.ReadExact(rec.data(), kGroupRecordSize) != 0)
    return {};
  return rec.Get(group::Name);
}

std::string MsgBaseFile(const char* name) {
  return AddBackslash(RaConfig().config.Get(cfg::MsgBasePath)) + name;
}

// The message counts lead MSGINFO.BBS; only they are read.
constexpr size_t kMsgCountsSize = msginfo::TotalMsgs.End();
static_assert(kMsgCountsSize == 6);

// LowMsg, HighMsg or TotalMsgs of MSGINFO.BBS; "0" without the file.
std::string MsgInfoCount(U16Field<MsgInfoLayout> count) {
  DosFile f;
  if (int err = f.Open(MsgBaseFile("MSGINFO.BBS"), Access::Read, Share::DenyWrite)) {
    StopIfRefused(err, KF_HERE);
    return "0";
  }
  MsgInfoRecord info;
  int err = f.ReadExact(info.data(), kMsgCountsSize);
  if (err != 0) RunError(err, KF_HERE);
  return Num(info.Get(count));
}

std::string UserRecordCount() {
  DosFile f;
  uint64_t size = 0;
  if (int err = f.Open(MsgBaseFile("USERS.BBS"), Access::Read, Share::DenyWrite)) {
    StopIfRefused(err, KF_HERE);
    return "0";
  }
  if (f.Size(&size) != 0) return "0";
  return Num(int32_t(size / kUsersBbsRecordSize));
}

std::string FValue(char ch) {
  const ExitInfoRecord& e = ExitInfo();
  const uint8_t a1 = e.Get(ei::UserAttributes), a2 = e.Get(ei::UserAttributes2);
  switch (UpCaseChar(ch)) {
    case 'A': return CallerText(ei::UserName);
    case 'B': return CallerText(ei::UserCity);
    case 'C': return "Unknown";
    case 'D': return CallerText(ei::DataPhoneNumber);
    case 'E': return CallerText(ei::VoicePhoneNumber);
    case 'F': return Date(ei::LastCallDate);
    case 'G': return CallerText(ei::LastCallTime);
    case 'H': return FlagsText(e.Ptr(ei::AccessFlags)[0]);
    case 'I': return FlagsText(e.Ptr(ei::AccessFlags)[1]);
    case 'J': return FlagsText(e.Ptr(ei::AccessFlags)[2]);
    case 'K': return FlagsText(e.Ptr(ei::AccessFlags)[3]);
    case 'L': return Num(e.Get(ei::NetmailCredit));
    case 'M': return Num(e.Get(ei::MessagesPosted));
    case 'N': return Num(e.Get(ei::HighestRead));
    case 'O': return Num(e.Get(ei::SecurityLevel));
    case 'P': return Num(e.Get(ei::TimesCalled));
    case 'Q': return Num(e.Get(ei::UploadCount));
    case 'R': return Num(e.Get(ei::UploadKb));
    case 'S': return Num(e.Get(ei::DownloadCount));
    case 'T': return Num(e.Get(ei::DownloadKb));
    case 'U': return Num(e.Get(ei::MinutesUsed));
    case 'V': return Num(e.Get(ei::ScreenLines));
    case 'W': {
      std::string name = CallerText(ei::UserName);
      size_t blank = name.find(' ');
      return blank == std::string::npos ? name : name.substr(0, blank);
    }
    case 'X': return OnOff(Bit(a1, 3));
    case 'Y': return OnOff(Bit(a1, 2));
    case 'Z': return OnOff(Bit(a1, 1));
    case '0': return OnOff(Bit(a1, 6));
    case '1': return OnOff(Bit(a1, 7));
    case '2': return OnOff(Bit(a2, 0));
    case '3': return CallerText(ei::UserHandle);
    case '4': return Date(ei::FirstCallDate);
    case '5': return Date(ei::DateOfBirth);
    case '6': return Date(ei::SubscriptionDate);
    case '8': return OnOff(Bit(a2, 1));
    case ';': return OnOff(Bit(a2, 2));
    case '(': return OnOff(Bit(a2, 7));
    case '<': return GetText(uint16_t(476 + e.Get(ei::DateFormatCode)));
    case '=': return OnOff(!e.Get(ei::ForwardMailTo).empty());
    case '>': {
      std::string to = CallerText(ei::ForwardMailTo);
      return to.empty() ? GetText(489) : to;
    }
    case '?': return Ratio(e.Get(ei::DownloadCount), e.Get(ei::UploadCount));
    case '@': return Ratio(e.Get(ei::DownloadKb), e.Get(ei::UploadKb));
    case '[': return Num(e.Get(ei::DownloadLimitKb));
    case '\\': return LanguageName();
    case ']': return CallerText(ei::UserComment);
    case '$': return CallerText(ei::AddressLine1);
    case '%': return CallerText(ei::AddressLine2);
    case '&': return CallerText(ei::AddressLine3);
    case '\'': return GetText(uint16_t(651 + e.Get(ei::UserSex)));
    case '!': return PrintableText(std::string(1, char(e.Get(ei::ProtocolKey))));
    case '#': return GroupName("FGROUPS.RA", e.Get(ei::CurrentFileGroup));
    case ')': return GroupName("MGROUPS.RA", e.Get(ei::CurrentMsgGroup));
    case '*': return Num(e.Get(ei::CurrentFileGroup));
    case '+': return Num(e.Get(ei::CurrentMsgGroup));
    default: return {};
  }
}

std::string WeekdayName() { return GetText(uint16_t(251 + GetClock().Now().weekday % 7)); }

std::string KValue(char ch) {
  const ExitInfoRecord& e = ExitInfo();
  CodesState& C = Codes();
  switch (UpCaseChar(ch)) {
    case '1': return Num(e.Get(ei::CurrentMsgArea));
    case '2': return Num(e.Get(ei::CurrentFileArea));
    case 'A': return Num(e.Get(ei::SystemCalls));
    case 'B': return CallerText(ei::LastCallerName);
    case 'C': return MsgInfoCount(msginfo::TotalMsgs);
    case 'D': return MsgInfoCount(msginfo::LowMsg);
    case 'E': return MsgInfoCount(msginfo::HighMsg);
    case 'F': return Num(e.Get(ei::PagesThisCall));
    case 'G': return WeekdayName();
    case 'S': return WeekdayName().substr(0, 3);
    case 'H': return UserRecordCount();
    case 'I': return TimeText(false);
    case 'J': return FormatDate(DateText(), 0);
    case 'M': return Num(e.Get(ei::MinutesUsed));
    case 'N': return "00";
    case 'O': return Num(e.Get(ei::MinutesAllowed));
    case 'P': return "00";
    case 'R': return Num(e.Get(ei::BaudRate));
    case 'V': return CallerText(ei::EventTime);
    case 'W': return PadLeft(Num(Frame().nodeNumber), 2, '0');
    case 'X':
      if (!Com().localMode) ComSetDTR(false);
      return {};
    case '[': C.colourCodeText = kMarker; return {};
    case '\\': ClearEol(); return {};
    case ']': C.textCodeText = kMarker; return {};
    case '!': C.displayNameText = kMarker; return {};
    default: return {};
  }
}

void DisplayNamedFile(const std::string& name) {
  const DisplayState& D = Display();
  if (D.displayActive)
    DisplayFile(name, "", D.displayPaging);
  else
    DisplayFile(name, kDefaultStopKeys, kDefaultPaging);
}

void RunTextCommand(const std::string& command) {
  auto saved = SaveScreen(1, 1, 80, 25);
  LocalScreen& s = Screen();
  for (int row = 1; row <= LocalScreen::kRows; ++row)
    for (int col = 1; col <= LocalScreen::kCols; ++col) s.Put(col, row, Cell{' ', 7});
  s.SetCursorRaw(1, 1);
  RunExternal(command);
  RestoreScreen(std::move(saved));
}

// One character of a file name or command collected up to '|': at the bar
// the collection ends and its text (without the marker) is handed out.
bool CollectToBar(std::string* text, char ch, std::string* collected) {
  if (ch != '|') {
    if (text->size() < kMaxCollected + 1) *text += ch;
    return false;
  }
  *collected = text->substr(1);
  text->clear();
  return true;
}

}  // namespace

std::string ControlCodeText(char lead, char code) {
  if (lead == 6) return FValue(code);
  if (lead != 11) return std::string{lead, code};
  switch (UpCaseChar(code)) {
    case 'X': case '[': case '\\': case ']': case '!': return {};
    default: return KValue(code);
  }
}

std::string ExpandControlCode(char ch) {
  CodesState& C = Codes();
  if (ch == '`' || !C.codeSequence.empty()) return BackquoteRule(ch);
  if (!C.displayNameText.empty()) {
    if (std::string name; CollectToBar(&C.displayNameText, ch, &name)) DisplayNamedFile(name);
    return {};
  }
  if (!C.commandText.empty()) {
    if (std::string command; CollectToBar(&C.commandText, ch, &command)) RunTextCommand(command);
    return {};
  }
  if (!C.colourCodeText.empty()) {
    C.colourCodeText += UpCaseChar(ch);
    if (C.colourCodeText.size() == 3) {
      SetLocalAttr(HexToByte(C.colourCodeText.substr(1)));
      C.colourCodeText.clear();
      SyncColour();
    }
    return {};
  }
  if (!C.textCodeText.empty()) {
    C.textCodeText += UpCaseChar(ch);
    if (C.textCodeText.size() < 4) return {};
    int32_t n = StrToInt(C.textCodeText.substr(1));
    C.textCodeText.clear();
    std::string text = GetText(uint16_t(n < 0 || n > 65535 ? 0 : n));
    // A language text is the BBS's own, not caller data: it is written as
    // the door writes its texts, so that the colour the language file gives
    // it (a backquote code in front) is carried out instead of shown. A text
    // that names itself stops after a few rounds.
    if (!Channel().installed || C.languageTextDepth >= kMaxLanguageTextDepth) return text;
    ++C.languageTextDepth;
    struct Leave {
      ~Leave() { --Codes().languageTextDepth; }
    } leave;
    Write(text);
    return {};
  }
  if (C.kCodePending) {
    C.kCodePending = false;
    return KValue(ch);
  }
  if (C.fCodePending) {
    C.fCodePending = false;
    return FValue(ch);
  }
  switch (ch) {
    case 1: WaitForKeyIn("\r"); return {};
    case 6: C.fCodePending = true; return {};
    case 7: ComSendChar(7); return {};
    case 11: C.kCodePending = true; return {};
    case 12: ClearScreen(); return {};
    case 23: PollDelay(1000); return {};
    case 24:
      if (RaConfig().config.Get(cfg::TextCommands) != 0) C.commandText = kMarker;
      return {};
    case 26: return {};
    default: return std::string(1, ch);
  }
}

namespace {

// A code is being collected: the next byte belongs to it.
bool CollectingCode() {
  const CodesState& C = Codes();
  return !C.codeSequence.empty() || !C.displayNameText.empty() || !C.commandText.empty() ||
         !C.colourCodeText.empty() || !C.textCodeText.empty() || C.kCodePending || C.fCodePending;
}

}  // namespace

size_t BellCodeRun(std::string_view text) {
  if (CollectingCode()) return 0;
  size_t i = 0;
  while (i < text.size() && text[i] == 7) ++i;
  return i;
}

size_t PlainCodeRun(std::string_view text) {
  if (CollectingCode()) return 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    switch (text[i]) {
      case '`': case 1: case 6: case 7: case 11: case 12: case 23: case 24: case 26:
        return i;
      default: break;
    }
  }
  return i;
}

}  // namespace kf
