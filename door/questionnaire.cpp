// The three questionnaire screens. Every wait is inside EditLine, so the
// call guards and the sysop's keys act there.
#include "door/questionnaire.h"

#include <array>

#include "display/display.h"
#include "door/answers.h"
#include "doorcfg/doorcfg.h"
#include "platform/files.h"
#include "runtime/channel.h"
#include "runtime/exitinfo.h"
#include "runtime/frame.h"
#include "runtime/terminal.h"
#include "runtime/text.h"

namespace kf {

const char kScreen2Title[] = "KERFAL new user registration";

namespace {

constexpr char kFill = '\xB0';

CharSet Codes(std::initializer_list<int> codes) {
  CharSet s;
  for (int c : codes) s.set(size_t(c));
  return s;
}

CharSet EndingCodes() { return Codes({1, 2, 13, 27}); }

const std::array<QuestionField, 10> kScreen1{{
    {1, 35, 35, NameChars},
    {2, 35, 30, FreeTextChars},
    {3, 7, 7, PostcodeChars},
    {4, 30, 30, NameChars},
    {5, 11, 11, NumberChars},
    {6, 8, 8, NumberChars},
    {7, 44, 44, FreeTextChars},
    {8, 44, 44, FreeTextChars},
    {9, 44, 44, FreeTextChars},
    {10, 0, 1, YesNoChars},
}};

const std::array<QuestionField, 6> kSysop{{
    {11, 0, 1, YesNoChars},
    {13, 35, 35, FreeTextChars},
    {14, 25, 25, FreeTextChars},
    {15, 11, 11, NumberChars},
    {16, 45, 45, NodeChars},
    {17, 0, 1, YesNoChars},
}};

std::string* Screen1Answer(int index) {
  CallerAnswers& a = Answers();
  std::string* answers[10] = {&a.Name,   &a.Address, &a.Postcode, &a.City,   &a.Phone,
                              &a.Birthday, &a.Extra1, &a.Extra2,   &a.Extra3, &a.Confirm};
  return answers[index - 1];
}

std::string* SysopAnswer(int index) {
  CallerAnswers& a = Answers();
  std::string* answers[6] = {&a.IsSysop,  &a.BbsName,     &a.OnlineHours,
                             &a.BbsPhone, &a.NodeAddress, &a.Confirm};
  return answers[index - 1];
}

std::string ScreenFile(const char* name) { return JoinPath(Frame().homeDir, name); }

void DrawFill(const QuestionField& f) {
  const int col = FieldColumnOf(f.cfgField);
  const uint8_t row = FieldRowOf(f.cfgField);
  for (int i = 0; i < f.fillCells; ++i) {
    MoveCursor(uint8_t(col + i), row);
    Write(std::string(1, kFill));
  }
}

void WriteAt(int cfgField, std::string_view text) {
  MoveCursor(FieldColumnOf(cfgField), FieldRowOf(cfgField));
  Write(text);
}

char Edit(const QuestionField& f, std::string* answer) {
  MoveCursor(FieldColumnOf(f.cfgField), FieldRowOf(f.cfgField));
  return EditLine(answer, f.maxLength, f.allowed(), EndingCodes(), kFill);
}

}  // namespace

CharSet NameChars() {
  return Codes({32, 33, 35, 38, 61, 63, 92, 94, 95}) | CharRange(40, 59) | CharRange(65, 90) |
         CharRange(97, 122);
}
CharSet FreeTextChars() { return NameChars() | Codes({36, 64}); }
CharSet PostcodeChars() { return Codes({32}) | CharRange(48, 57) | CharRange(65, 90) | CharRange(97, 122); }
CharSet NumberChars() { return Codes({32, 45}) | CharRange(48, 57); }
CharSet YesNoChars() { return Codes({74, 78, 89, 106, 110, 121}); }
CharSet NodeChars() { return Codes({32, 44, 92}) | CharRange(46, 59); }

const QuestionField& Screen1Field(int index) { return kScreen1.at(size_t(index - 1)); }
const QuestionField& SysopField(int index) { return kSysop.at(size_t(index - 1)); }

uint8_t FieldColumnOf(int cfgField) {
  return uint8_t(uint32_t(GetDoorConfig().FieldColumn.at(size_t(cfgField - 1))) & 0xFF);
}
uint8_t FieldRowOf(int cfgField) {
  return uint8_t(uint32_t(GetDoorConfig().FieldRow.at(size_t(cfgField - 1))) & 0xFF);
}

void AskScreen1() {
  CallerAnswers& a = Answers();
  a.Confirm.clear();
  DisplayFile(ScreenFile("kerfal-1.ans"), "", false);
  for (int i = 1; i <= 9; ++i) DrawFill(kScreen1[size_t(i - 1)]);
  if (!Door().KnownCaller) {
    const ExitInfoRecord& rec = ExitInfo();
    a.Name = Cut(rec.Get(ei::UserName), answerlen::Name);
    a.Address = Cut(Cut(rec.Get(ei::AddressLine1), 36), answerlen::Address);
    a.Postcode = Cut(rec.Get(ei::AddressLine2), 6);
    a.City = Cut(rec.Get(ei::UserCity), answerlen::City);
    a.Phone = Cut(rec.Get(ei::VoicePhoneNumber), answerlen::Phone);
    a.Birthday = Cut(rec.Get(ei::DateOfBirth), answerlen::Birthday);
  }
  for (int i = 1; i <= 9; ++i) WriteAt(kScreen1[size_t(i - 1)].cfgField, *Screen1Answer(i));
  SetForeground(7);
  int index = 1;
  for (;;) {
    if (index < 1) index = 10;
    if (index > 10) index = 1;
    const char code = Edit(kScreen1[size_t(index - 1)], Screen1Answer(index));
    if (code == 13 || code == 2) ++index;
    else if (code == 1) --index;
    if (IsYesText(a.Confirm)) return;
  }
}

void AskSysopScreens() {
  CallerAnswers& a = Answers();
  for (;;) {  // once per showing of kerfal-2.ans
    a.Confirm.clear();
    bool sysopShown = false;
    bool fillsDrawn = false;
    DisplayFile(ScreenFile("kerfal-2.ans"), "", false);
    SetForeground(7);
    MoveCursor(22, 14);
    Write(kScreen2Title);
    MoveCursor(54, 7);
    Write(std::string(15, ' '));
    int index = 1;
    int lastIndex = 1;
    bool again = false;
    // The ending code of the last edit. A pass that edits nothing (the
    // sysop answer emptied while the BBS fields are on screen) moves on by
    // it, so the index runs round to the sysop question instead of
    // standing still without a wait.
    char code = 0;
    while (!again) {
      if (index < 1) index = lastIndex;
      if (index > lastIndex) index = 1;
      if (index == 1) code = Edit(kSysop[0], &a.IsSysop);
      if (IsNoText(a.IsSysop)) {
        sysopShown = false;
        a.Confirm.assign(1, 'J');  // assign: GCC 12 warns falsely (-Wrestrict) on = "J" here
      }
      if (IsYesText(a.IsSysop) && !sysopShown) {
        a.BbsPhone = Cut(ExitInfo().Get(ei::DataPhoneNumber), answerlen::BbsPhone);
        DisplayFile(ScreenFile("kerfal-3.ans"), "", false);
        sysopShown = true;
        SetForeground(12);
      }
      if (IsYesText(a.IsSysop) && sysopShown) {
        lastIndex = 6;
        if (!fillsDrawn) {
          for (int i = 2; i <= 5; ++i) DrawFill(kSysop[size_t(i - 1)]);
          fillsDrawn = true;
        }
        for (int i = 2; i <= 5; ++i) WriteAt(kSysop[size_t(i - 1)].cfgField, *SysopAnswer(i));
        if (index >= 2 && index <= 6) code = Edit(kSysop[size_t(index - 1)], SysopAnswer(index));
      }
      if (code == 13 || code == 2) ++index;
      else if (code == 1) --index;
      if (IsYesText(a.Confirm)) return;
      if (IsNoText(a.Confirm)) {
        for (int i = 2; i <= 5; ++i) {
          const QuestionField& f = kSysop[size_t(i - 1)];
          WriteAt(f.cfgField, std::string(size_t(f.fillCells) + 1, ' '));
        }
        a.IsSysop.clear();
        a.Confirm.clear();
        again = true;  // kerfal-2.ans is shown anew; other answers stay
      }
    }
  }
}

}  // namespace kf
