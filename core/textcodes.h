// The alphabet of the text control codes: every code that written text may
// hold, in one table. The code interpreter (display/codes.cpp) dispatches on
// it, its fast path and the output channel's centring take from it which
// bytes start a code and which characters a backquote code is made of, and
// docs/codes.md lists it for sysops (a test holds the two equal). A code is
// added by adding its row here and its case to the interpreter's switch,
// which does not compile without it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kf::textcodes {

enum class Family : uint8_t {
  kControl,    // a control byte by itself
  kCaller,     // ^F and a character: a value about the caller
  kSystem,     // ^K and a character: a value about the system, or an action
  kBackquote,  // a backquote, a letter, its arguments and a colon
};

// One name per code; the interpreter's switch handles each.
enum class Code : uint8_t {
  // Control bytes.
  kWaitForEnter, kCallerPrefix, kBell, kSystemPrefix, kClearScreen, kWaitSecond, kRunCommand, kNothing,
  // ^F: the caller.
  kUserName, kCity, kUnknown, kDataPhone, kVoicePhone, kLastCallDate, kLastCallTime,
  kFlagsA, kFlagsB, kFlagsC, kFlagsD, kNetmailCredit, kMessagesPosted, kHighestRead,
  kSecurityLevel, kTimesCalled, kUploads, kUploadKb, kDownloads, kDownloadKb, kMinutesUsed,
  kScreenLines, kFirstName, kAttr3, kAttr2, kAttr1, kAttr6, kAttr7, kAttr2Bit0, kHandle,
  kFirstCallDate, kDateOfBirth, kSubscriptionDate, kAttr2Bit1, kAttr2Bit2, kAttr2Bit7,
  kDateFormat, kForwarding, kForwardTo, kDownloadRatio, kDownloadKbRatio, kDownloadLimit,
  kLanguageName, kComment, kAddress1, kAddress2, kAddress3, kSex, kProtocol,
  kFileGroupName, kMsgGroupName, kFileGroup, kMsgGroup,
  // ^K: the system.
  kMsgArea, kFileArea, kSystemCalls, kLastCaller, kTotalMsgs, kLowMsg, kHighMsg, kPages,
  kWeekday, kWeekdayShort, kUserCount, kTime, kDate, kSystemMinutesUsed, kZeroN,
  kMinutesAllowed, kZeroP, kBaudRate, kEventTime, kNode, kHangUp, kColourHex, kClearEolK,
  kLanguageText, kShowFile,
  // Backquote codes.
  kColour, kBackground, kForeground, kColumn, kRow, kGoto, kRepeat, kClearScreenB, kClearEol,
  kHigh, kLow, kCentre,
  kCount
};

struct Row {
  Family family;
  char key;   // the control byte, or the (upper-case) character after ^F, ^K or the backquote
  Code code;
  // Whether the code only stands for a text (a value): measuring a centred
  // line counts what such a ^F or ^K pair stands for, and nothing for the
  // pairs that act.
  bool value;
  // For docs/codes.md: the code as written, what it shows or does, and
  // where what it shows comes from.
  std::string_view form, does, from;
};

inline constexpr char kCallerLead = 6;   // ^F
inline constexpr char kSystemLead = 11;  // ^K
inline constexpr char kBackquote = '`';
inline constexpr char kCodeEnd = ':';    // ends a backquote code
// What a backquote code's arguments are made of.
inline constexpr std::string_view kArgumentChars = "+,-0123456789";

using F = Family;
using C = Code;

