// The text control codes in written text: the backquote codes for colour
// and cursor, and Remote Access's control characters with their caller and
// system values. Which codes exist is the table of core/textcodes.h; this
// file carries each out.
#include "display/codes.h"

#include <string_view>

#include "bbsfiles/codefiles.h"
#include "bbsfiles/language.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "core/textcodes.h"
#include "display/display.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "runtime/channel.h"
#include "runtime/keys.h"
#include "runtime/runner.h"
#include "runtime/terminal.h"

namespace kf {

CodesState& Codes() {
  static CodesState s;
  return s;
}

namespace {

using textcodes::Code;
using textcodes::Family;
using textcodes::Row;

constexpr char kMarker = 'x';
constexpr size_t kMaxCodeSequence = 10;
constexpr size_t kMaxCollected = 80;

// Keeps the low byte only, so numbers outside 0 to 255 wrap: 300 becomes 44 and -1 becomes 255.
uint8_t Low8(int32_t v) { return uint8_t(uint32_t(v) & 0xFF); }

// A leading sign makes a cursor number an offset from the current position, so "+5" and "5"
// differ.
bool Relative(std::string_view arg) { return !arg.empty() && (arg[0] == '+' || arg[0] == '-'); }

int32_t AtLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// The colour code: the attribute changes for an ANSI or AVATAR caller
// only, and the caller is told.
void SetColour(uint8_t attr) {
  if (Terminal().ansiMode || Terminal().avatarMode) SetLocalAttr(attr);
  SyncColour();
}

// The two numbers of `Gx,y: and `Dc,n:, each relative when it starts with
// + or -; false without a comma.
bool TwoNumbers(std::string_view arg, std::string_view* ps, std::string_view* qs) {
  const size_t comma = arg.find(',');
  if (comma == std::string_view::npos) return false;
  *ps = arg.substr(0, comma);
  *qs = arg.substr(comma + 1);
  return true;
}

std::string OnOff(bool set) { return GetText(set ? 117 : 118); }
bool Bit(uint8_t b, int n) { return (b >> n) & 1; }
std::string Num(int32_t v) { return LongToStr(v); }
// a div (b + 1), wide enough for any counts; a damaged count of -1 gives 0.
std::string Ratio(int32_t a, int32_t b) {
  int64_t d = int64_t(b) + 1;
  if (d == 0) return "0";
  // Ten downloads against four uploads give 10 / 5 = 2. The added one keeps a caller without
  // uploads from causing a division by zero.
  return Num(int32_t(int64_t(a) / d));
}
// A text of the call record: what a caller typed at the BBS. Its bytes are
// sent as they are (the channel expands nothing a code produces), so a
// control byte in it would reach the caller's terminal and the local ANSI
// emulation as a command; it is shown as "?".
std::string CallerText(PStrField<ExitInfoLayout> f) { return PrintableText(ExitInfo().Get(f)); }
std::string Date(PStrField<ExitInfoLayout> f) { return PrintableText(FormatDate(ExitInfo().Get(f), 0)); }

std::string MsgBaseDir() { return RaConfig().config.Get(cfg::MsgBasePath); }

// A group name from FGROUPS.RA or MGROUPS.RA, the start directory's first;
// nothing when there is none.
std::string GroupName(const char* fileName, uint16_t group) {
  return ReadGroupName(Frame().startDir, RaSystemDir(), fileName, group).value_or("");
}

// LowMsg, HighMsg or TotalMsgs of MSGINFO.BBS; "0" without the file.
std::string MsgInfoCount(U16Field<MsgInfoLayout> count) {
  const auto info = ReadMsgCounts(MsgBaseDir());
  return info ? Num(info->Get(count)) : "0";
}

std::string UserRecordCount() {
  const auto records = CountUsersBbsRecords(MsgBaseDir());
  return records ? Num(int32_t(*records)) : "0";
}

// The remainder keeps the number within the seven weekday texts, 251 to 257.
std::string WeekdayName() { return GetText(uint16_t(251 + GetClock().Now().weekday % 7)); }

// A language text fetched by ^K]: the BBS's own text, but a code's, so
// nothing in it acts (a code's text is not expanded again) except the
// colour the .RAL file gives it, which applies as GetText's colour code
// would: what comes before the colour goes out first.
std::string LanguageTextCode(uint16_t number) {
  const ColouredText t = GetColouredText(number);
  if (t.colour == 0) return t.text;
  if (t.colourAt > 0) WriteCodeText(std::string_view(t.text).substr(0, t.colourAt));
  SetColour(t.colour);
  return t.text.substr(t.colourAt);
}

void DisplayNamedFile(const std::string& name) {
  const DisplayState& D = Display();
  // A file named inside a shown file takes over the paging of that display and gets no stop keys
  // of its own; DisplayFile leaves the outer display's keys in force for it. Outside a display the
  // defaults apply.
  if (D.displayActive)
    DisplayFile(name, "", D.displayPaging);
  else
    DisplayFile(name, kDefaultStopKeys, kDefaultPaging);
}

void RunTextCommand(const std::string& command) {
  // The saved screen is put back after the command, which itself starts on a blank screen with the
  // cursor at the top left.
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

// Carries out the code of a row and gives the text it produces; arg is the
// argument text of a backquote code. Every code of the table has its case
// here, and the build fails without one.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
std::string Carry(const Row& row, std::string_view arg) {
  const ExitInfoRecord& e = ExitInfo();
  const uint8_t a1 = e.Get(ei::UserAttributes), a2 = e.Get(ei::UserAttributes2);
  CodesState& C = Codes();
  const int32_t n = StrToInt(arg);
  const int curX = Screen().CursorX(), curY = Screen().CursorY();
  switch (row.code) {
    // Control bytes.
    case Code::kWaitForEnter: WaitForKeyIn("\r"); return {};
    case Code::kCallerPrefix: C.fCodePending = true; return {};
    case Code::kBell: RingCallersBell(); return {};
    case Code::kSystemPrefix: C.kCodePending = true; return {};
    case Code::kClearScreen: ClearScreen(); return {};
    case Code::kWaitSecond: PollDelay(1000); return {};
    case Code::kRunCommand:
      if (RaConfig().config.Get(cfg::TextCommands) != 0) C.commandText = kMarker;
      return {};
    case Code::kNothing: return {};

    // ^F: the caller.
    case Code::kUserName: return CallerText(ei::UserName);
    case Code::kCity: return CallerText(ei::UserCity);
    case Code::kUnknown: return "Unknown";
    case Code::kDataPhone: return CallerText(ei::DataPhoneNumber);
    case Code::kVoicePhone: return CallerText(ei::VoicePhoneNumber);
    case Code::kLastCallDate: return Date(ei::LastCallDate);
    case Code::kLastCallTime: return CallerText(ei::LastCallTime);
    case Code::kFlagsA: return FlagsText(e.Ptr(ei::AccessFlags)[0]);
    case Code::kFlagsB: return FlagsText(e.Ptr(ei::AccessFlags)[1]);
    case Code::kFlagsC: return FlagsText(e.Ptr(ei::AccessFlags)[2]);
    case Code::kFlagsD: return FlagsText(e.Ptr(ei::AccessFlags)[3]);
    case Code::kNetmailCredit: return Num(e.Get(ei::NetmailCredit));
    case Code::kMessagesPosted: return Num(e.Get(ei::MessagesPosted));
    case Code::kHighestRead: return Num(e.Get(ei::HighestRead));
    case Code::kSecurityLevel: return Num(e.Get(ei::SecurityLevel));
    case Code::kTimesCalled: return Num(e.Get(ei::TimesCalled));
    case Code::kUploads: return Num(e.Get(ei::UploadCount));
    case Code::kUploadKb: return Num(e.Get(ei::UploadKb));
    case Code::kDownloads: return Num(e.Get(ei::DownloadCount));
    case Code::kDownloadKb: return Num(e.Get(ei::DownloadKb));
    case Code::kMinutesUsed: return Num(e.Get(ei::MinutesUsed));
    case Code::kScreenLines: return Num(e.Get(ei::ScreenLines));
    case Code::kFirstName: {
      std::string name = CallerText(ei::UserName);
      size_t blank = name.find(' ');
      return blank == std::string::npos ? name : name.substr(0, blank);
    }
    case Code::kAttr3: return OnOff(Bit(a1, 3));
    case Code::kAttr2: return OnOff(Bit(a1, 2));
    case Code::kAttr1: return OnOff(Bit(a1, 1));
    case Code::kAttr6: return OnOff(Bit(a1, 6));
    case Code::kAttr7: return OnOff(Bit(a1, 7));
    case Code::kAttr2Bit0: return OnOff(Bit(a2, 0));
    case Code::kHandle: return CallerText(ei::UserHandle);
    case Code::kFirstCallDate: return Date(ei::FirstCallDate);
    case Code::kDateOfBirth: return Date(ei::DateOfBirth);
    case Code::kSubscriptionDate: return Date(ei::SubscriptionDate);
    case Code::kAttr2Bit1: return OnOff(Bit(a2, 1));
    case Code::kAttr2Bit2: return OnOff(Bit(a2, 2));
    case Code::kAttr2Bit7: return OnOff(Bit(a2, 7));
    case Code::kDateFormat: return GetText(uint16_t(476 + e.Get(ei::DateFormatCode)));
    case Code::kForwarding: return OnOff(!e.Get(ei::ForwardMailTo).empty());
    case Code::kForwardTo: {
      std::string to = CallerText(ei::ForwardMailTo);
      return to.empty() ? GetText(489) : to;
    }
    case Code::kDownloadRatio: return Ratio(e.Get(ei::DownloadCount), e.Get(ei::UploadCount));
    case Code::kDownloadKbRatio: return Ratio(e.Get(ei::DownloadKb), e.Get(ei::UploadKb));
    case Code::kDownloadLimit: return Num(e.Get(ei::DownloadLimitKb));
    case Code::kLanguageName: return LanguageName();
    case Code::kComment: return CallerText(ei::UserComment);
    case Code::kAddress1: return CallerText(ei::AddressLine1);
    case Code::kAddress2: return CallerText(ei::AddressLine2);
    case Code::kAddress3: return CallerText(ei::AddressLine3);
    case Code::kSex: return GetText(uint16_t(651 + e.Get(ei::UserSex)));
    case Code::kProtocol: return PrintableText(std::string(1, char(e.Get(ei::ProtocolKey))));
    case Code::kFileGroupName: return GroupName("FGROUPS.RA", e.Get(ei::CurrentFileGroup));
    case Code::kMsgGroupName: return GroupName("MGROUPS.RA", e.Get(ei::CurrentMsgGroup));
    case Code::kFileGroup: return Num(e.Get(ei::CurrentFileGroup));
    case Code::kMsgGroup: return Num(e.Get(ei::CurrentMsgGroup));

    // ^K: the system.
    case Code::kMsgArea: return Num(e.Get(ei::CurrentMsgArea));
    case Code::kFileArea: return Num(e.Get(ei::CurrentFileArea));
    case Code::kSystemCalls: return Num(e.Get(ei::SystemCalls));
    case Code::kLastCaller: return CallerText(ei::LastCallerName);
    case Code::kTotalMsgs: return MsgInfoCount(msginfo::TotalMsgs);
    case Code::kLowMsg: return MsgInfoCount(msginfo::LowMsg);
    case Code::kHighMsg: return MsgInfoCount(msginfo::HighMsg);
    case Code::kPages: return Num(e.Get(ei::PagesThisCall));
    case Code::kWeekday: return WeekdayName();
    case Code::kWeekdayShort: return WeekdayName().substr(0, 3);
    case Code::kUserCount: return UserRecordCount();
    case Code::kTime: return TimeText(false);
    case Code::kDate: return FormatDate(DateText(), 0);
    case Code::kSystemMinutesUsed: return Num(e.Get(ei::MinutesUsed));
    case Code::kZeroN: return "00";
    case Code::kMinutesAllowed: return Num(e.Get(ei::MinutesAllowed));
    case Code::kZeroP: return "00";
    case Code::kBaudRate: return Num(e.Get(ei::BaudRate));
    case Code::kEventTime: return CallerText(ei::EventTime);
    case Code::kNode: return PadLeft(Num(Frame().nodeNumber), 2, '0');
    case Code::kHangUp: HangUpCaller(); return {};
    case Code::kColourHex: C.colourCodeText = kMarker; return {};
    case Code::kClearEolK: ClearEol(); return {};
    case Code::kLanguageText: C.textCodeText = kMarker; return {};
    case Code::kShowFile: C.displayNameText = kMarker; return {};

    // Backquote codes; coordinates and colours are taken as their low 8 bits.
    case Code::kColour: SetColour(Low8(n)); return {};
    case Code::kBackground: SetBackground(Low8(n)); return {};
    case Code::kForeground: SetForeground(Low8(n)); return {};
    case Code::kColumn: MoveCursor(Low8(Relative(arg) ? AtLeastOne(curX + n) : n), Low8(curY)); return {};
    case Code::kRow: MoveCursor(Low8(curX), Low8(Relative(arg) ? AtLeastOne(curY + n) : n)); return {};
    case Code::kGoto: {
      // Without a comma the code does nothing.
      std::string_view ps, qs;
      if (!TwoNumbers(arg, &ps, &qs)) return {};
      int32_t p = StrToInt(ps), q = StrToInt(qs);
      if (Relative(ps)) p += curX;
      if (Relative(qs)) q += curY;
      MoveCursor(Low8(AtLeastOne(p)), Low8(AtLeastOne(q)));
      return {};
    }
    case Code::kRepeat: {
      std::string_view ps, qs;
      if (TwoNumbers(arg, &ps, &qs)) RepeatChar(char(Low8(StrToInt(ps))), Low8(StrToInt(qs)));
      return {};
    }
    case Code::kClearScreenB: ClearScreen(); return {};
    case Code::kClearEol: ClearEol(); return {};
    case Code::kHigh: HighIntensity(); return {};
    case Code::kLow: LowIntensity(); return {};
    case Code::kCentre: return {};  // centring belongs to the channel's flush
    case Code::kCount: break;
  }
  return {};
}
#pragma GCC diagnostic pop

// The value of a ^F or ^K code: nothing for a character that is none.
std::string ValueCode(Family family, char ch) {
  const Row* row = textcodes::Find(family, ch);
  return row ? Carry(*row, {}) : std::string();
}

std::string BackquoteRule(char ch) {
  std::string& seq = Codes().codeSequence;
  if (!textcodes::IsBackquoteCodeChar(ch) && ch != textcodes::kCodeEnd && ch != textcodes::kBackquote) {
    std::string out = seq + ch;
    seq.clear();
    return out;
  }
  if (seq.size() < kMaxCodeSequence) seq += ch;
  if (seq.size() == 2 && !textcodes::IsBackquoteLetter(seq[1])) {
    std::string out = seq == "``" ? "`" : seq;
    seq.clear();
    return out;
  }
  if (seq.size() > 2 && !textcodes::IsArgumentChar(seq.back()) && seq.back() != textcodes::kCodeEnd) {
    std::string out = seq;
    seq.clear();
    return out;
  }
  if (ch != textcodes::kCodeEnd) return {};
  std::string body = seq.substr(1);
  if (!body.empty() && body.back() == textcodes::kCodeEnd) body.pop_back();
  seq.clear();
  if (const Row* row = body.empty() ? nullptr : textcodes::Find(Family::kBackquote, body[0]))
    Carry(*row, std::string_view(body).substr(1));
  return {};
}

}  // namespace

std::string ControlCodeText(char lead, char code) {
  if (!textcodes::IsValueLead(lead)) return std::string{lead, code};
  const Row* row = textcodes::Find(lead == textcodes::kCallerLead ? Family::kCaller : Family::kSystem, code);
  // The codes that act stand for nothing here.
  return row && row->value ? Carry(*row, {}) : std::string();
}

std::string ExpandControlCode(char ch) {
  CodesState& C = Codes();
  if (ch == textcodes::kBackquote || !C.codeSequence.empty()) return BackquoteRule(ch);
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
    return LanguageTextCode(uint16_t(n < 0 || n > 65535 ? 0 : n));
  }
  if (C.kCodePending) {
    C.kCodePending = false;
    return ValueCode(Family::kSystem, ch);
  }
  if (C.fCodePending) {
    C.fCodePending = false;
    return ValueCode(Family::kCaller, ch);
  }
  const Row* row = textcodes::Find(Family::kControl, ch);
  return row ? Carry(*row, {}) : std::string(1, ch);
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
  constexpr char kBell = textcodes::KeyOf(Code::kBell);
  while (i < text.size() && text[i] == kBell) ++i;
  return i;
}

size_t PlainCodeRun(std::string_view text) {
  if (CollectingCode()) return 0;
  size_t i = 0;
  while (i < text.size() && !textcodes::StartsCode(text[i])) ++i;
  return i;
}

}  // namespace kf
