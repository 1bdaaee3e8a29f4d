// The questionnaire's fields over the door's screen files, drawn as the
// door draws them: where KERFAL.CFG puts each field, its fill, the answer
// written in it, the door's own text over screen 2, and each screen's
// drawing steps in the door's order. The door's questionnaire draws
// through these, and KFSETUP's preview draws the same screens with them, so
// that what the sysop previews is what the caller gets.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "doorcfg/answers.h"
#include "doorcfg/doorcfg.h"

namespace kf {

// The fill of a field's empty cells (light shade).
constexpr char kFieldFill = '\xB0';
// The screen files (1-3) in the door's directory.
const char* ScreenFileName(int screen);
// The door's title line over screen 2.
constexpr char kScreen2Title[] = "KERFAL new user registration";

// Where KERFAL.CFG puts a field (1-17): its column and row, each the low 8
// bits of the number on its line.
struct FieldPlace {
  uint8_t col = 0, row = 0;
};
FieldPlace PlaceOf(const DoorConfig& cfg, int field);
// The cells a field takes on its row from its place: its fill cells or its
// length, whichever is more (the address: 35 fill cells, 30 characters).
int FieldCells(const AnswerField& f);
// The question that closes a screen.
bool ClosesScreen(const AnswerField& f);
// The fields asked on kerfal-2.ans and kerfal-3.ans, in the caller's
// order: the sysop question, the BBS fields, the closing question.
const std::vector<const AnswerField*>& SysopScreenFields();

// Answers for showing the screens without a caller: a value in each field
// that a new caller finds filled in from the call record (the name, the
// address, postcode, city, telephone, birthday, the BBS telephone); the
// others empty.
CallerAnswers SampleAnswers();

// Shows a screen file by its name (the door: its text display).
using ShowScreenFile = std::function<void(const char* name)>;

// The steps of the door's drawing, in its order.
// Screen 1: the file, the fills of its answers, the answers in them, then
// the colour its fields are edited in.
void DrawScreen1(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show);
// Screen 2: the file, the door's title, blanks over a place of the file,
// the colour the sysop question is edited in.
void DrawScreen2(const ShowScreenFile& show);
// Screen 3, below screen 2: the file, the colour of its fields.
void ShowScreen3(const ShowScreenFile& show);
// The fills of the answers of a screen (all but its closing question), in
// the colour that is current.
void DrawFills(const DoorConfig& cfg, int screen);
// The answers of a screen (all but its closing question) at their places,
// as they stand: never carried out as codes.
void WriteAnswers(const DoorConfig& cfg, const CallerAnswers& a, int screen);
// Blanks over the answers of a screen, one cell wider than each fill.
void BlankAnswers(const DoorConfig& cfg, int screen);
// A field edited at its place; the code that ended the edit.
char EditField(const DoorConfig& cfg, CallerAnswers& a, const AnswerField& f);

// What the door has drawn by the time a caller who has gone once through
// every field with Enter stands in the closing question: screen 1; or
// screens 2 and 3 for a caller whose sysop answer (a.IsSysop) is a yes.
// Each field is drawn as the editor opened it, without a wait.
void DrawScreen1AsPassed(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show);
void DrawSysopScreensAsPassed(const DoorConfig& cfg, const CallerAnswers& a, const ShowScreenFile& show);

}  // namespace kf
