// The local emulation of written text: the AVATAR and ANSI interpreters,
// which read the text the caller is sent and carry it out on a screen,
// and the screen they act on. They never write to the caller's line: the
// AVATAR interpreter returns what is to be sent, and the output channel
// (runtime/channel.cpp) sends it. The sysop's local screen is one screen
// of the interface (LocalEmulation); the tests record the calls of
// another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "runtime/modes.h"

namespace kf {

// A rectangle of the screen, corners included (columns 1-80, rows 1-25).
struct Rect {
  int left = 1, top = 1, right = 1, bottom = 1;
};

// What the interpreters act on: a PC text screen with its window, cursor
// and attribute, what the caller's terminal is known to have, and the
// AVATAR insert mode.
class EmulationScreen {
 public:
  virtual ~EmulationScreen() = default;

  // Text in the attribute, as the PC's screen writes it: 7 bell, 8 back,
  // 10 line feed, 13 return; anything else is drawn.
  virtual void WriteChar(uint8_t ch) = 0;
  virtual void WriteText(std::string_view text) = 0;

  // The cursor; a move outside the window is ignored.
  virtual int CursorX() const = 0;
  virtual int CursorY() const = 0;
  virtual void GotoXY(int col, int row) = 0;

  // Erasing in the attribute, within the window (the cursor goes to the
  // window's top left, or stays).
  virtual void ClearWindow() = 0;
  virtual void ClearEol() = 0;
  // Lines at the cursor row, within the window.
  virtual void InsertLines(int n) = 0;
  virtual void DeleteLines(int n) = 0;
  // Cells of the cursor row from the cursor (taken at the window's edge)
  // to column 80: one to the right, column 80 lost; or one to the left,
  // column 80 getting `last`.
  virtual void InsertCell() = 0;
  virtual void DeleteCell(Cell last) = 0;

  // The rows that text may use: 25, or 23 above a status page.
  virtual int LastUsableRow() const = 0;
  // An area scrolled up or down by lines (at least 1, at most its height),
  // blanks in the attribute coming in; cursor and window stay.
  virtual void ScrollArea(const Rect& area, bool up, int lines) = 0;
  // Every cell of an area (none when it is empty); the cursor stays.
  virtual void FillArea(const Rect& area, Cell cell) = 0;

  // The local attribute (LocalAttr) and the one the caller's terminal is
  // known to have (RemoteAttr).
  virtual uint8_t Attr() const = 0;
  virtual void SetAttr(uint8_t attr) = 0;
  virtual uint8_t CallerAttr() const = 0;
  virtual void SetCallerAttr(uint8_t attr) = 0;

  // AVATAR insert mode (AvatarInsert): drawn characters push the row right.
  virtual bool InsertMode() const = 0;
  virtual void SetInsertMode(bool on) = 0;
};

// The local screen and the terminal state, as the interpreters see them.
class LocalEmulationScreen final : public EmulationScreen {
 public:
  LocalEmulationScreen(LocalScreen& screen, TerminalState& terminal) : s_(screen), t_(terminal) {}

  void WriteChar(uint8_t ch) override { s_.WriteChar(ch); }
  void WriteText(std::string_view text) override { s_.WriteText(text.data(), text.size()); }
  int CursorX() const override { return s_.CursorX(); }
  int CursorY() const override { return s_.CursorY(); }
  void GotoXY(int col, int row) override { s_.GotoXY(col, row); }
  void ClearWindow() override { s_.ClearWindow(); }
  void ClearEol() override { s_.ClearEol(); }
  void InsertLines(int n) override;
  void DeleteLines(int n) override;
  void InsertCell() override;
  void DeleteCell(Cell last) override;
  int LastUsableRow() const override;
  void ScrollArea(const Rect& area, bool up, int lines) override;
  void FillArea(const Rect& area, Cell cell) override;
  uint8_t Attr() const override { return s_.attr; }
  void SetAttr(uint8_t attr) override { s_.attr = attr; }
  uint8_t CallerAttr() const override { return t_.remoteAttr; }
  void SetCallerAttr(uint8_t attr) override { t_.remoteAttr = attr; }
  bool InsertMode() const override { return t_.avatarInsert; }
  void SetInsertMode(bool on) override { t_.avatarInsert = on; }

 private:
  LocalScreen& s_;
  TerminalState& t_;
};

// The process's local screen (Screen(), Terminal()) for the interpreters.
EmulationScreen& LocalEmulation();

// What the AVATAR interpreter made of one byte of text.
struct AvatarStep {
  // Text for the text codes: the byte itself, or ^V and a byte that is no
  // command of ours; empty while a sequence is being collected.
  std::string passOn;
  // A sequence carried out on the screen, for the caller as it is (a form
  // feed with the attribute in front of it).
  std::string send;
  // The text of a pattern repeat (^V ^Y), to be written as plain text: the
  // caller gets it instead of the sequence.
  std::string pattern;
};

// AVATAR: ^L, ^Y x n and the ^V commands, collected over any number of
// bytes and writes (AvatarSequence).
class AvatarInterpreter {
 public:
  void Feed(EmulationScreen& screen, char ch, AvatarStep* step);
  // How many bytes at the front of text pass on unchanged, one by one:
  // none inside a sequence, else up to the first byte that starts one.
  size_t PlainRun(std::string_view text) const;
  // The bytes of the sequence collected so far.
  size_t Collected() const { return sequence_.size(); }

 private:
  // Carries out a complete sequence; false for the pattern repeat, which
  // is not sent as it is.
  bool Carry(EmulationScreen& s, const std::string& q, AvatarStep* step);
  std::string sequence_;
};

// ANSI: ESC [ parameters and a final character (and ESC 7, ESC 8), over
// any number of bytes and writes; every other byte is drawn.
class AnsiInterpreter {
 public:
  static constexpr int kMaxParams = 100;

  void Feed(EmulationScreen& screen, char ch);
  // The same for each byte of text, with runs outside sequences drawn in
  // one piece.
  void FeedText(EmulationScreen& screen, std::string_view text);
  bool InEscape() const { return escapeSeen_; }
  // Parameters seen in the sequence (101: past the last one kept).
  int ParamCount() const { return paramCount_; }

 private:
  void Final(EmulationScreen& s, uint8_t ch);
  void SelectGraphic(EmulationScreen& s);
  int CountParam() const { return paramCount_ == 0 ? 1 : params_[0]; }
  void EndEscape() { escapeSeen_ = inCsi_ = false; }

  bool escapeSeen_ = false;
  bool inCsi_ = false;  // ESC "[" seen
  uint8_t paramCount_ = 0;
  uint8_t params_[kMaxParams] = {};
  uint8_t savedX_ = 1, savedY_ = 1;
};

}  // namespace kf
