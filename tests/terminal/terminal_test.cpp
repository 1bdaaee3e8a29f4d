// The terminal operations: the bytes the caller receives for each mode and
// what the local screen does.
#include <filesystem>
#include <fstream>

#include "display/nodemessage.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/caller_fixture.h"

namespace kf::test {
namespace {

using Terminal_ = DoorTest;

// Supplies the leading part of the generated test names, so it returns bare words: gtest accepts
// only letters, digits and underscores there.
std::string ModeName(Mode m) { return m == Mode::Ansi ? "Ansi" : m == Mode::Avatar ? "Avatar" : "Plain"; }

// An attribute holds the foreground in bits 0 to 3, the background in bits 4 to 6 and blink in bit
// 7. The caller starts out showing from; sent is what must reach it when the local attribute
// becomes to.
struct ColourCase {
  Mode mode;
  uint8_t from, to;
  std::string sent;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << int(c.from) << " to " << int(c.to); }

class SyncColourTest : public DoorTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(SyncColourTest, SendsOnlyWhatChanged) {
  const ColourCase& c = GetParam();
  SetMode(c.mode);
  SetLocalAttr(c.from);
  // Both sides start equal, so the later SetLocalAttr makes the only difference SyncColour has to
  // send.
  Terminal().remoteAttr = c.from;
  SetLocalAttr(c.to);
  SyncColour();
  EXPECT_EQ(Sent(), c.sent);
  // Plain mode sends no colour, so the record of what the caller shows must stay at from even
  // though the local attribute has moved on.
  EXPECT_EQ(Terminal().remoteAttr, c.mode == Mode::Plain ? c.from : c.to);
  EXPECT_EQ(LocalAttr(), c.to);
}

// ANSI rows that only add something or change a colour send just that part, but dropping blink,
// high intensity or a background goes through a reset, after which whatever differs from 7 is sent
// again. 0x9C to 0x14 loses blink and intensity: 0 resets, 31 sets red, and 44 repeats the blue
// background the reset wiped out. In Avatar the colour command clears blink by itself, so 0x87 to
// 0x07 needs only that, while 0x9E takes the colour 0x1E and then the blink command.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncColourTest,
    ::testing::Values(
        ColourCase{Mode::Ansi, 7, 14, "\x1b[1;33m"},
        ColourCase{Mode::Ansi, 14, 7, "\x1b[0m"},
        ColourCase{Mode::Ansi, 7, 135, "\x1b[5m"},
        ColourCase{Mode::Ansi, 15, 3, "\x1b[0;36m"},
        ColourCase{Mode::Ansi, 7, 0x1F, "\x1b[1;44m"},
        ColourCase{Mode::Ansi, 0x8E, 0x0E, "\x1b[0;1;33m"},
        ColourCase{Mode::Ansi, 0x0E, 0x8E, "\x1b[5m"},
        ColourCase{Mode::Ansi, 0x17, 0x47, "\x1b[41m"},
        ColourCase{Mode::Ansi, 0x9C, 0x14, "\x1b[0;31;44m"},
        ColourCase{Mode::Ansi, 0x7F, 0x07, "\x1b[0m"},
        ColourCase{Mode::Ansi, 7, 7, ""},
        ColourCase{Mode::Avatar, 7, 14, "\x16\x01\x0e"},
        ColourCase{Mode::Avatar, 7, 135, "\x16\x02"},
        ColourCase{Mode::Avatar, 7, 0x9E, std::string("\x16\x01\x1e\x16\x02")},
        ColourCase{Mode::Avatar, 0x87, 0x07, std::string("\x16\x01\x07")},
        ColourCase{Mode::Avatar, 14, 14, ""},
        ColourCase{Mode::Plain, 7, 14, ""}),
    [](const ::testing::TestParamInfo<ColourCase>& i) {
      // gtest refuses duplicate names within a suite, so no two rows may share mode, from and to.
      return ModeName(i.param.mode) + "_" + std::to_string(i.param.from) + "_to_" + std::to_string(i.param.to);
    });

TEST_F(Terminal_, AvatarAndAnsiFlagsBothSetMeanAvatar) {
  Terminal().ansiMode = true;
  Terminal().avatarMode = true;
  Terminal().avatarInsert = true;
  SetForeground(14);
  EXPECT_EQ(Sent(), "\x16\x01\x0e");
  EXPECT_FALSE(Terminal().avatarInsert);
}

// The operations act on global state, so op can be a plain function pointer made from a lambda
// without captures.
struct AttrCase {
  const char* name;
  uint8_t before;
  void (*op)();
  uint8_t after;
};

TEST_F(Terminal_, ColourOperationsChangeLocalAttr) {
  // Foreground 18 is colour 2 plus 16 for blink: over 0x10 the background stays and the result is
  // 0x10 + 0x80 + 2 = 0x92. Background 12 is cut to three bits, 12 & 7 = 4, which turns 0x07 into
  // 0x47.
  const AttrCase cases[] = {
      {"foreground keeps background", 0x17, [] { SetForeground(14); }, 0x1E},
      {"foreground clears blink", 0x87, [] { SetForeground(4); }, 0x04},
      {"foreground above 15 blinks", 0x10, [] { SetForeground(16 + 2); }, 0x92},
      {"background keeps foreground and blink", 0x8E, [] { SetBackground(4); }, 0xCE},
      {"background only three bits", 0x07, [] { SetBackground(12); }, 0x47},
      {"low intensity", 0x1F, [] { LowIntensity(); }, 0x17},
      {"high intensity", 0x17, [] { HighIntensity(); }, 0x1F},
  };
  for (const AttrCase& c : cases) {
    SetLocalAttr(c.before);
    Terminal().remoteAttr = c.before;
    c.op();
    EXPECT_EQ(LocalAttr(), c.after) << c.name;
    // The operations bring the caller up to date themselves; no SyncColour call is needed after
    // them.
    EXPECT_EQ(Terminal().remoteAttr, c.after) << c.name;
  }
}

TEST_F(Terminal_, ColourOperationsBeforeTheStartSendNothing) {
  Frame().doorStarted = false;
  SetLocalAttr(7);
  SetForeground(14);
  EXPECT_EQ(LocalAttr(), 14);
  // The caller was told nothing, so remoteAttr must not follow the local 14; otherwise a later
  // SyncColour would see no difference left to send.
  EXPECT_EQ(Terminal().remoteAttr, 7);
  EXPECT_EQ(Sent(), "");
}

// endX and endY are where the local cursor lands, which is not the target when that lies off the
// screen or, in plain mode, higher up.
struct MoveCase {
  Mode mode;
  int fromX, fromY, toX, toY;
  std::string sent;
  int endX, endY;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.fromX << "," << c.fromY << " to " << c.toX << "," << c.toY;
}

class MoveCursorTest : public DoorTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveCursorTest, ShortestSequence) {
  const MoveCase& c = GetParam();
  SetMode(c.mode);
  Home(c.fromX, c.fromY);
  MoveCursor(uint8_t(c.toX), uint8_t(c.toY));
  // Sent() hands over the bytes collected so far and empties the collection, so this compares the
  // bytes of the move alone.
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(Screen().CursorX(), c.endX);
  EXPECT_EQ(Screen().CursorY(), c.endY);
}

