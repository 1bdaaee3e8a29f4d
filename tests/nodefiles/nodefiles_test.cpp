// The node activity files: this line's USERON.BBS record among the other
// lines' records, USERDOES.n and the paging setting and hours.
#include "platform/files.h"
#include "bbsfiles/nodefiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using test::Bytes;
using test::UserOnRecord;

UserOnRecord Rec(std::string name, uint8_t line, std::string city, uint8_t filler) {
  UserOnRecord r;
  r.name = std::move(name);
  r.handle = "h" + std::to_string(line);
  r.line = line;
  r.city = std::move(city);
  // Bytes nobody names: they must survive a write of the record.
  for (size_t off : {73, 74, 101, 150, 213}) r.Poke(off, uint8_t(filler + off));
  return r;
}

// Records are 214 bytes without a header, so record 1 is bytes 214 to 427. The range isn't
// checked: the file must hold record i in full.
Bytes RecordAt(const Bytes& file, size_t i) {
  return Bytes(file.begin() + long(i * 214), file.begin() + long((i + 1) * 214));
}

// The node files code works on process-wide state, so each test starts by resetting it and
// pointing the system directory at its own temporary directory. Tests then set only the
// configuration they are about.
class NodeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeFiles() = NodeFilesState{};
    RaConfig().config.Clear();
    RaConfig().systemDir = tmp_.path() + "/";
    // Node 3 must agree with the line byte of the "John Doe" records below, and it is also the
    // extension expected in UserDoes.3.
    Frame().nodeNumber = 3;
    ExitInfo().Clear();
    // These differ from what Rec() puts in the caller's record (handle "h3", city "Amsterdam"), so
    // an update can be seen in the file.
    ExitInfo().Set(ei::UserName, "John Doe");
    ExitInfo().Set(ei::UserHandle, "Johnny");
    ExitInfo().Set(ei::UserCity, "Utrecht");
  }
  // A test's FakeClock is a local object. Should a test leave early, this keeps the global pointer
  // from outliving it.
  void TearDown() override { SetClock(nullptr); }

  // As the start-up keeps it: the last record with the caller's name.
  void KeepRecord(const Bytes& file, uint32_t index) {
    // Only memory is filled here. A test writes the file itself, or leaves it out, so the kept
    // record and the disk can disagree on purpose.
    std::memcpy(NodeFiles().userOn.data(), RecordAt(file, index).data(), 214);
    NodeFiles().userOnFound = true;
    NodeFiles().userOnIndex = index;
  }

  std::string UserOn() const { return tmp_ / "UserOn.BBS"; }
  test::TempDir tmp_;
};

TEST_F(NodeFilesTest, OnlyThisLinesRecordChanges) {
  Bytes file = test::UserOnFile({Rec("Alice", 1, "Delft", 1), Rec("John Doe", 3, "Amsterdam", 2),
                                 Rec("Bob", 2, "Gouda", 3)});
  test::WriteFileBytes(UserOn(), file);
  KeepRecord(file, 1);
  UpdateUserOn();
  Bytes after = test::ReadFileBytes(UserOn());
  ASSERT_EQ(after.size(), file.size());
  EXPECT_EQ(RecordAt(after, 0), RecordAt(file, 0));
  EXPECT_EQ(RecordAt(after, 2), RecordAt(file, 2));
  Bytes mine = RecordAt(after, 1);
  EXPECT_EQ(test::PStrAt(mine, 0), "John Doe");
  EXPECT_EQ(test::PStrAt(mine, 36), "Johnny");
  EXPECT_EQ(test::PStrAt(mine, 75), "Utrecht");
  EXPECT_EQ(mine[72], 3);
  // The caller's record was built with filler 2, so offset 101 must still hold 103.
  for (size_t off : {73, 74, 101, 150, 213}) EXPECT_EQ(mine[off], uint8_t(2 + off)) << off;
}

TEST_F(NodeFilesTest, ARecordThatMovedIsFoundAgainAndNoOtherIsOverwritten) {
  Bytes start = test::UserOnFile({Rec("Alice", 1, "Delft", 1), Rec("John Doe", 3, "Amsterdam", 2),
                                  Rec("Bob", 2, "Gouda", 3)});
  KeepRecord(start, 1);
  // Another line rewrote the file: Alice is gone, so Bob sits at 1 and ours at 0.
  Bytes moved = test::UserOnFile({Rec("John Doe", 3, "Amsterdam", 2), Rec("Bob", 2, "Gouda", 3)});
  test::WriteFileBytes(UserOn(), moved);
  UpdateUserOn();
  Bytes after = test::ReadFileBytes(UserOn());
  ASSERT_EQ(after.size(), moved.size());
  EXPECT_EQ(RecordAt(after, 1), RecordAt(moved, 1));
  EXPECT_EQ(test::PStrAt(RecordAt(after, 0), 75), "Utrecht");
  EXPECT_EQ(NodeFiles().userOnIndex, 0u);
}

