// DORINFO1.DEF and USERON.BBS as the start-up reads them, and the run-time
// error line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "doorstart/doorstart.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using namespace kf::test;

// Each test writes drop files into two temporary directories, one standing for the start directory
// and one for the system directory, and calls ReadDropFiles. The checks then read the port digit,
// node number and USERON.BBS record it leaves in the global state. SetUp has to reset that state
// first and fill in directories, multi-line flag and user name afterwards, because the tests in
// one process share it.
class DropFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Frame() = FrameState{};
    RaConfig() = RaConfigState{};
    NodeFiles() = NodeFilesState{};
    ExitInfoModule() = ExitInfoState{};
    Frame().startDir = start_.path() + "/";
    RaConfig().systemDir = system_.path() + "/";
    RaConfig().config.Set(cfg::MultiLine, 1);
    ExitInfo().Set(ei::UserName, "John Doe");
  }
  void WriteDorInfo(const std::string& dir, const std::string& text) {
    WriteFileText(dir + "/DORINFO1.DEF", text);
  }
  TempDir start_, system_;
};

TEST_F(DropFilesTest, PortDigitFromTheFourthLine) {
  struct Case {
    std::string text;
    uint8_t digit;
  } cases[] = {
      {"BBS\r\nSYS\r\nOP\r\nCOM2\r\n38400 BAUD,N,8,1\r\n", 2},
      {"BBS\nSYS\nOP\ncom3\n", 3},   // Linux line ends, lower case
      {"BBS\r\nSYS\r\nOP\r\nCOM0\r\n", 0},
      {"BBS\r\nSYS\r\nOP\r\nCOM", 0},      // no digit
      {"BBS\r\nSYS\r\n", 0},               // only two lines
      {"BBS\r\nSYS\r\nOP\r\nCOMX\r\n", 0}, // no digit either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A digit left by the case before, such as the 3 ahead of the COM0 case, could otherwise pass
    // for this one's result.
    Frame().portDigit = 0;
    WriteDorInfo(start_.path(), c.text);
    ReadDropFiles();
    EXPECT_EQ(Frame().portDigit, c.digit);
  }
}

TEST_F(DropFilesTest, SingleLineTakesDorInfoFromTheSystemDirectory) {
  RaConfig().config.Set(cfg::MultiLine, 0);
  // The two files differ only in the digit, so 1 or 4 tells which directory was read.
  WriteDorInfo(start_.path(), "A\r\nB\r\nC\r\nCOM1\r\n");
  WriteDorInfo(system_.path(), "A\r\nB\r\nC\r\nCOM4\r\n");
  ReadDropFiles();
  EXPECT_EQ(Frame().portDigit, 4);
}

TEST_F(DropFilesTest, TheLastRecordOfTheCallerGivesTheLine) {
  test::UserOnRecord mine{{}, "John Doe", "JD", 5, "Town"};
  mine.Poke(73, 0xAB);
  mine.Poke(213, 0xCD);
  // Four wrong ways of matching give other numbers: the first match 3, ignoring case 7, a
  // shortened name or the last record 8. Only the last exact match gives 5, at index 2.
  Bytes file = UserOnFile({{{}, "John Doe", "", 3, ""},
                           {{}, "Other", "", 9, ""},
                           mine,
                           {{}, "JOHN DOE", "", 7, ""},
                           {{}, "John Do", "", 8, ""}});
  // 100 bytes are less than a 214-byte record, so the tail must be ignored.
  file.resize(file.size() + 100, 0x11);  // a record another line is writing
  WriteFileBytes(system_ / "UserOn.BBS", file);
  Bytes before = ReadFileBytes(system_ / "UserOn.BBS");
  ReadDropFiles();
  EXPECT_EQ(Frame().nodeNumber, 5);
  ASSERT_TRUE(NodeFiles().userOnFound);
  EXPECT_EQ(NodeFiles().userOnIndex, 2u);
  const uint8_t* r = NodeFiles().userOn.data();
  EXPECT_EQ(r[72], 5);
  EXPECT_EQ(r[73], 0xAB);
  EXPECT_EQ(r[213], 0xCD);
  // Reading must leave the file as it was, byte for byte.
  EXPECT_EQ(ReadFileBytes(system_ / "UserOn.BBS"), before);
}

TEST_F(DropFilesTest, NoFilesOrNoMatchKeepTheDefaults) {
  ReadDropFiles();
  EXPECT_EQ(Frame().portDigit, 0);
  EXPECT_EQ(Frame().nodeNumber, 1);
  EXPECT_FALSE(NodeFiles().userOnFound);
  WriteFileBytes(system_ / "USERON.BBS", UserOnFile({{{}, "Somebody", "", 4, ""}}));
  ReadDropFiles();
  EXPECT_EQ(Frame().nodeNumber, 1);
  EXPECT_FALSE(NodeFiles().userOnFound);
}

TEST(RuntimeErrorLineTest, NumberInDecimalAddressInHex) {
  // The address parts are padded to four upper-case digits: 0xFF becomes 00FF.
  EXPECT_EQ(RuntimeErrorLine(100, 0x0A1B, 0x00FF),
            "Runtime error 100 at 0A1B:00FF within door, back to the BBS.");
  EXPECT_EQ(RuntimeErrorLine(2, 0xFFFF, 0), "Runtime error 2 at FFFF:0000 within door, back to the BBS.");
}

}  // namespace
}  // namespace kf
