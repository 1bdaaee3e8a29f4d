/*
 * Turns the calls on a wrapped screen into a text log that tests can compare. Characters drawn by
 * consecutive calls gather in text_; the other overrides here go through Line, which first closes
 * that run, so the log keeps the order of the calls. Each override logs first and then hands the
 * same arguments to inner_.
 */
#include "tests/support/recording_screen.h"

#include <cstdio>

namespace kf::test {

namespace {

std::string Hex(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

std::string At(int col, int row) { return std::to_string(col) + "," + std::to_string(row); }

std::string Area(const Rect& a) { return At(a.left, a.top) + "-" + At(a.right, a.bottom); }

}  // namespace

std::string LogQuoted(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const uint8_t b = uint8_t(c);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Hex gives two digits every time, so byte 1B followed by a drawn 1 reads \x1B1; DEL,
        // 0x7F, falls outside the range and becomes \x7F.
        if (b >= 0x20 && b < 0x7F)
          out += c;
        else
          out += "\\x" + Hex(b);
    }
  }
  return out + "\"";
}

std::string RecordingScreen::TakeLog() {
  // Text still pending belongs to this log; without this call it would turn up in the next one.
  EndText();
  std::string log = std::move(log_);
  // A moved-from string may hold anything, so it is emptied explicitly.
  log_.clear();
  return log;
}

void RecordingScreen::Note(std::string_view line) { Line(std::string(line)); }

void RecordingScreen::EndText() {
  // Nothing is written for an empty run, so Line can call this before each entry.
  if (text_.empty()) return;
  log_ += "text " + LogQuoted(text_) + "\n";
  text_.clear();
}

void RecordingScreen::Line(const std::string& line) {
  EndText();
  log_ += line + "\n";
}

void RecordingScreen::WriteChar(uint8_t ch) {
  text_.push_back(char(ch));
  inner_.WriteChar(ch);
}

void RecordingScreen::WriteText(std::string_view text) {
  text_ += text;
  inner_.WriteText(text);
}

void RecordingScreen::GotoXY(int col, int row) {
  Line("goto " + At(col, row));
  inner_.GotoXY(col, row);
}

void RecordingScreen::ClearWindow() {
  Line("clear-window");
  inner_.ClearWindow();
}

void RecordingScreen::ClearEol() {
  Line("clear-eol");
  inner_.ClearEol();
}

void RecordingScreen::InsertLines(int n) {
  Line("insert-lines " + std::to_string(n));
  inner_.InsertLines(n);
}

void RecordingScreen::DeleteLines(int n) {
  Line("delete-lines " + std::to_string(n));
  inner_.DeleteLines(n);
}

void RecordingScreen::InsertCell() {
  Line("insert-cell");
  inner_.InsertCell();
}

void RecordingScreen::DeleteCell(Cell last) {
  // The character is quoted as drawn text is: a blank with attribute 7 gives delete-cell " " 07.
  Line("delete-cell " + LogQuoted(std::string(1, char(last.ch))) + " " + Hex(last.attr));
  inner_.DeleteCell(last);
}

void RecordingScreen::ScrollArea(const Rect& area, bool up, int lines) {
  // Two lines up over columns 1 to 80 of rows 1 to 24 read scroll up 2 1,1-80,24.
  Line(std::string("scroll ") + (up ? "up " : "down ") + std::to_string(lines) + " " + Area(area));
  inner_.ScrollArea(area, up, lines);
}

void RecordingScreen::FillArea(const Rect& area, Cell cell) {
  Line("fill " + Area(area) + " " + LogQuoted(std::string(1, char(cell.ch))) + " " + Hex(cell.attr));
  inner_.FillArea(area, cell);
}

void RecordingScreen::SetAttr(uint8_t attr) {
  Line("attr " + Hex(attr));
  inner_.SetAttr(attr);
}

void RecordingScreen::SetCallerAttr(uint8_t attr) {
  Line("caller-attr " + Hex(attr));
  inner_.SetCallerAttr(attr);
}

void RecordingScreen::SetInsertMode(bool on) {
  Line(std::string("insert-mode ") + (on ? "on" : "off"));
  inner_.SetInsertMode(on);
}

}  // namespace kf::test
