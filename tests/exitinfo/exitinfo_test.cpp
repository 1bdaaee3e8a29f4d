// EXITINFO.BBS read into the call record and written back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "runtime/callrecord.h"
#include "runtime/terminal.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using test::ExitInfoFixture;

// Checks the call record against files made by ExitInfoFixture: reading fills the global record
// and the terminal modes, and writing puts the record back with a fresh CreatedAt. SetUp clears
// the global state first and only then sets the path, which the clearing would otherwise wipe.
// Failed opens end the program by throwing ProgramEnd, which EndOf catches so that a test can look
// at the exit code and go on. A write needs a record loaded before it, so most write tests read
// first.
class ExitInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExitInfoModule() = ExitInfoState{};
    Frame() = FrameState{};
    Frame().bbsFound = BbsKind::RemoteAccess;
    ExitInfoModule().path = path_;
    SetClock(&clock_);
  }
  void TearDown() override { SetClock(nullptr); }
  // The end the call asked for.
  static ProgramEnd EndOf(void (*fn)()) {
    try {
      fn();
    } catch (const ProgramEnd& e) {
      return e;
    }
    // Reached only when fn returned normally. The test is marked failed, and the default value
    // lets the caller's checks go on.
    ADD_FAILURE() << "the program did not end";
    return {};
  }
  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialized in order of
  // declaration.
  std::string path_ = dir_ / "EXITINFO.BBS";
  // The 14:05 here is the CreatedAt that the round trip expects.
  FakeClock clock_{WallTime{2026, 12, 22, 14, 5, 33, 0, 2}};
};

TEST_F(ExitInfoTest, FieldsAreReadFromTheirOffsets) {
  ExitInfoFixture f;
  f.baudRate = 14400;
  // Four different bytes, so a wrong byte order or a field read one byte off gives another number.
  f.systemCalls = 0x01020304;
  f.userName = "Alice Example";
  f.userCity = "Utrecht";
  f.addressLine1 = "Street 1";
  f.addressLine2 = "1234 AB";
  f.addressLine3 = "Somewhere";
  f.userHandle = "Al";
  f.userComment = "nice";
  f.passwordCrc32 = 0xDEADBEEF;
  f.dataPhoneNumber = "030-1111111";
  f.voicePhoneNumber = "030-2222222";
  f.lastCallTime = "23:59";
  f.lastCallDate = "12-31-25";
  f.userAttributes = 0x08;
  f.userAttributes2 = 0x02;
  f.accessFlags = {1, 2, 4, 128};
  f.securityLevel = 0x1234;
  // Negative here and in userRecordNumber below, to show that these fields are read as signed.
  f.minutesUsed = -5;
  f.screenLines = 50;
  f.dateOfBirth = "02-29-80";
  f.userLanguage = 3;
  f.dateFormatCode = 2;
  f.loginTimeText = "10:11";
  f.loginDateText = "01-02-26";
  f.minutesAllowed = 0x0F0E;
  f.userRecordNumber = -1;
  f.downloadLimitKb = 0x0A0B;
  f.createdAt = "09:09";
  f.wantsChat = true;
  f.statusLineMode = 7;
  // Sets single bytes by their offset in the file, which ties these three flags to their exact
  // places.
  f.Poke(1971, 1);   // ErrorFreeLink
  f.Poke(1972, 1);   // SysopNextFlag
  f.Poke(2276, 1);   // RipActive
  f.WriteTo(path_);

  ReadExitInfo();
  const ExitInfoRecord& r = ExitInfo();
  EXPECT_EQ(r.Get(ei::BaudRate), 14400);
  EXPECT_EQ(r.Get(ei::SystemCalls), 0x01020304);
  // Not set above: this is the fixture's own default.
  EXPECT_EQ(r.Get(ei::LastCallerName), "Previous Caller");
  EXPECT_EQ(r.Get(ei::UserName), "Alice Example");
  EXPECT_EQ(r.Get(ei::UserCity), "Utrecht");
  EXPECT_EQ(r.Get(ei::AddressLine1), "Street 1");
  EXPECT_EQ(r.Get(ei::AddressLine2), "1234 AB");
  EXPECT_EQ(r.Get(ei::AddressLine3), "Somewhere");
  EXPECT_EQ(r.Get(ei::UserHandle), "Al");
  EXPECT_EQ(r.Get(ei::UserComment), "nice");
  EXPECT_EQ(r.Get(ei::PasswordCrc32), 0xDEADBEEFu);
  EXPECT_EQ(r.Get(ei::DataPhoneNumber), "030-1111111");
  EXPECT_EQ(r.Get(ei::VoicePhoneNumber), "030-2222222");
  EXPECT_EQ(r.Get(ei::LastCallTime), "23:59");
  EXPECT_EQ(r.Get(ei::LastCallDate), "12-31-25");
  EXPECT_EQ(r.Get(ei::UserAttributes), 0x08);
  EXPECT_EQ(r.Get(ei::UserAttributes2), 0x02);
  // The four access flags are checked in the raw record, the first at offset 677 and the last at
  // 680.
  EXPECT_EQ(r.data()[677], 1);
  EXPECT_EQ(r.data()[680], 128);
  EXPECT_EQ(r.Get(ei::SecurityLevel), 0x1234);
  EXPECT_EQ(r.Get(ei::MinutesUsed), -5);
  EXPECT_EQ(r.Get(ei::ScreenLines), 50);
  EXPECT_EQ(r.Get(ei::DateOfBirth), "02-29-80");
  EXPECT_EQ(r.Get(ei::UserLanguage), 3);
  EXPECT_EQ(r.Get(ei::DateFormatCode), 2);
  EXPECT_EQ(r.Get(ei::LoginTimeText), "10:11");
  EXPECT_EQ(r.Get(ei::LoginDateText), "01-02-26");
  EXPECT_EQ(r.Get(ei::MinutesAllowed), 0x0F0E);
  EXPECT_EQ(r.Get(ei::UserRecordNumber), -1);
  EXPECT_EQ(r.Get(ei::DownloadLimitKb), 0x0A0B);
  EXPECT_EQ(r.Get(ei::CreatedAt), "09:09");
  EXPECT_TRUE(r.Get(ei::WantsChat));
  EXPECT_TRUE(r.Get(ei::ErrorFreeLink));
  EXPECT_TRUE(r.Get(ei::SysopNextFlag));
  EXPECT_EQ(r.Get(ei::StatusLineMode), 7);
  EXPECT_TRUE(r.Get(ei::RipActive));
  EXPECT_TRUE(ExitInfoModule().loaded);
}