// ANSI picks the shorter of a relative and an absolute move, and leaves out a row or column of 1:
// from 3,3 to 5,1 gives ESC [;5H. Along a row, ESC [10C at five bytes beats ESC [5;20H at seven.
// Avatar has two-byte single steps and otherwise an absolute move with the row before the column,
// so 12,7 goes out as 07 0C. Plain mode has only line ends, spaces and backspaces: 5,3 to 10,5 is
// two line ends, which land in column 1, then nine spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveCursorTest,
    ::testing::Values(
        MoveCase{Mode::Ansi, 10, 5, 10, 6, "\x1b[1B", 10, 6},
        MoveCase{Mode::Ansi, 10, 6, 10, 5, "\x1b[1A", 10, 5},
        MoveCase{Mode::Ansi, 40, 12, 1, 1, "\x1b[H", 1, 1},
        MoveCase{Mode::Ansi, 3, 3, 5, 1, "\x1b[;5H", 5, 1},
        MoveCase{Mode::Ansi, 4, 4, 1, 7, "\x1b[7H", 1, 7},
        MoveCase{Mode::Ansi, 1, 5, 1, 9, "\x1b[9H", 1, 9},  // ties with ESC [4B: the earlier wins
        MoveCase{Mode::Ansi, 10, 5, 20, 5, "\x1b[10C", 20, 5},
        MoveCase{Mode::Ansi, 10, 5, 7, 5, "\x1b[3D", 7, 5},
        MoveCase{Mode::Ansi, 10, 12, 10, 2, "\x1b[10A", 10, 2},
        MoveCase{Mode::Ansi, 2, 2, 70, 20, "\x1b[20;70H", 70, 20},
        MoveCase{Mode::Ansi, 5, 5, 5, 5, "", 5, 5},
        MoveCase{Mode::Ansi, 1, 1, 95, 30, "\x1b[25;80H", 80, 25},
        MoveCase{Mode::Avatar, 10, 5, 10, 6, "\x16\x04", 10, 6},
        MoveCase{Mode::Avatar, 10, 5, 10, 4, "\x16\x03", 10, 4},
        MoveCase{Mode::Avatar, 10, 5, 11, 5, "\x16\x06", 11, 5},
        MoveCase{Mode::Avatar, 10, 5, 9, 5, "\x16\x05", 9, 5},
        MoveCase{Mode::Avatar, 10, 5, 1, 1, std::string("\x16\x08\x01\x01", 4), 1, 1},
        MoveCase{Mode::Avatar, 10, 5, 12, 7, "\x16\x08\x07\x0c", 12, 7},
        MoveCase{Mode::Plain, 5, 3, 10, 5, "\r\n\r\n         ", 10, 5},
        MoveCase{Mode::Plain, 5, 3, 2, 1, "\b\b\b", 2, 3},   // never up
        MoveCase{Mode::Plain, 5, 3, 0, 3, "\b\b\b\b", 1, 3},  // column 0: back to the edge, no further
        MoveCase{Mode::Plain, 5, 3, 9, 3, "    ", 9, 3}),
    [](const ::testing::TestParamInfo<MoveCase>& i) {
      const MoveCase& c = i.param;
      return ModeName(c.mode) + "_" + std::to_string(c.fromX) + "_" + std::to_string(c.fromY) + "_to_" +
             std::to_string(c.toX) + "_" + std::to_string(c.toY);
    });

