// The questionnaire's fields drawn over the screen files, for the door and
// for KFSETUP's preview.
#include "fields/fields.h"

#include <algorithm>
#include <string>

#include "platform/scancodes.h"
#include "runtime/channel.h"
#include "runtime/editline.h"
#include "runtime/terminal.h"

namespace kf {

namespace {

// The colours the fields are edited in: screens 1 and 2 in light grey,
// screen 3 in light red.
constexpr uint8_t kEditColour = 7;
constexpr uint8_t kSysopEditColour = 12;
// The blanks the door writes over screen 2, where it stands.
constexpr uint8_t kTitleCol = 22, kTitleRow = 14;
constexpr uint8_t kBlanksCol = 54, kBlanksRow = 7;
constexpr size_t kBlanks = 15;

CharSet EndingCodes() { return MakeCharSet(std::string{editend::kUp, editend::kDown, key::kEnter, key::kEsc}); }

// The cursor to a place as the door's cursor moves clip it (a column past
// 80 is 80, a row past 25 is 25). A program without a door start-up moves
// only the local cursor, which clips nothing by itself; column or row 0
// is no cell, and the local cursor stays where it is.
void MoveToPlace(uint8_t col, uint8_t row) { MoveCursor(std::min<uint8_t>(col, 80), std::min<uint8_t>(row, 25)); }

void MoveToField(const DoorConfig& cfg, const AnswerField& f) {
  const FieldPlace p = PlaceOf(cfg, f.field);
  MoveToPlace(p.col, p.row);
}

// The answers of a screen that stand on it before the caller edits them
// (all but its closing question).
template <class F>
void ForEachAnswer(int screen, F f) {
  for (const AnswerField& field : ScreenFields(screen))
    if (field.answer && !ClosesScreen(field)) f(field);
}

void DrawFill(const DoorConfig& cfg, const AnswerField& f) {
  const FieldPlace p = PlaceOf(cfg, f.field);
  const int col = p.col;
  // The cells up to column 80 lie one behind the other: after the first
  // move each fill character leaves the cursor on the next cell, so they go
  // out as one write. A field that runs past column 80 has its further
  // cells written one by one, each moved to column 80 as before.
  // (A column or row of 0 is not a cell: there every character is moved
  // to on its own, as the cursor cannot stand there.)
  const int run = col >= 1 && p.row >= 1 ? std::clamp(80 - col + 1, 0, int(f.fillCells)) : 0;
  if (run > 0) {
    MoveToPlace(p.col, p.row);
    Write(std::string(size_t(run), kFieldFill));
  }
  for (int i = run; i < f.fillCells; ++i) {
    MoveToPlace(uint8_t(col + i), p.row);
    Write(std::string(1, kFieldFill));
  }
}

// A text at a field's place: shown as it stands, never carried out as
// codes.
void WriteAt(const DoorConfig& cfg, const AnswerField& f, std::string_view text) {
  MoveToField(cfg, f);
  WriteLiteral(text);
}

// A field as the editor opens it, in the colour that is current.
void OpenField(const DoorConfig& cfg, const CallerAnswers& a, const AnswerField& f) {
  MoveToField(cfg, f);
  ShowFieldOpened(AnswerOf(a, f), f.maxLength, kFieldFill);
}

}  // namespace

const char* ScreenFileName(int screen) {
  static constexpr const char* kNames[] = {"kerfal-1.ans", "kerfal-2.ans", "kerfal-3.ans"};
  return kNames[std::clamp(screen, 1, 3) - 1];
}

FieldPlace PlaceOf(const DoorConfig& cfg, int field) {
  const size_t i = size_t(field - 1);
  return {uint8_t(uint32_t(cfg.FieldColumn.at(i)) & 0xFF), uint8_t(uint32_t(cfg.FieldRow.at(i)) & 0xFF)};
}

int FieldCells(const AnswerField& f) { return std::max<int>(f.fillCells, f.maxLength); }

bool ClosesScreen(const AnswerField& f) { return f.answer == &CallerAnswers::Confirm; }

const std::vector<const AnswerField*>& SysopScreenFields() {
  static const std::vector<const AnswerField*> fields = [] {
    std::vector<const AnswerField*> v;
    for (int screen : {2, 3})
      for (const AnswerField& f : ScreenFields(screen))
        if (f.answer) v.push_back(&f);
    return v;
  }();
  return fields;
}

CallerAnswers SampleAnswers() {
  CallerAnswers a;
  a.Name = "Jane Newcomer";
  a.Address = "Prinsengracht 263";
  a.Postcode = "1016GV";
  a.City = "Amsterdam";
  a.Phone = "020-5550199";
  a.Birthday = "05-21-71";
  a.BbsPhone = "020-5550123";
  return a;
}

void DrawScreen1(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show) {
  show(ScreenFileName(1));
  DrawFills(cfg, 1);
  WriteAnswers(cfg, a, 1);
  SetForeground(kEditColour);
}

void DrawScreen2(const ShowScreenFile& show) {
  show(ScreenFileName(2));
  SetForeground(kEditColour);
  MoveToPlace(kTitleCol, kTitleRow);
  Write(kScreen2Title);
  MoveToPlace(kBlanksCol, kBlanksRow);
  Write(std::string(kBlanks, ' '));
}

void ShowScreen3(const ShowScreenFile& show) {
  show(ScreenFileName(3));
  SetForeground(kSysopEditColour);
}

void DrawFills(const DoorConfig& cfg, int screen) {
  ForEachAnswer(screen, [&cfg](const AnswerField& f) { DrawFill(cfg, f); });
}

void WriteAnswers(const DoorConfig& cfg, const CallerAnswers& a, int screen) {
  ForEachAnswer(screen, [&](const AnswerField& f) { WriteAt(cfg, f, AnswerOf(a, f)); });
}

void BlankAnswers(const DoorConfig& cfg, int screen) {
  ForEachAnswer(screen,
                [&cfg](const AnswerField& f) { WriteAt(cfg, f, std::string(size_t(f.fillCells) + 1, ' ')); });
}

char EditField(const DoorConfig& cfg, CallerAnswers& a, const AnswerField& f) {
  MoveToField(cfg, f);
  return EditLine(&AnswerOf(a, f), f.maxLength, AllowedChars(f.chars), EndingCodes(), kFieldFill);
}

void DrawScreen1AsPassed(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show) {
  DrawScreen1(cfg, a, show);
  for (const AnswerField& f : ScreenFields(1)) OpenField(cfg, a, f);
}

void DrawSysopScreensAsPassed(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show) {
  const std::vector<const AnswerField*>& fields = SysopScreenFields();
  DrawScreen2(show);
  OpenField(cfg, a, *fields[0]);
  ShowScreen3(show);
  DrawFills(cfg, 3);
  // Each round of the door writes the BBS answers again before the field
  // it edits.
  for (size_t i = 1; i < fields.size(); ++i) {
    WriteAnswers(cfg, a, 3);
    OpenField(cfg, a, *fields[i]);
  }
}

}  // namespace kf