inline constexpr Row kRows[] = {
    {F::kControl, 1, C::kWaitForEnter, false, "^A", "waits until the caller presses Enter", ""},
    {F::kControl, 6, C::kCallerPrefix, false, "^F", "with the character after it, a value about the caller (^F codes)", ""},
    {F::kControl, 7, C::kBell, false, "^G", "rings the caller's bell; the sysop's screen stays quiet", ""},
    {F::kControl, 11, C::kSystemPrefix, false, "^K", "with the character after it, a value about the system or an action (^K codes)", ""},
    {F::kControl, 12, C::kClearScreen, false, "^L", "clears the screen in cyan (as an AVATAR form feed)", ""},
    {F::kControl, 23, C::kWaitSecond, false, "^W", "waits one second; keys still count", ""},
    {F::kControl, 24, C::kRunCommand, false, "^X", "^X, a command line and a vertical bar: runs the command, the screen saved around it", "allowed when `TextCommands` of CONFIG.RA is not 0"},
    {F::kControl, 26, C::kNothing, false, "^Z", "shows nothing (it does not end a displayed file)", ""},

    {F::kCaller, 'A', C::kUserName, true, "^FA", "the caller's name", "`UserName`"},
    {F::kCaller, 'B', C::kCity, true, "^FB", "the caller's city", "`UserCity`"},
    {F::kCaller, 'C', C::kUnknown, true, "^FC", "Unknown", ""},
    {F::kCaller, 'D', C::kDataPhone, true, "^FD", "the data or business telephone number", "`DataPhoneNumber`"},
    {F::kCaller, 'E', C::kVoicePhone, true, "^FE", "the voice or home telephone number", "`VoicePhoneNumber`"},
    {F::kCaller, 'F', C::kLastCallDate, true, "^FF", "the date of the last call", "`LastCallDate`"},
    {F::kCaller, 'G', C::kLastCallTime, true, "^FG", "the time of the last call", "`LastCallTime`"},
    {F::kCaller, 'H', C::kFlagsA, true, "^FH", "access flags A1 to A8: X set, - clear", "`AccessFlags`"},
    {F::kCaller, 'I', C::kFlagsB, true, "^FI", "access flags B1 to B8", "`AccessFlags`"},
    {F::kCaller, 'J', C::kFlagsC, true, "^FJ", "access flags C1 to C8", "`AccessFlags`"},
    {F::kCaller, 'K', C::kFlagsD, true, "^FK", "access flags D1 to D8", "`AccessFlags`"},
    {F::kCaller, 'L', C::kNetmailCredit, true, "^FL", "the netmail credit", "`NetmailCredit`"},
    {F::kCaller, 'M', C::kMessagesPosted, true, "^FM", "messages posted", "`MessagesPosted`"},
    {F::kCaller, 'N', C::kHighestRead, true, "^FN", "the highest message read", "`HighestRead`"},
    {F::kCaller, 'O', C::kSecurityLevel, true, "^FO", "the security level", "`SecurityLevel`"},
    {F::kCaller, 'P', C::kTimesCalled, true, "^FP", "the number of calls", "`TimesCalled`"},
    {F::kCaller, 'Q', C::kUploads, true, "^FQ", "uploads", "`UploadCount`"},
    {F::kCaller, 'R', C::kUploadKb, true, "^FR", "kilobytes uploaded", "`UploadKb`"},
    {F::kCaller, 'S', C::kDownloads, true, "^FS", "downloads", "`DownloadCount`"},
    {F::kCaller, 'T', C::kDownloadKb, true, "^FT", "kilobytes downloaded", "`DownloadKb`"},
    {F::kCaller, 'U', C::kMinutesUsed, true, "^FU", "minutes used (0 when negative)", "`MinutesUsed`"},
    {F::kCaller, 'V', C::kScreenLines, true, "^FV", "the screen length in lines", "`ScreenLines`"},
    {F::kCaller, 'W', C::kFirstName, true, "^FW", "the caller's first name (the name up to its first blank)", "`UserName`"},
    {F::kCaller, 'X', C::kAttr3, true, "^FX", "ON or OFF: ANSI", "bit 3 of `UserAttributes`"},
    {F::kCaller, 'Y', C::kAttr2, true, "^FY", "ON or OFF", "bit 2 of `UserAttributes`"},
    {F::kCaller, 'Z', C::kAttr1, true, "^FZ", "ON or OFF", "bit 1 of `UserAttributes`"},
    {F::kCaller, '0', C::kAttr6, true, "^F0", "ON or OFF", "bit 6 of `UserAttributes`"},
    {F::kCaller, '1', C::kAttr7, true, "^F1", "ON or OFF", "bit 7 of `UserAttributes`"},
    {F::kCaller, '2', C::kAttr2Bit0, true, "^F2", "ON or OFF", "bit 0 of `UserAttributes2`"},
    {F::kCaller, '3', C::kHandle, true, "^F3", "the caller's handle", "`UserHandle`"},
    {F::kCaller, '4', C::kFirstCallDate, true, "^F4", "the date of the first call", "`FirstCallDate`"},
    {F::kCaller, '5', C::kDateOfBirth, true, "^F5", "the date of birth", "`DateOfBirth`"},
    {F::kCaller, '6', C::kSubscriptionDate, true, "^F6", "the subscription date", "`SubscriptionDate`"},
    {F::kCaller, '8', C::kAttr2Bit1, true, "^F8", "ON or OFF: AVATAR", "bit 1 of `UserAttributes2`"},
    {F::kCaller, ';', C::kAttr2Bit2, true, "^F;", "ON or OFF", "bit 2 of `UserAttributes2`"},
    {F::kCaller, '(', C::kAttr2Bit7, true, "^F(", "ON or OFF", "bit 7 of `UserAttributes2`"},
    {F::kCaller, '<', C::kDateFormat, true, "^F<", "the caller's date format: DD-MM-YY, MM-DD-YY, YY-MM-DD or DD-Mmm-YY", "`DateFormatCode`; language texts 477 to 480"},
    {F::kCaller, '=', C::kForwarding, true, "^F=", "ON when the caller's mail is forwarded, else OFF", "`ForwardMailTo`"},
    {F::kCaller, '>', C::kForwardTo, true, "^F>", "whom the caller's mail is forwarded to, or Nobody", "`ForwardMailTo`; language text 489"},
    {F::kCaller, '?', C::kDownloadRatio, true, "^F?", "downloads per upload: downloads div (uploads + 1)", "`DownloadCount`, `UploadCount`"},
    {F::kCaller, '@', C::kDownloadKbRatio, true, "^F@", "kilobytes downloaded per kilobyte uploaded, the same way", "`DownloadKb`, `UploadKb`"},
    {F::kCaller, '[', C::kDownloadLimit, true, "^F[", "the download limit in kilobytes", "`DownloadLimitKb`"},
    {F::kCaller, '\\', C::kLanguageName, true, "^F\\", "the name of the caller's language", "LANGUAGE.RA"},
    {F::kCaller, ']', C::kComment, true, "^F]", "the comment about the caller", "`UserComment`"},
    {F::kCaller, '$', C::kAddress1, true, "^F$", "address line 1", "`AddressLine1`"},
    {F::kCaller, '%', C::kAddress2, true, "^F%", "address line 2", "`AddressLine2`"},
    {F::kCaller, '&', C::kAddress3, true, "^F&", "address line 3", "`AddressLine3`"},
    {F::kCaller, '\'', C::kSex, true, "^F'", "Unknown, Male or Female", "`UserSex`; language texts 651 to 653"},
    {F::kCaller, '!', C::kProtocol, true, "^F!", "the key of the caller's transfer protocol", "`ProtocolKey`"},
    {F::kCaller, '#', C::kFileGroupName, true, "^F#", "the name of the caller's file group (nothing without one)", "`CurrentFileGroup`; FGROUPS.RA"},
    {F::kCaller, ')', C::kMsgGroupName, true, "^F)", "the name of the caller's message group (nothing without one)", "`CurrentMsgGroup`; MGROUPS.RA"},
    {F::kCaller, '*', C::kFileGroup, true, "^F*", "the number of the caller's file group", "`CurrentFileGroup`"},
    {F::kCaller, '+', C::kMsgGroup, true, "^F+", "the number of the caller's message group", "`CurrentMsgGroup`"},

    {F::kSystem, '1', C::kMsgArea, true, "^K1", "the caller's message area", "`CurrentMsgArea`"},
    {F::kSystem, '2', C::kFileArea, true, "^K2", "the caller's file area", "`CurrentFileArea`"},
    {F::kSystem, 'A', C::kSystemCalls, true, "^KA", "the number of calls to the system", "`SystemCalls`"},
    {F::kSystem, 'B', C::kLastCaller, true, "^KB", "the last caller's name", "`LastCallerName`"},
    {F::kSystem, 'C', C::kTotalMsgs, true, "^KC", "the number of messages (0 without the file)", "MSGINFO.BBS"},
    {F::kSystem, 'D', C::kLowMsg, true, "^KD", "the lowest message number (0 without the file)", "MSGINFO.BBS"},
    {F::kSystem, 'E', C::kHighMsg, true, "^KE", "the highest message number (0 without the file)", "MSGINFO.BBS"},
    {F::kSystem, 'F', C::kPages, true, "^KF", "how often the caller paged the sysop this call", "`PagesThisCall`"},
    {F::kSystem, 'G', C::kWeekday, true, "^KG", "today's weekday", "the clock; language texts 251 to 257"},
    {F::kSystem, 'S', C::kWeekdayShort, true, "^KS", "today's weekday, three letters", "the clock; language texts 251 to 257"},
    {F::kSystem, 'H', C::kUserCount, true, "^KH", "the number of users (0 without the file)", "USERS.BBS"},
    {F::kSystem, 'I', C::kTime, true, "^KI", "the time, HH:MM", "the clock"},
    {F::kSystem, 'J', C::kDate, true, "^KJ", "today's date in the caller's date format", "the clock"},
    {F::kSystem, 'M', C::kSystemMinutesUsed, true, "^KM", "minutes used (0 when negative)", "`MinutesUsed`"},
    {F::kSystem, 'N', C::kZeroN, true, "^KN", "00", ""},
    {F::kSystem, 'O', C::kMinutesAllowed, true, "^KO", "minutes allowed", "`MinutesAllowed`"},
    {F::kSystem, 'P', C::kZeroP, true, "^KP", "00", ""},
    {F::kSystem, 'R', C::kBaudRate, true, "^KR", "the connection speed", "`BaudRate`"},
    {F::kSystem, 'V', C::kEventTime, true, "^KV", "the time of the next event", "`EventTime`"},
    {F::kSystem, 'W', C::kNode, true, "^KW", "the node number, two digits", "the node the BBS started the door on"},
    {F::kSystem, 'X', C::kHangUp, false, "^KX", "hangs up (not in a local call)", ""},
    {F::kSystem, '[', C::kColourHex, false, "^K[hh", "sets the colour to the attribute hh, in hexadecimal, for every caller", ""},
    {F::kSystem, '\\', C::kClearEolK, false, "^K\\", "clears to the end of the line", ""},
    {F::kSystem, ']', C::kLanguageText, false, "^K]nnn", "language text nnn: its colour applies, nothing else in it acts", "the caller's .RAL file, else the built-in English text"},
    {F::kSystem, '!', C::kShowFile, false, "^K!NAME", "shows the text file NAME, the name ended by a vertical bar (inside a displayed file with its paging)", "the text-file directories"},

    {F::kBackquote, 'A', C::kColour, false, "`An:", "sets the colour attribute n (ANSI and AVATAR callers)", ""},
    {F::kBackquote, 'B', C::kBackground, false, "`Bn:", "sets the background colour n", ""},
    {F::kBackquote, 'F', C::kForeground, false, "`Fn:", "sets the foreground colour n (above 15: blinking)", ""},
    {F::kBackquote, 'X', C::kColumn, false, "`Xn:", "moves the cursor to column n; +n or -n moves it right or left", ""},
    {F::kBackquote, 'Y', C::kRow, false, "`Yn:", "moves the cursor to row n; +n or -n moves it down or up", ""},
    {F::kBackquote, 'G', C::kGoto, false, "`Gx,y:", "moves the cursor to column x, row y; +n or -n is relative", ""},
    {F::kBackquote, 'D', C::kRepeat, false, "`Dc,n:", "writes the character with code c n times", ""},
    {F::kBackquote, 'S', C::kClearScreenB, false, "`S:", "clears the screen", ""},
    {F::kBackquote, 'E', C::kClearEol, false, "`E:", "clears to the end of the line", ""},
    {F::kBackquote, 'H', C::kHigh, false, "`H:", "high intensity", ""},
    {F::kBackquote, 'L', C::kLow, false, "`L:", "low intensity", ""},
    {F::kBackquote, 'C', C::kCentre, false, "`C:", "centres the line, when a write starts with it", ""},
};