TEST_F(Terminal_, StatusPageKeepsMovesAboveIt) {
  ShowStatusPage();
  Home(1, 1);
  MoveCursor(1, 24);
  // Row 24 belongs to the status page, so the move is clipped to row 23 before the sequence is
  // built, and column 1 is left out.
  EXPECT_EQ(Sent(), "\x1b[23H");
  EXPECT_EQ(Screen().CursorY(), 23);
  EXPECT_EQ(LastUsableRow(), 23);
  // LastUsableRow goes by this setting: nothing else changes before rows 24 and 25 count as usable
  // again.
  ExitInfo().Set(ei::StatusLineMode, 10);
  EXPECT_EQ(LastUsableRow(), 25);
}

TEST_F(Terminal_, AvatarMoveEndsInsertMode) {
  SetMode(Mode::Avatar);
  Terminal().avatarInsert = true;
  MoveCursor(3, 3);
  EXPECT_FALSE(Terminal().avatarInsert);
}

TEST_F(Terminal_, MoveBeforeTheStartIsLocal) {
  Frame().doorStarted = false;
  MoveCursor(30, 24);
  EXPECT_EQ(Screen().CursorX(), 30);
  EXPECT_EQ(Screen().CursorY(), 24);
  EXPECT_EQ(Sent(), "");
}

TEST_F(Terminal_, ClearScreenAnsi) {
  Write("junk");
  // Drops the bytes of the text, so that the check below sees only those of the clear.
  Sent();
  SetLocalAttr(0x1E);
  Terminal().remoteAttr = 0x1E;
  ClearScreen();
  // A colon is written and rubbed out first. The colour comes before the erase, and going from
  // 0x1E to 3 takes a reset because intensity and background must go.
  EXPECT_EQ(Sent(), ":\b \b\x1b[0;36m\x1b[2J\x1b[H");
  EXPECT_EQ(LocalAttr(), 3);
  EXPECT_EQ(Terminal().remoteAttr, 3);
  EXPECT_EQ(LocalText(1), std::string(80, ' '));
  EXPECT_EQ(Screen().At(1, 1).attr, 3);
  EXPECT_EQ(Screen().CursorX(), 1);
  EXPECT_EQ(Screen().CursorY(), 1);
}

TEST_F(Terminal_, ClearScreenPlainAndAvatarUseTheAvatarForm) {
  for (Mode m : {Mode::Plain, Mode::Avatar}) {
    SetMode(m);
    Terminal().avatarInsert = true;
    ClearScreen();
    EXPECT_EQ(Sent(), ":\b \b\x16\x01\x03\x0c");
    EXPECT_FALSE(Terminal().avatarInsert);
  }
}

TEST_F(Terminal_, ClearScreenKeepsTheStatusLine) {
  ShowStatusPage();
  // Row 24 lies below the usable rows while the status page shows, so the clear must leave this
  // cell alone.
  Screen().Put(1, 24, Cell{'S', 0x70});
  ClearScreen();
  EXPECT_EQ(Screen().At(1, 24).ch, 'S');
}

