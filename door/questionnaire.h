// The questionnaire: the answer fields drawn over the sysop's screens
// kerfal-1.ans to kerfal-3.ans at the positions KERFAL.CFG gives.
#pragma once

namespace kf {

// The defaults of a new caller's answers on screen (1-3) from the call
// record.
void TakeCallRecordDefaults(int screen);
void AskScreen1();
void AskSysopScreens();

}  // namespace kf