constexpr char UpperAscii(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch; }

// Every code has exactly one row, and no family holds a key twice.
constexpr bool RowsAreWhole() {
  for (size_t c = 0; c < size_t(Code::kCount); ++c) {
    int n = 0;
    for (const Row& r : kRows) n += r.code == Code(c);
    if (n != 1) return false;
  }
  for (const Row& a : kRows)
    for (const Row& b : kRows)
      if (&a != &b && a.family == b.family && a.key == b.key) return false;
  return true;
}
static_assert(RowsAreWhole(), "every code one row, every key one code");

namespace detail {
// Row index + 1 for each byte of each family; 0: no code.
using Index = std::array<std::array<uint8_t, 256>, 4>;
constexpr Index MakeIndex() {
  static_assert(std::size(kRows) < 255);
  Index index{};
  for (size_t i = 0; i < std::size(kRows); ++i)
    index[size_t(kRows[i].family)][uint8_t(kRows[i].key)] = uint8_t(i + 1);
  return index;
}
inline constexpr Index kIndex = MakeIndex();

// The bytes that start a code: the control bytes and the backquote.
constexpr std::array<bool, 256> MakeStarts() {
  std::array<bool, 256> starts{};
  for (const Row& r : kRows)
    if (r.family == Family::kControl) starts[uint8_t(r.key)] = true;
  starts[uint8_t(kBackquote)] = true;
  return starts;
}
inline constexpr std::array<bool, 256> kStarts = MakeStarts();

// The characters a backquote code is made of after its backquote: the
// code letters in either case and the argument characters.
constexpr std::array<bool, 256> MakeBackquoteChars() {
  std::array<bool, 256> chars{};
  for (const Row& r : kRows)
    if (r.family == Family::kBackquote) {
      chars[uint8_t(r.key)] = true;
      chars[uint8_t(r.key - 'A' + 'a')] = true;
    }
  for (char c : kArgumentChars) chars[uint8_t(c)] = true;
  return chars;
}
inline constexpr std::array<bool, 256> kBackquoteChars = MakeBackquoteChars();
}  // namespace detail