TEST_F(Terminal_, ClearScreenBeforeTheStartIsLocal) {
  Frame().doorStarted = false;
  SetLocalAttr(0x17);
  Screen().WriteText("abc", 3);
  ClearScreen();
  EXPECT_EQ(Sent(), "");
  // Before the start the blanks take the current attribute 0x17; the change to attribute 3 belongs
  // to a clear the caller also sees.
  EXPECT_EQ(Screen().At(1, 1), (Cell{' ', 0x17}));
}

// Plain mode has no erase command and overwrites with spaces. From column 75 six cells need
// blanking but only five spaces go out, which leaves the cursor in column 80 instead of running
// past the end of the row; the local row must still come out blank in all six.
TEST_F(Terminal_, ClearEolPerMode) {
  struct {
    Mode mode;
    std::string sent;
    int endX;
  } cases[] = {{Mode::Ansi, "\x1b[K", 75}, {Mode::Avatar, "\x16\x07", 75}, {Mode::Plain, "     ", 80}};
  for (const auto& c : cases) {
    SetMode(c.mode);
    Screen().GotoXY(1, 4);
    Write(std::string(80, 'x'));
    Home(75, 4);
    Sent();
    ClearEol();
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(LocalText(4), std::string(74, 'x') + std::string(6, ' '));
    EXPECT_EQ(Screen().CursorX(), c.endX);
  }
}

// Avatar's repeat command takes three bytes (code, character, count), so a run of two still goes
// out as it is and the command starts at three. In ANSI each character is sent.
TEST_F(Terminal_, RepeatChar) {
  RepeatChar('-', 2);
  EXPECT_EQ(Sent(), "--");
  RepeatChar('-', 3);
  EXPECT_EQ(Sent(), "---");
  RepeatChar('-', 0);
  EXPECT_EQ(Sent(), "");
  SetMode(Mode::Avatar);
  Home(1, 2);
  RepeatChar('-', 2);
  EXPECT_EQ(Sent(), "--");
  RepeatChar('=', 3);
  EXPECT_EQ(Sent(), "\x19=\x03");
  EXPECT_EQ(LocalText(2, 1, 6), "--=== ");
}

TEST_F(Terminal_, SaveAndRestoreARectangle) {
  Screen().Put(3, 2, Cell{'A', 0x1E});
  Screen().Put(4, 3, Cell{'B', 0x2F});
  Home(7, 8);
  Terminal().remoteAttr = 0x4A;
  ExitInfo().Set(ei::StatusLineMode, 2);
  auto saved = SaveScreen(3, 2, 2, 2);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->left, 3);
  EXPECT_EQ(saved->top, 2);
  EXPECT_EQ(saved->cursorX, 7);
  EXPECT_EQ(saved->cursorY, 8);
  EXPECT_EQ(saved->width, 2);
  EXPECT_EQ(saved->height, 2);
  EXPECT_EQ(saved->remoteAttr, 0x4A);
  EXPECT_EQ(saved->statusLineMode, 2);
  // Cells are stored row by row as character and attribute pairs: 3,2 then 4,2 then 3,3 then 4,3.
  // The two cells not written above are blanks in attribute 7.
  EXPECT_EQ(saved->cells, (std::vector<uint8_t>{'A', 0x1E, ' ', 7, ' ', 7, 'B', 0x2F}));

  int pages = 0;
  Slots().setStatusPage = [&pages](uint8_t) { ++pages; };
  Screen().ClearWindow();
  Home(1, 1);
  RestoreScreen(std::move(saved));
  EXPECT_EQ(Screen().At(3, 2), (Cell{'A', 0x1E}));
  EXPECT_EQ(Screen().At(4, 3), (Cell{'B', 0x2F}));
  EXPECT_EQ(Screen().CursorX(), 7);
  EXPECT_EQ(Screen().CursorY(), 8);
  // The local attribute is restored from the saved remoteAttr, which keeps both sides in step.
  EXPECT_EQ(LocalAttr(), 0x4A);
  EXPECT_EQ(Terminal().remoteAttr, 0x4A);
  EXPECT_EQ(pages, 0);  // not a whole screen
  EXPECT_EQ(Sent(), "");
}