// The kept index 1 would start at byte 214, exactly the end of the one-record file. The update
// must not append a record there.
TEST_F(NodeFilesTest, AShortFileOrOneWithoutOurRecordIsLeftAlone) {
  Bytes start = test::UserOnFile({Rec("Alice", 1, "Delft", 1), Rec("John Doe", 3, "Amsterdam", 2)});
  KeepRecord(start, 1);
  Bytes shortFile = test::UserOnFile({Rec("Alice", 1, "Delft", 1)});
  test::WriteFileBytes(UserOn(), shortFile);
  UpdateUserOn();
  EXPECT_EQ(test::ReadFileBytes(UserOn()), shortFile);

  // Our slot now belongs to another line.
  Bytes taken = test::UserOnFile({Rec("Alice", 1, "Delft", 1), Rec("Carol", 3, "Breda", 4)});
  // The record at the kept index has our line number, 3, but another name. A matching line number
  // alone is therefore not enough to claim a record.
  test::WriteFileBytes(UserOn(), taken);
  UpdateUserOn();
  EXPECT_EQ(test::ReadFileBytes(UserOn()), taken);
}

TEST_F(NodeFilesTest, NoRecordOrNoFileDoesNothing) {
  UpdateUserOn();  // nothing kept
  EXPECT_FALSE(test::FileExists(UserOn()));
  Bytes start = test::UserOnFile({Rec("John Doe", 3, "Amsterdam", 2)});
  KeepRecord(start, 0);
  UpdateUserOn();  // no file: no error, none created
  EXPECT_FALSE(test::FileExists(UserOn()));
}

TEST_F(NodeFilesTest, UserDoesWithMultiLineAndItsRemoval) {
  RaConfig().config.Set(cfg::MultiLine, 1);
  // The text is cut to 70 characters before the line end is added, so 75 characters give a file of
  // 72 bytes.
  WriteUserDoes(std::string(75, 'x'));
  EXPECT_EQ(test::ReadFileText(tmp_ / "UserDoes.3"), std::string(70, 'x') + "\r\n");
  RemoveUserDoes();
  EXPECT_FALSE(test::FileExists(tmp_ / "UserDoes.3"));

  // In the node files directory when CONFIG.RA names one.
  test::TempDir nodes;
  RaConfig().config.Set(cfg::NodeFilesPath, nodes.path());
  WriteUserDoes("Using a door");
  EXPECT_EQ(test::ReadFileText(nodes / "UserDoes.3"), "Using a door\r\n");
  RemoveUserDoes();
  EXPECT_FALSE(test::FileExists(nodes / "UserDoes.3"));
}

// The setting guards only the writing. Removal ignores it, so a file left from a time when it was
// on doesn't stay behind.
TEST_F(NodeFilesTest, WithoutMultiLineNothingIsWrittenButAnOldFileIsRemoved) {
  RaConfig().config.Set(cfg::MultiLine, 0);
  WriteUserDoes("Using a door");
  EXPECT_FALSE(test::FileExists(tmp_ / "UserDoes.3"));
  test::WriteFileText(tmp_ / "UserDoes.3", "left over\r\n");
  RemoveUserDoes();
  EXPECT_FALSE(test::FileExists(tmp_ / "UserDoes.3"));
  RemoveUserDoes();  // a missing file is no error
}

TEST_F(NodeFilesTest, PageStatReadAndWritten) {
  EXPECT_EQ(ReadPageStat(), 1);  // missing
  struct Case {
    const char* text;
    uint8_t value;
  } cases[] = {{"3\r\n", 3}, {"2", 2}, {" 3 \r\n", 3}, {"abc\r\n", 1}, {"", 1},
               {"259\r\n", 3}, {"3x\r\n", 1}, {"\r\n3\r\n", 1}};
  // Only the first line counts, and blanks around the number are ignored. Text that isn't wholly a
  // number gives the default 1, as a missing file does. The value is kept in one byte: 259 becomes
  // 259 - 256 = 3.
  for (const auto& c : cases) {
    test::WriteFileText(tmp_ / "PageStat.RA", c.text);
    EXPECT_EQ(ReadPageStat(), c.value) << c.text;
  }
  WritePageStat(2);
  EXPECT_EQ(test::ReadFileText(tmp_ / "PageStat.RA"), "2\r\n");
  EXPECT_EQ(ReadPageStat(), 2);
}

TEST_F(NodeFilesTest, WritePageStatFailureIsAnIoError) {
  RaConfig().systemDir = tmp_.path() + "/missing/";
  // RunProgram hands back the exit code of the run-time error, so the failure can be checked
  // without ending the test program.
  int code = RunProgram([] { WritePageStat(3); });
  EXPECT_TRUE(code == 2 || code == 3) << code;  // file or path not found
}

