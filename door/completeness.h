// The notice about incomplete questionnaires, the completeness check and
// the refusal that hangs up.
#pragma once

namespace kf {

// The double-line frame from column 12 of row 4: inner width cells wide
// (53 for the notices, 50 for the thank-you screen) with rows rows inside.
// Clears the screen first and draws in colour 9.
void DrawBox(int width, int rows);

void ShowIncompleteNotice();
// True when something the door requires is missing.
bool QuestionnaireIncomplete();
// Returns when the caller may go on; ends the program with exit code 4
// after hanging up otherwise.
void CheckCompleteness();

}  // namespace kf