TEST_F(Terminal_, RestoringTheWholeScreenRedrawsTheStatusPage) {
  ExitInfo().Set(ei::StatusLineMode, 3);
  Screen().Put(80, 25, Cell{'Z', 0x70});
  Home(5, 6);
  auto saved = SaveScreen(1, 1, 80, 25);
  ASSERT_EQ(saved->cells.size(), 80u * 25 * 2);
  std::vector<int> pages;
  // Setting a page sets the window, which homes the cursor.
  Slots().setStatusPage = [&pages](uint8_t p) {
    pages.push_back(p);
    Screen().SetWindow(1, 1, 80, 23);
  };
  Screen().ClearWindow();
  RestoreScreen(std::move(saved));
  EXPECT_EQ(pages, std::vector<int>{13});
  // Row 25 is outside the window the hook sets, yet its saved cell must be back as well.
  EXPECT_EQ(Screen().At(80, 25).ch, 'Z');
  EXPECT_EQ(Screen().CursorX(), 5);
  EXPECT_EQ(Screen().CursorY(), 6);
}

TEST_F(Terminal_, SaveOffTheScreenKeepsBlanks) {
  auto saved = SaveScreen(79, 24, 5, 5);
  // Only 2 by 2 cells of this rectangle are on the screen, but the buffer keeps its full size of 5
  // * 5 * 2 = 50 bytes.
  EXPECT_EQ(saved->cells.size(), 50u);
  RestoreScreen(std::move(saved));  // nothing written outside the screen
  RestoreScreen(nullptr);
}

// Runs the node message check as node 3 of a multi-line system whose directory is a temporary one.
// ClearScreen reaches ShowNodeMessage through the slot set here, so the tests drop a NODE3.RA file
// in place and clear the screen.
class NodeMessageTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Slots().showNodeMessage = ShowNodeMessage;
    RaConfig().config.Set(cfg::MultiLine, 1);
    RaConfig().systemDir = dir_.path() + "/";
    Frame().nodeNumber = 3;
  }
  void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // listings are forgotten.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    ForgetDirectoryListings();  // written behind the file layer's back
  }
  TempDir dir_;
};

TEST_F(NodeMessageTest, ShownAfterAClearWaitsForEnterAndIsDeleted) {
  WriteFile("NODE3.RA", "Hello from 2\r\nPress Enter\x01");
  Keys().localKeys = "x\r";
  ClearScreen();
  const std::string clear = ":\b \b\x1b[0;36m\x1b[2J\x1b[H";
  // Enter is answered with a line end, then the screen is cleared again. That second clear repeats
  // the colour although 3 is already in force, so a clear states its colour in full.
  EXPECT_EQ(Sent(), clear + "Hello from 2\r\nPress Enter\r\n" + clear);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NODE3.RA"));
  EXPECT_EQ(Keys().localKeys, "");  // the key before Enter went unanswered
  EXPECT_EQ(LocalText(1), std::string(80, ' '));
}

TEST_F(NodeMessageTest, NodeFilesPathComesFirst) {
  std::filesystem::create_directory(dir_ / "nodes");
  RaConfig().config.Set(cfg::NodeFilesPath, dir_ / "nodes");
  WriteFile("nodes/NODE3.RA", "hi\r\n");
  WriteFile("NODE3.RA", "not this one\r\n");
  ClearScreen();
  // Kept in a variable because reading empties the collection and two searches follow.
  std::string sent = Sent();
  EXPECT_NE(sent.find("hi\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("not this"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nodes/NODE3.RA"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NODE3.RA"));
}

TEST_F(NodeMessageTest, OnlyOnAMultiLineSystem) {
  RaConfig().config.Set(cfg::MultiLine, 0);
  WriteFile("NODE3.RA", "hi\r\n");
  ClearScreen();
  EXPECT_EQ(Sent(), ":\b \b\x1b[0;36m\x1b[2J\x1b[H");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NODE3.RA"));
}

// In a directory the door may not change (unless it runs as root, which
// may), the file is neither deleted nor renamed aside: it is never shown
// more than once, however often the screen is cleared.
TEST_F(NodeMessageTest, AFileThatCannotBeDeletedIsNeverShownTwice) {
  std::filesystem::create_directory(dir_ / "ro");
  RaConfig().config.Set(cfg::NodeFilesPath, dir_ / "ro");
  WriteFile("ro/NODE3.RA", "once\r\n");
  std::filesystem::permissions(dir_ / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ClearScreen();
  ClearScreen();
  std::string sent = Sent();
  // Write permission comes back before the check, so the directory's contents can be removed
  // again.
  std::filesystem::permissions(dir_ / "ro", std::filesystem::perms::owner_all);
  // Equal first and last positions mean at most one showing; with none, both searches give npos.
  EXPECT_EQ(sent.find("once"), sent.rfind("once"));
}

}  // namespace
}  // namespace kf::test