// Both ends of the period are excluded: at 22:00 and at 06:00 on Tuesday paging is off, at 05:59
// it is on. Equal start and end, as on Thursday, count as a period across midnight, leaving out
// just the minute 09:00. A setting of 3 allows paging outside the hours and 2 refuses it within
// them; with 1 or no file the hours decide.
TEST_F(NodeFilesTest, PagingHours) {
  // Tuesday: 22:00 to 06:00 (across midnight); Wednesday 08:00 to 20:00.
  RaConfig().config.Set(cfg::PagingHoursStart(2), "22:00");
  RaConfig().config.Set(cfg::PagingHoursEnd(2), "06:00");
  RaConfig().config.Set(cfg::PagingHoursStart(3), "08:00");
  RaConfig().config.Set(cfg::PagingHoursEnd(3), "20:00");
  RaConfig().config.Set(cfg::PagingHoursStart(4), "09:00");
  RaConfig().config.Set(cfg::PagingHoursEnd(4), "09:00");
  struct Case {
    int weekday, day, hour, minute;
    const char* pagestat;  // nullptr: no file
    bool allowed;
  } cases[] = {
      {2, 22, 23, 30, nullptr, true},  {2, 22, 12, 0, nullptr, false}, {2, 22, 22, 0, nullptr, false},
      {2, 22, 5, 59, nullptr, true},   {2, 22, 6, 0, nullptr, false},  {3, 23, 12, 0, "1", true},
      {3, 23, 20, 0, "1", false},      {3, 23, 7, 59, "1", false},     {3, 23, 3, 0, "3", true},
      {3, 23, 12, 0, "2", false},      {3, 23, 12, 0, "7", true},      {4, 24, 9, 0, nullptr, false},
      {4, 24, 9, 1, nullptr, true},    {4, 24, 8, 59, nullptr, true},
  };
  for (const auto& c : cases) {
    FakeClock clock(WallTime{2026, 12, c.day, c.hour, c.minute, 0, 0, c.weekday});
    SetClock(&clock);
    // The file outlives a case, so a case without one must delete it: the first Thursday case
    // would otherwise still read the "7" written just before.
    if (c.pagestat)
      test::WriteFileText(tmp_ / "PageStat.RA", std::string(c.pagestat) + "\r\n");
    else
      std::remove(test::CaselessPath(tmp_ / "PageStat.RA").c_str());
    EXPECT_EQ(PagingAllowed(), c.allowed)
        << "day " << c.weekday << " " << c.hour << ":" << c.minute << " " << (c.pagestat ? c.pagestat : "-");
    // The clock has to be unhooked before it goes out of scope at the end of this pass.
    SetClock(nullptr);
  }
}

// USERON.BBS and PAGESTAT.RA are shared with every line and every other
// program: a FIFO, a device or a huge file there is a run-time error that
// names it, never a wait and never taken for a missing file.
TEST_F(NodeFilesTest, AFifoADeviceOrAHugeNodeFileIsNamed) {
  Bytes file = test::UserOnFile({Rec("John Doe", 3, "Amsterdam", 2)});
  // Without a kept record UpdateUserOn() returns before it touches the file, and the USERON.BBS
  // cases would raise no error.
  KeepRecord(file, 0);
  auto fifo = [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); };
  auto zero = [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); };
  // The inner function copies the size because it runs long after this call has returned.
  // Truncating upwards extends the file with zeros: 257 * 214 = 54998 bytes, one record past the
  // limit of 256 * 214 = 54784.
  auto huge = [](size_t size) {
    return [size](const std::string& p) {
      test::WriteFileText(p, "3\r\n");
      ASSERT_EQ(truncate(p.c_str(), off_t(size)), 0);
    };
  };
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const std::string&)> make;
    std::function<void()> use;
    // 5 goes with something that isn't a regular file, 100 with a regular file that is too large.
    int code;
    std::string refusal;
  } cases[] = {
      {"USERON.BBS, a FIFO", "UserOn.BBS", fifo, [] { UpdateUserOn(); }, 5, "a FIFO (named pipe), not a regular file"},
      {"USERON.BBS, /dev/zero", "UserOn.BBS", zero, [] { UpdateUserOn(); }, 5, "a character device, not a regular file"},
      {"USERON.BBS, 257 records", "UserOn.BBS", huge(257 * 214), [] { UpdateUserOn(); }, 100,
       "larger than such a file can be (more than 54784 bytes)"},
      {"PAGESTAT.RA, a FIFO", "PageStat.RA", fifo, [] { (void)ReadPageStat(); }, 5,
       "a FIFO (named pipe), not a regular file"},
      {"PAGESTAT.RA, /dev/zero", "PageStat.RA", zero, [] { (void)ReadPageStat(); }, 5,
       "a character device, not a regular file"},
      {"PAGESTAT.RA, 1 MB", "PageStat.RA", huge(1 << 20), [] { (void)ReadPageStat(); }, 100,
       "larger than such a file can be (more than 4096 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp_ / c.file;
    unlink(path.c_str());
    c.make(path);
    ForgetDirectoryListings();  // made behind the file layer's back
    // The exception is caught here directly, not through RunProgram, because the reason text is
    // checked as well as the code.
    try {
      c.use();
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.fault.reason, c.refusal);
    }
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace kf