// The row of a code: the control byte, or the character after ^F, ^K or a
// backquote (a letter in either case); nullptr when there is none.
constexpr const Row* Find(Family family, char key) {
  const uint8_t i = detail::kIndex[size_t(family)][uint8_t(UpperAscii(key))];
  return i == 0 ? nullptr : &kRows[i - 1];
}

// The key of a code's row.
constexpr char KeyOf(Code code) {
  for (const Row& r : kRows)
    if (r.code == code) return r.key;
  return 0;
}

// The byte starts a code (a control byte of the table or a backquote).
constexpr bool StartsCode(char ch) { return detail::kStarts[uint8_t(ch)]; }

// A character of a backquote code after its backquote: a code letter in
// either case or an argument character (the colon that ends it aside).
constexpr bool IsBackquoteCodeChar(char ch) { return detail::kBackquoteChars[uint8_t(ch)]; }
constexpr bool IsBackquoteLetter(char ch) { return Find(Family::kBackquote, ch) != nullptr; }
constexpr bool IsArgumentChar(char ch) { return kArgumentChars.find(ch) != std::string_view::npos; }

// ^F or ^K: the byte before a value code's character.
constexpr bool IsValueLead(char ch) { return ch == kCallerLead || ch == kSystemLead; }

static_assert(KeyOf(Code::kCallerPrefix) == kCallerLead && KeyOf(Code::kSystemPrefix) == kSystemLead);
static_assert(StartsCode(kCallerLead) && StartsCode(kSystemLead) && StartsCode(kBackquote));
static_assert(!StartsCode('A') && IsBackquoteCodeChar('x') && !IsBackquoteCodeChar(':'));

}  // namespace kf::textcodes