// Only bit 0x08 of the first byte and bit 0x02 of the second may count. 0xF7 and 0xFD have every
// bit set but those, and must give neither mode.
TEST_F(ExitInfoTest, TerminalModesFromTheAttributeBits) {
  struct Case {
    uint8_t attr, attr2;
    bool ansi, avatar;
  } cases[] = {{0x08, 0x02, true, true}, {0xF7, 0xFD, false, false}, {0x08, 0x00, true, false},
               {0x00, 0x02, false, true}};
  // All rows share one terminal state, so the second row also shows that a read switches off the
  // modes the first one switched on.
  for (const Case& c : cases) {
    ExitInfoFixture f;
    f.userAttributes = c.attr;
    f.userAttributes2 = c.attr2;
    f.WriteTo(path_);
    ReadExitInfo();
    EXPECT_EQ(Terminal().ansiMode, c.ansi);
    EXPECT_EQ(Terminal().avatarMode, c.avatar);
  }
}

TEST_F(ExitInfoTest, RoundTripCarriesEveryByteButCreatedAt) {
  ExitInfoFixture f;
  f.patternOpaque = true;
  f.WriteTo(path_);
  ReadExitInfo();
  WriteExitInfo();
  // What the file should hold is the fixture's own bytes with just the time replaced, so any other
  // byte changed by reading or writing shows up.
  test::Bytes expected = f.Bytes();
  test::PokePStr(expected, test::off::kCreatedAt, 5, "14:05");
  EXPECT_EQ(test::ReadFileBytes(path_), expected);
  EXPECT_TRUE(ExitInfoModule().written);
}

TEST_F(ExitInfoTest, ShortFileKeepsTheRestAndGrowsOnWrite) {
  ExitInfoFixture f;
  // Ends well before offset 2000, so the byte set below can only survive if the read leaves the
  // rest of the record alone.
  f.length = 700;
  f.WriteTo(path_);
  ExitInfo().data()[2000] = 0x55;  // bytes not read keep what they held
  ReadExitInfo();
  EXPECT_EQ(ExitInfo().data()[2000], 0x55);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 1);  // 0 (not in the file) becomes 1
  WriteExitInfo();
  // The write stores the whole record, not just the 700 bytes that were read.
  EXPECT_EQ(test::ReadFileBytes(path_).size(), test::kExitInfoBytes);
}

