// The questionnaire: the answer fields drawn over the sysop's screens
// kerfal-1.ans to kerfal-3.ans at the positions KERFAL.CFG gives.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/keys.h"

namespace kf {

// The character sets of the answers.
CharSet NameChars();
CharSet FreeTextChars();
CharSet PostcodeChars();
CharSet NumberChars();
CharSet YesNoChars();
CharSet NodeChars();

// One answer field: its KERFAL.CFG field number (1-17), fill cells, max
// length and allowed characters.
struct QuestionField {
  int cfgField;
  uint8_t fillCells;
  uint8_t maxLength;
  CharSet (*allowed)();
};
// Screen 1, index 1-10 as entries 0-9.
const QuestionField& Screen1Field(int index);
// Screens 2 and 3, index 1-6 as entries 0-5.
const QuestionField& SysopField(int index);

// Column and row of a KERFAL.CFG field (low 8 bits of the configured values).
uint8_t FieldColumnOf(int cfgField);
uint8_t FieldRowOf(int cfgField);

// The title written over screen 2.
extern const char kScreen2Title[];

void AskScreen1();
void AskSysopScreens();

}  // namespace kf
