// Lines in the BBS log: both formats, the node in the name, upper-casing,
// appending over an end-of-file mark.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "bbsfiles/log.h"
#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using test::ReadFileText;
using test::TempDir;

class DoorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RaConfig() = RaConfigState{};
    Frame() = FrameState{};
    Frame().homeDir = home_.path() + "/";
    SetClock(&clock_);
  }
  void TearDown() override {
    SetClock(nullptr);
    unsetenv("DOOR_DRIVE_C");
  }
  // CONFIG.RA as read, with the log file name and format.
  void Configure(const std::string& logFileName, uint8_t shortFormat = 0) {
    RaConfig().loaded = true;
    RaConfig().config.Set(cfg::LogFileName, logFileName);
    RaConfig().config.Set(cfg::ShortLogFormat, shortFormat);
  }
  TempDir home_, logs_;
  // 22 December 2026, 14:05:33
  FakeClock clock_;
};

TEST_F(DoorLogTest, NormalFormatWithDateAndLineTag) {
  Configure(logs_.path() + "/ra.log");
  Frame().nodeNumber = 3;
  WriteLog("Carrier lost.");
  Frame().nodeNumber = 12;
  WriteLog("Second line");
  // The name is used upper-cased and looked up as DOS does; a log that is
  // not there yet is made in lower case, as every new file.
  EXPECT_EQ(ReadFileText(logs_ / "ra.log"),
            "> 22-Dec 14:05:33 RA03 Carrier lost.\r\n"
            "> 22-Dec 14:05:33 RA12 Second line\r\n");
  EXPECT_TRUE(test::ExactFileExists(logs_ / "ra.log"));
  EXPECT_FALSE(test::ExactFileExists(logs_ / "RA.LOG"));
}

TEST_F(DoorLogTest, ShortFormatHasOnlyTheTime) {
  Configure(logs_.path() + "/RA.LOG", 1);
  WriteLog("Carrier lost.");
  EXPECT_EQ(ReadFileText(logs_ / "RA.LOG"), "> 14:05:33  Carrier lost.\r\n");
}

TEST_F(DoorLogTest, MonthNamesAndLeadingZeros) {
  FakeClock early(WallTime{2025, 7, 5, 9, 3, 7, 0, 6});
  SetClock(&early);
  Configure(logs_.path() + "/RA.LOG");
  Frame().nodeNumber = 1;
  WriteLog("x");
  EXPECT_EQ(ReadFileText(logs_ / "RA.LOG"), "> 05-Jul 09:03:07 RA01 x\r\n");
}

TEST_F(DoorLogTest, NodeNumberReplacesTheFirstStarN) {
  // A DOS path through its drive, in lower case, with *N twice.
  setenv("DOOR_DRIVE_C", logs_.path().c_str(), 1);
  mkdir((logs_ / "RA").c_str(), 0755);
  Configure("c:\\ra\\ra*n-*n.log");
  Frame().nodeNumber = 2;
  WriteLog("Hello");
  EXPECT_EQ(ReadFileText(logs_ / "RA/RA2-*N.LOG"), "> 22-Dec 14:05:33 RA02 Hello\r\n");
}

TEST_F(DoorLogTest, AppendsAfterTextAndOverwritesTheEndMark) {
  Configure(logs_.path() + "/RA.LOG", 1);
  test::WriteFileText(logs_ / "RA.LOG", "> old line\r\n\x1A");
  WriteLog("new");
  EXPECT_EQ(ReadFileText(logs_ / "RA.LOG"), "> old line\r\n> 14:05:33  new\r\n");
  test::WriteFileText(logs_ / "RA.LOG", "> old line\r\n");
  WriteLog("again");
  EXPECT_EQ(ReadFileText(logs_ / "RA.LOG"), "> old line\r\n> 14:05:33  again\r\n");
}

TEST_F(DoorLogTest, BeforeConfigRaTheRuntimesOwnLogInTheDoorDirectory) {
  Frame().nodeNumber = 1;
  WriteLog("Early");
  EXPECT_EQ(ReadFileText(home_ / "ZOBU.LOG"), "> 22-Dec 14:05:33 RA01 Early\r\n");
}

TEST_F(DoorLogTest, ErrorsAndAnEmptyNameAreIgnored) {
  Configure("");
  WriteLog("lost");  // nothing written, no failure
  Configure(logs_.path() + "/missing-dir/RA.LOG");
  WriteLog("lost");
  EXPECT_FALSE(test::FileExists(logs_ / "missing-dir"));
  EXPECT_FALSE(test::FileExists(home_ / "ZOBU.LOG"));
}

}  // namespace
}  // namespace kf