TEST_F(ExitInfoTest, MissingFileStopsWithExitCodeZeroAndIsNotCreated) {
  // A missing file is an orderly stop, not a runtime error: code 0, nothing loaded, and the read
  // must not create the file.
  ProgramEnd e = EndOf(ReadExitInfo);
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(e.runtimeError);
  EXPECT_FALSE(ExitInfoModule().loaded);
  EXPECT_FALSE(test::FileExists(path_));
}

TEST_F(ExitInfoTest, WithoutRemoteAccessNothingIsReadUntilTheRecordWasWritten) {
  ExitInfoFixture().WriteTo(path_);
  Frame().bbsFound = BbsKind::None;
  ReadExitInfo();
  EXPECT_FALSE(ExitInfoModule().loaded);
  // Either condition opens the way for a read: Remote Access found, or a record written earlier in
  // the run.
  ExitInfoModule().written = true;  // after a write-back (external program)
  ReadExitInfo();
  EXPECT_TRUE(ExitInfoModule().loaded);
}

TEST_F(ExitInfoTest, WriteBackEndsAtOnceWhenNothingWasLoadedOrTheFileIsLocked) {
  // Nothing has been read yet, so there is no record to write, and the file must not be created
  // from an empty one.
  ProgramEnd e = EndOf(WriteExitInfo);
  EXPECT_TRUE(e.atOnce);
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(test::FileExists(path_));

  ExitInfoFixture().WriteTo(path_);
  ReadExitInfo();
  test::Bytes before = test::ReadFileBytes(path_);
  int fd = open(path_.c_str(), O_RDONLY);
  // Zeroed on purpose: start and length 0 cover the whole file, and open-file-description locks
  // require l_pid to be 0.
  struct flock fl {};
  fl.l_type = F_RDLCK;
  // This kind of lock belongs to the open file, so it conflicts with the door's own descriptor
  // though both are in one process; an ordinary fcntl lock would not. A read lock is enough to
  // keep a writer out and works on a read-only descriptor.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  // Makes the record differ from the file, so a write that got past the lock would show in the
  // comparison below.
  ExitInfo().Set(ei::SecurityLevel, 99);
  e = EndOf(WriteExitInfo);
  close(fd);
  EXPECT_TRUE(e.atOnce);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(test::ReadFileBytes(path_), before);
  EXPECT_FALSE(ExitInfoModule().written);

  // Missing at the end: not created.
  unlink(path_.c_str());
  e = EndOf(WriteExitInfo);
  EXPECT_TRUE(e.atOnce);
  EXPECT_FALSE(test::FileExists(path_));
}

// The local screen's rows, trailing blanks removed.
std::vector<std::string> ScreenRows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= LocalScreen::kRows; ++row) {
    std::string s;
    for (int col = 1; col <= LocalScreen::kCols; ++col) s.push_back(char(Screen().At(col, row).ch));
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    rows.push_back(s);
  }
  return rows;
}

TEST_F(ExitInfoTest, TheMessagesOfAFailedOpenNameTheFile) {
  // Cleared before each failure so that its first message lands on row 1, which is rows[0].
  Screen().ClearWindow();
  EndOf(ReadExitInfo);
  // The read message gives the bare file name, while the write message below gives the full path.
  EXPECT_EQ(ScreenRows()[0], "\xFE Error opening EXITINFO.BBS! (READ)");

  ExitInfoFixture().WriteTo(path_);
  ReadExitInfo();
  // The record stays loaded, so the write gets as far as opening the file and fails there.
  unlink(path_.c_str());
  Screen().ClearWindow();
  EndOf(WriteExitInfo);
  std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[0], "Error while opening: " + path_ + " (Write)");
  EXPECT_EQ(rows[1], "Please check this out and run again.");
  // The three bells leave nothing on the screen; the sysop's line about
  // the cause follows on the next row.
  EXPECT_EQ(rows[2].rfind("EXITINFO.BBS could not be written back, so Remote Access does not", 0), 0u)
      << rows[2];
}

}  // namespace
}  // namespace kf
