// A screen for the local emulation's interpreters that writes down every
// call that changes something, one line each, as libvterm's tests print its
// callbacks, and passes it on to the screen it wraps (so that what the
// interpreters read back, the cursor and the attributes, is a real
// screen's). Text drawn by consecutive calls is one line. The interpreter
// tests compare these logs.
#pragma once

#include <string>
#include <string_view>

#include "runtime/emulation.h"

namespace kf::test {

// Bytes as a log shows them: printable ASCII as it is, \r \n \a \b \t and
// \" \\, every other byte as \xNN.
std::string LogQuoted(std::string_view bytes);

class RecordingScreen final : public EmulationScreen {
 public:
  explicit RecordingScreen(EmulationScreen& inner) : inner_(inner) {}

  // The lines written down so far, each ended by a line feed; taking them
  // starts a new log.
  std::string TakeLog();
  // A line of the test's own (what the interpreter handed back).
  void Note(std::string_view line);

  void WriteChar(uint8_t ch) override;
  void WriteText(std::string_view text) override;
  int CursorX() const override { return inner_.CursorX(); }
  int CursorY() const override { return inner_.CursorY(); }
  void GotoXY(int col, int row) override;
  void ClearWindow() override;
  void ClearEol() override;
  void InsertLines(int n) override;
  void DeleteLines(int n) override;
  void InsertCell() override;
  void DeleteCell(Cell last) override;
  int LastUsableRow() const override { return inner_.LastUsableRow(); }
  void ScrollArea(const Rect& area, bool up, int lines) override;
  void FillArea(const Rect& area, Cell cell) override;
  uint8_t Attr() const override { return inner_.Attr(); }
  void SetAttr(uint8_t attr) override;
  uint8_t CallerAttr() const override { return inner_.CallerAttr(); }
  void SetCallerAttr(uint8_t attr) override;
  bool InsertMode() const override { return inner_.InsertMode(); }
  void SetInsertMode(bool on) override;

 private:
  void Line(const std::string& line);
  void EndText();
  EmulationScreen& inner_;
  std::string log_;
  std::string text_;  // text drawn since the last other call
};

}  // namespace kf::test
