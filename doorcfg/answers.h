// The questionnaire's answers and their one table: for each of the 17
// fields whose place KERFAL.CFG gives, the answer it edits and everything
// the programs know about it. The questionnaire edits the fields from it,
// the answer log stores and labels the answers by it, the completeness
// check asks it what is required, and KFSETUP names the field positions
// with it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/exitinfo.h"

namespace kf {

// The caller's answers, shared by the door's steps.
struct CallerAnswers {
  std::string Name;
  std::string Address;
  std::string Postcode;
  std::string City;
  std::string Phone;
  std::string Birthday;     // MM-DD-YY
  std::string Extra1, Extra2, Extra3;
  std::string Confirm;      // J/N/Y closing a screen
  std::string IsSysop;      // J, N or Y
  std::string BbsName;
  std::string OnlineHours;
  std::string BbsPhone;
  std::string NodeAddress;
  // The login password typed again; held only during the check and wiped
  // right after it (PasswordTyped tells the completeness check whether
  // anything was typed). It is no questionnaire field and stored nowhere.
  std::string Password;
};

// The characters a field takes.
enum class AnswerChars : uint8_t {
  Names,        // blank ! # & ( ) * + , - . / 0-9 : ; = ? A-Z ^ _ a-z and the backslash
  FreeText,     // the names and $ @
  Postcode,     // blank, digits, letters
  Numbers,      // blank, minus, digits
  YesNo,        // J N Y j n y
  NodeNumbers,  // blank , . / 0-9 : ; and the backslash
};
std::bitset<256> AllowedChars(AnswerChars chars);

// When an empty answer makes the questionnaire incomplete (for a sysop
// who refuses incomplete questionnaires).
enum class Required : uint8_t {
  Never,
  Always,
  WhenSysop,  // when the caller runs a BBS (a yes to the sysop question)
};

// One field of the questionnaire and its answer.
struct AnswerField {
  int field;               // KERFAL.CFG field position: column on line 27 + field, row on line 44 + field
  const char* setupLabel;  // what KFSETUP's form of positions calls it
  int screen;              // kerfal-<screen>.ans
  // The answer it edits; nullptr for a place that only KFSETUP edits.
  std::string CallerAnswers::*answer;
  uint8_t size;            // the answer's room (a PStr[size])
  uint8_t maxLength;       // the most the caller types into it
  uint8_t fillCells;       // fill cells drawn for it; 0: none
  AnswerChars chars;
  Required required;
  int datField;            // its field of a KERFAL.DAT record (0-14); -1: not stored
  bool readBack;           // loaded back from KERFAL.DAT as a known caller's default
  // Its USERS.LST line: the label by language, or the extra question of
  // KERFAL.CFG (1-3) that stands there instead; no label and no question:
  // no line.
  const char* dutchLabel;
  const char* englishLabel;
  int question;
  // A new caller's default from the call record, cut to fromCut characters
  // (0: to the answer's room).
  std::optional<PStrField<ExitInfoLayout>> fromCallRecord;
  uint8_t fromCut;
};

// clang-format off
inline constexpr AnswerField kAnswerFields[] = {
//  field label         screen answer                        size max fill chars                   required            dat  back   Dutch label               English label              q  call record          cut
    {1,  "Naam",        1, &CallerAnswers::Name,        50, 35, 35, AnswerChars::Names,       Required::Always,    0,  true,  "Naam",                  "Name",                    0, ei::UserName,         0},
    {2,  "Adres",       1, &CallerAnswers::Address,     30, 30, 35, AnswerChars::FreeText,    Required::Always,    1,  true,  "Adres",                 "Adress",                  0, ei::AddressLine1,     0},
    {3,  "Postcode",    1, &CallerAnswers::Postcode,     7,  7,  7, AnswerChars::Postcode,    Required::Always,    2,  true,  "Postcode",              "Zipcode",                 0, ei::AddressLine2,     6},
    {4,  "Woonplaats",  1, &CallerAnswers::City,        50, 30, 30, AnswerChars::Names,       Required::Always,    3,  true,  "Woonplaats",            "City",                    0, ei::UserCity,         0},
    {5,  "Voice Tel.",  1, &CallerAnswers::Phone,       11, 11, 11, AnswerChars::Numbers,     Required::Always,    4,  true,  "Telefoonnummer",        "Telephone number",        0, ei::VoicePhoneNumber, 0},
    {6,  "Geb. datum",  1, &CallerAnswers::Birthday,     8,  8,  8, AnswerChars::Numbers,     Required::Always,    6,  true,  "Geb. datum  (MM-DD-YY)", "Birthday    (MM-DD-YY)", 0, ei::DateOfBirth,      0},
    {7,  "Extra vr 1",  1, &CallerAnswers::Extra1,      45, 44, 44, AnswerChars::FreeText,    Required::Never,     8,  true,  nullptr,                 nullptr,                   1, std::nullopt,         0},
    {8,  "Extra vr 2",  1, &CallerAnswers::Extra2,      45, 44, 44, AnswerChars::FreeText,    Required::Never,     9,  true,  nullptr,                 nullptr,                   2, std::nullopt,         0},
    {9,  "Extra vr 3",  1, &CallerAnswers::Extra3,      45, 44, 44, AnswerChars::FreeText,    Required::Never,    10,  true,  nullptr,                 nullptr,                   3, std::nullopt,         0},
    {10, "(OK J/N)",    1, &CallerAnswers::Confirm,      1,  1,  0, AnswerChars::YesNo,       Required::Never,    -1,  false, nullptr,                 nullptr,                   0, std::nullopt,         0},
    {11, "SySOp (J/N)", 2, &CallerAnswers::IsSysop,      1,  1,  0, AnswerChars::YesNo,       Required::Never,    11,  false, "Bent u een SysOp",      "Are you a SysOp",         0, std::nullopt,         0},
    {12, "(OK J/N)",    2, nullptr,                      0,  0,  0, AnswerChars::YesNo,       Required::Never,    -1,  false, nullptr,                 nullptr,                   0, std::nullopt,         0},
    {13, "BBSname",     3, &CallerAnswers::BbsName,     35, 35, 35, AnswerChars::FreeText,    Required::WhenSysop, 12, true,  "BBS naam",              "BBS name",                0, std::nullopt,         0},
    {14, "Online",      3, &CallerAnswers::OnlineHours, 25, 25, 25, AnswerChars::FreeText,    Required::WhenSysop, 14, true,  "Online tijden",         "Online Hrs",              0, std::nullopt,         0},
    {15, "Telefoon",    3, &CallerAnswers::BbsPhone,    11, 11, 11, AnswerChars::Numbers,     Required::WhenSysop,  5, true,  "BBS telefoonnummer",    "Number of BBS",           0, ei::DataPhoneNumber,  0},
    {16, "Node",        3, &CallerAnswers::NodeAddress, 45, 45, 45, AnswerChars::NodeNumbers, Required::Never,    13,  true,  "Nodenummers",           "Node/point",              0, std::nullopt,         0},
    {17, "(OK J/N)",    3, &CallerAnswers::Confirm,      1,  1,  0, AnswerChars::YesNo,       Required::Never,    -1,  false, nullptr,                 nullptr,                   0, std::nullopt,         0},
};
// clang-format on

constexpr int kQuestionFields = int(std::size(kAnswerFields));
// A USERS.LST label is padded with blanks to this width; an extra question
// to at least this width.
constexpr size_t kUserListLabelWidth = 23;

// What the table promises, checked when it is built.
namespace answers_detail {
consteval bool Checked() {
  std::array<int, 15> stored{};  // answers per KERFAL.DAT field
  for (size_t i = 0; i < std::size(kAnswerFields); ++i) {
    const AnswerField& f = kAnswerFields[i];
    if (f.field != int(i) + 1) return false;                      // numbered 1 to 17 in order
    if (f.screen < 1 || f.screen > 3) return false;
    if (i > 0 && f.screen < kAnswerFields[i - 1].screen) return false;
    if (!f.answer) {
      if (f.datField >= 0 || f.dutchLabel || f.question || f.required != Required::Never) return false;
      continue;
    }
    if (f.maxLength > f.size || f.maxLength == 0) return false;  // typed text fits its answer
    if (f.datField >= 15) return false;
    if (f.datField >= 0 && ++stored[size_t(f.datField)] > 1) return false;  // one answer a field
    if (f.readBack && f.datField < 0) return false;
    if ((f.dutchLabel == nullptr) != (f.englishLabel == nullptr)) return false;
    if (f.dutchLabel && f.question) return false;
    if ((f.dutchLabel || f.question) && f.datField < 0) return false;  // listed answers are stored
    if (f.fromCut > f.size) return false;
    // The same answer at two places (the closing question) is the same in both.
    for (size_t j = 0; j < i; ++j)
      if (kAnswerFields[j].answer == f.answer &&
          (kAnswerFields[j].size != f.size || kAnswerFields[j].datField != f.datField))
        return false;
  }
  return true;
}
static_assert(Checked(), "a row of kAnswerFields breaks a rule of the table");

consteval size_t SizeOf(std::string CallerAnswers::*answer) {
  for (const AnswerField& f : kAnswerFields)
    if (f.answer == answer) return f.size;
  throw "not an answer of the questionnaire";
}
}  // namespace answers_detail

// The answers' room, from the table (the password is no questionnaire
// field).
namespace answerlen {
constexpr size_t Name = answers_detail::SizeOf(&CallerAnswers::Name);
constexpr size_t Address = answers_detail::SizeOf(&CallerAnswers::Address);
constexpr size_t Postcode = answers_detail::SizeOf(&CallerAnswers::Postcode);
constexpr size_t City = answers_detail::SizeOf(&CallerAnswers::City);
constexpr size_t Phone = answers_detail::SizeOf(&CallerAnswers::Phone);
constexpr size_t Birthday = answers_detail::SizeOf(&CallerAnswers::Birthday);
constexpr size_t Extra = answers_detail::SizeOf(&CallerAnswers::Extra1);
constexpr size_t Confirm = answers_detail::SizeOf(&CallerAnswers::Confirm);
constexpr size_t IsSysop = answers_detail::SizeOf(&CallerAnswers::IsSysop);
constexpr size_t BbsName = answers_detail::SizeOf(&CallerAnswers::BbsName);
constexpr size_t OnlineHours = answers_detail::SizeOf(&CallerAnswers::OnlineHours);
constexpr size_t BbsPhone = answers_detail::SizeOf(&CallerAnswers::BbsPhone);
constexpr size_t NodeAddress = answers_detail::SizeOf(&CallerAnswers::NodeAddress);
constexpr size_t Password = 15;
}  // namespace answerlen

// The row of KERFAL.CFG field position field (1-17).
constexpr const AnswerField& AnswerFieldAt(int field) { return kAnswerFields[size_t(field - 1)]; }
// The fields of one screen, in order (the place only KFSETUP edits too).
std::span<const AnswerField> ScreenFields(int screen);
// The answer's text in a's answers.
inline std::string& AnswerOf(CallerAnswers& a, const AnswerField& f) { return a.*f.answer; }
inline const std::string& AnswerOf(const CallerAnswers& a, const AnswerField& f) { return a.*f.answer; }
// The label of its USERS.LST line by language (1 Dutch, 2 English), padded
// to 23; "" for another language.
std::string UserListLabel(const AnswerField& f, int32_t language);

}  // namespace kf
