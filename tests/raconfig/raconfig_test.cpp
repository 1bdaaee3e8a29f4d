// CONFIG.RA and MODEM.RA loading, and the limits of LIMITS.RA applied to a
// new security level.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "doorstart/bbssetup.h"
#include "platform/exit.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using test::ConfigRaFixture;
using test::LimitsFile;
using test::LimitsRecord;
using test::TempDir;

// Loads CONFIG.RA and MODEM.RA from fixture files and applies LIMITS.RA to a new security level,
// checking the global state that results. SetUp resets the three global states, makes one
// temporary directory the start directory and current directory, and keeps a second one as the
// system directory. A test fills the fixture records, writes them to one of the directories or to
// one named by the RA variable, calls ReadRaConfig or SetSecurity, then reads fields back.
// SetSecurityTest builds on the same setup but sets the system directory itself, so it needs no
// CONFIG.RA.
class RaConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These states are global to the program, so values from an earlier test would otherwise leak
    // into this one.
    ExitInfoModule() = ExitInfoState{};
    RaConfig() = RaConfigState{};
    Frame() = FrameState{};
    Frame().startDir = start_.path() + "/";
    ExitInfoModule().path = Frame().startDir + "EXITINFO.BBS";
    // The string is allocated with malloc; TearDown goes back to this directory and then frees it.
    oldCwd_ = get_current_dir_name();
    ASSERT_EQ(chdir(start_.path().c_str()), 0);
    unsetenv("RA");
    // The path ends in a slash, so RaSystemDir() gives it back unchanged; the single-line test
    // leaves the slash off.
    config_.systemPath = system_.path() + "/";
  }
  void TearDown() override {
    if (chdir(oldCwd_) != 0) ADD_FAILURE();
    free(oldCwd_);
    unsetenv("RA");
  }
  TempDir start_, system_;
  ConfigRaFixture config_;
  char* oldCwd_ = nullptr;
};

TEST_F(RaConfigTest, LoadsBothFilesAndTakesTheSystemPath) {
  config_.sysopName = "Jan Sysop";
  config_.logFileName = "C:\\RA\\RA*N.LOG";
  config_.multiLine = 1;
  config_.WriteTo(start_ / "CONFIG.RA");
  test::ModemRaFixture modem;
  modem.breakOnPurge = 1;
  modem.errorFreeSuffix = "/ARQ";
  modem.WriteTo(start_ / "MODEM.RA");

  EXPECT_TRUE(ReadRaConfig());
  EXPECT_TRUE(RaConfig().loaded);
  EXPECT_EQ(RaSystemDir(), system_.path() + "/");
  EXPECT_EQ(RaConfig().config.Get(cfg::SysopName), "Jan Sysop");
  EXPECT_EQ(RaConfig().config.Get(cfg::LogFileName), "C:\\RA\\RA*N.LOG");
  EXPECT_EQ(RaConfig().modem.Get(modem::BreakOnPurge), 1);
  EXPECT_EQ(RaConfig().modem.Get(modem::ErrorFreeSuffix), "/ARQ");
  // Multi-line: the call record stays in the start directory.
  EXPECT_EQ(ExitInfoModule().path, Frame().startDir + "EXITINFO.BBS");
  // The whole image is loaded, the unnamed bytes too.
  EXPECT_EQ(std::vector<uint8_t>(RaConfig().config.bytes().begin(), RaConfig().config.bytes().end()),
            config_.Bytes());
}

TEST_F(RaConfigTest, FieldOffsetsMatchTheFile) {
  // 0x0203 is 515, above the refused 511, and its two bytes differ, so a swapped byte order would
  // show.
  config_.version = 0x0203;
  for (int d = 0; d < 7; ++d) {
    // Day 5 gets "05:15" to "21:45": the start hour names the day, and d % 4 keeps the end hour
    // between 20 and 23.
    config_.pagingHoursStart[d] = "0" + std::to_string(d) + ":15";
    config_.pagingHoursEnd[d] = "2" + std::to_string(d % 4) + ":45";
  }
  config_.textFilePath = "C:\\RA\\TXT\\";
  config_.msgBasePath = "C:\\RA\\MSG\\";
  config_.directVideo = 3;
  config_.snowCheck = 4;
  config_.textCommands = 5;
  config_.statusLineFore = 14;
  config_.statusLineBack = 1;
  config_.chatRequestFore = 12;
  config_.chatRequestBack = 2;
  config_.shortLogFormat = 6;
  // The fixture's array counts from 0 and the accessor from 1, so sysopCommands[0], "CMD1", is
  // read back as SysopCommands(1).
  for (int n = 0; n < 10; ++n) config_.sysopCommands[n] = "CMD" + std::to_string(n + 1);
  config_.sysopMsgBoard = 77;
  config_.shellSwap = 9;
  config_.nodeFilesPath = "C:\\RA\\NODES\\";
  config_.WriteTo(start_ / "CONFIG.RA");
  ASSERT_TRUE(ReadRaConfig());
  const auto& c = RaConfig().config;
  EXPECT_EQ(c.Get(cfg::ConfigVersion), 0x0203);
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(c.Get(cfg::PagingHoursStart(d)), config_.pagingHoursStart[d]);
    EXPECT_EQ(c.Get(cfg::PagingHoursEnd(d)), config_.pagingHoursEnd[d]);
  }
  EXPECT_EQ(c.Get(cfg::TextFilePath), "C:\\RA\\TXT\\");
  EXPECT_EQ(c.Get(cfg::MsgBasePath), "C:\\RA\\MSG\\");
  EXPECT_EQ(c.Get(cfg::DirectVideo), 3);
  EXPECT_EQ(c.Get(cfg::SnowCheck), 4);
  EXPECT_EQ(c.Get(cfg::TextCommands), 5);
  EXPECT_EQ(c.Get(cfg::StatusLineFore), 14);
  EXPECT_EQ(c.Get(cfg::StatusLineBack), 1);
  EXPECT_EQ(c.Get(cfg::ChatRequestFore), 12);
  EXPECT_EQ(c.Get(cfg::ChatRequestBack), 2);
  EXPECT_EQ(c.Get(cfg::ShortLogFormat), 6);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(c.Get(cfg::SysopCommands(n)), "CMD" + std::to_string(n));
  EXPECT_EQ(c.Get(cfg::SysopMsgBoard), 77);
  EXPECT_EQ(c.Get(cfg::ShellSwap), 9);
  EXPECT_EQ(c.Get(cfg::NodeFilesPath), "C:\\RA\\NODES\\");
}

TEST_F(RaConfigTest, FoundThroughRaWhenNotInTheStartDirectory) {
  TempDir raDir;
  config_.WriteTo(raDir / "config.ra");  // any case on disk
  test::ModemRaFixture().WriteTo(raDir / "modem.ra");
  // The blanks around the value must be trimmed and a separator added before the file name, or
  // neither file is found.
  setenv("RA", ("  " + raDir.path() + "  ").c_str(), 1);
  EXPECT_TRUE(ReadRaConfig());
  // After the read, SystemPath is the system directory, not RA.
  EXPECT_EQ(RaSystemDir(), system_.path() + "/");
}

TEST_F(RaConfigTest, SingleLineMovesTheCallRecordToTheSystemDirectory) {
  config_.multiLine = 0;
  // Blanks go, a backslash is appended.
  config_.systemPath = "  " + system_.path() + "  ";
  config_.WriteTo(start_ / "CONFIG.RA");
  EXPECT_TRUE(ReadRaConfig());
  EXPECT_EQ(RaSystemDir(), system_.path() + "\\");
  EXPECT_EQ(ExitInfoModule().path, system_.path() + "\\EXITINFO.BBS");
}

TEST_F(RaConfigTest, ShortFileFillsOnlyItsLength) {
  config_.length = 1100;  // SystemPath is in, the rest is missing
  config_.WriteTo(start_ / "CONFIG.RA");
  // Goes into the global image, not the fixture, and before the read: a loader that cleared the
  // image first would leave 0 here.
  RaConfig().config.Set(cfg::StatusLineBack, 7);
  EXPECT_TRUE(ReadRaConfig());
  EXPECT_EQ(RaSystemDir(), system_.path() + "/");
  EXPECT_EQ(RaConfig().config.Get(cfg::StatusLineBack), 7);  // the preset stays
}

TEST_F(RaConfigTest, OldVersionIsUnusableAndModemRaIsNotRead) {
  // 511 is 0x01FF, one below 0x0200.
  config_.version = 511;
  config_.WriteTo(start_ / "CONFIG.RA");
  test::ModemRaFixture modem;
  modem.breakOnPurge = 1;
  modem.WriteTo(start_ / "MODEM.RA");
  EXPECT_FALSE(ReadRaConfig());
  // loaded says that the file was read, the return value whether it can be used; here the two
  // differ.
  EXPECT_TRUE(RaConfig().loaded);
  // The file on disk holds 1, so a 0 shows that MODEM.RA was left alone.
  EXPECT_EQ(RaConfig().modem.Get(modem::BreakOnPurge), 0);
}

TEST_F(RaConfigTest, MissingOrLockedConfigIsUnusable) {
  EXPECT_FALSE(ReadRaConfig());
  EXPECT_FALSE(RaConfig().loaded);
  EXPECT_EQ(RaSystemDir(), "");

  // A writer holding the file exclusively keeps a deny-write open out.
  config_.WriteTo(start_ / "CONFIG.RA");
  int fd = open((start_ / "CONFIG.RA").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Clearing the struct also sets l_pid to 0, which F_OFD_SETLK demands.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The lock belongs to this open file and not to the process, so it conflicts with the loader's
  // own open in the same program.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  RaConfig() = RaConfigState{};
  EXPECT_FALSE(ReadRaConfig());
  EXPECT_FALSE(RaConfig().loaded);
  close(fd);
}

TEST_F(RaConfigTest, MissingModemRaLeavesItZeroAndTheConfigUsable) {
  config_.WriteTo(start_ / "CONFIG.RA");
  EXPECT_TRUE(ReadRaConfig());
  for (uint8_t b : RaConfig().modem.bytes()) ASSERT_EQ(b, 0);
}

TEST_F(RaConfigTest, ConfigFilesAreNeverWritten) {
  config_.WriteTo(start_ / "CONFIG.RA");
  test::ModemRaFixture().WriteTo(start_ / "MODEM.RA");
  // Both images are taken before the load, so a changed byte or length would show in the
  // comparison afterwards.
  auto cfgBefore = test::ReadFileBytes(start_ / "CONFIG.RA");
  auto modemBefore = test::ReadFileBytes(start_ / "MODEM.RA");
  ReadRaConfig();
  EXPECT_EQ(test::ReadFileBytes(start_ / "CONFIG.RA"), cfgBefore);
  EXPECT_EQ(test::ReadFileBytes(start_ / "MODEM.RA"), modemBefore);
}

// ---- SetSecurity --------------------------------------------------------

class SetSecurityTest : public RaConfigTest {
 protected:
  void SetUp() override {
    // Has to run first: it replaces the whole RaConfig() state and would wipe a systemDir set
    // before it.
    RaConfigTest::SetUp();
    RaConfig().systemDir = system_.path() + "/";
    LimitsRecord r10{10, 30, {}};
    LimitsRecord r50{50, 60, {}};
    LimitsRecord r100{100, 120, {}};
    // The value tells its record and slot: 507 is slot 7 of the level 50 record, 1011 the last
    // slot of level 100.
    for (int i = 0; i < 12; ++i) {
      r10.downloadKb[i] = uint16_t(100 + i);
      r50.downloadKb[i] = uint16_t(500 + i);
      r100.downloadKb[i] = uint16_t(1000 + i);
    }
    limits_ = {r10, r50, r100};
  }
  void WriteLimits(const std::string& dir) {
    test::WriteFileBytes(dir + "/LIMITS.RA", LimitsFile(limits_));
  }
  std::vector<LimitsRecord> limits_;
};

TEST_F(SetSecurityTest, ChoosesTheHighestLevelNotAboveAndTheLimitForTheSpeed) {
  WriteLimits(system_.path());
  struct Case {
    uint16_t baud;
    uint16_t downloadKb;
  };
  // Level 75 falls to the record for 50, so the results run from 500 to 511. The ten listed speeds
  // take slots 0 to 9 in order; a speed without a slot of its own takes 10, and 2401 shows that
  // there is no rounding to 2400. Baud 0 takes slot 11.
  const Case cases[] = {{300, 500},   {1200, 501},  {2400, 502},  {4800, 503},  {7200, 504},
                        {9600, 505},  {12000, 506}, {14400, 507}, {16800, 508}, {19200, 509},
                        {28800, 510}, {38400, 510}, {2401, 510},  {0, 511}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    ExitInfo().Clear();
    ExitInfo().Set(ei::BaudRate, c.baud);
    ExitInfo().Set(ei::MinutesUsed, 50);
    SetSecurity(75);
    EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 75);
    EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 10);  // 60 a day, 50 used
    EXPECT_EQ(ExitInfo().Get(ei::DownloadLimitKb), c.downloadKb);
  }
}

TEST_F(SetSecurityTest, MinutesLeftForTheDay) {
  struct Case {
    uint16_t perDay;
    int16_t used;
    uint16_t allowed;
  };
  // Allowed is the day's minutes less those used, held between 1 and 65535. 40 - 50 gives -10 and
  // becomes 1; a negative use adds, so 60 + 10 is 70; 65535 + 100 is 65635 and stays at 65535,
  // where 16 bits would wrap to 99.
  const Case cases[] = {{60, 50, 10}, {40, 50, 1}, {50, 50, 1}, {60, 0, 60}, {60, -10, 70},
                        {65535, -100, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perDay);
    // Index 1 is the level 50 record, the one SetSecurity(50) picks below.
    limits_[1].minutesPerDay = c.perDay;
    WriteLimits(system_.path());
    ExitInfo().Clear();
    ExitInfo().Set(ei::MinutesUsed, c.used);
    SetSecurity(50);
    EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), c.allowed);
  }
}

TEST_F(SetSecurityTest, ExactLevelAndTheFirstOfEqualLevels) {
  // A second level 50 record at the end of the file; 99 minutes or 9999 KB in the results would
  // mean that the later one won.
  LimitsRecord dup{50, 99, {}};
  dup.downloadKb[11] = 9999;
  limits_.push_back(dup);
  WriteLimits(start_.path());  // the start directory comes first
  ExitInfo().Set(ei::BaudRate, 0);
  SetSecurity(50);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 60);
  EXPECT_EQ(ExitInfo().Get(ei::DownloadLimitKb), 511);
  // Above every level, so the record for 100 applies although the extra 50 follows it: the level
  // decides, not the place in the file.
  SetSecurity(1000);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 120);
  EXPECT_EQ(ExitInfo().Get(ei::DownloadLimitKb), 1011);
}

TEST_F(SetSecurityTest, NoRecordAtOrBelowTheLevelGivesOneMinuteAndNoDownloads) {
  WriteLimits(system_.path());
  // A value that must be overwritten; starting from 0 the check below would prove nothing.
  ExitInfo().Set(ei::DownloadLimitKb, 77);
  SetSecurity(0);
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 0);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 1);
  EXPECT_EQ(ExitInfo().Get(ei::DownloadLimitKb), 0);
  // 9 is one below the lowest level in the file.
  SetSecurity(9);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 1);
}

TEST_F(SetSecurityTest, WithoutLimitsOnlyTheLevelChanges) {
  // No LIMITS.RA exists in either directory here, so these two values have to survive the call.
  ExitInfo().Set(ei::MinutesAllowed, 33);
  ExitInfo().Set(ei::DownloadLimitKb, 44);
  SetSecurity(200);
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 200);
  EXPECT_EQ(ExitInfo().Get(ei::MinutesAllowed), 33);
  EXPECT_EQ(ExitInfo().Get(ei::DownloadLimitKb), 44);
}

TEST_F(SetSecurityTest, ALengthThatIsNotAMultipleOfTheRecordIsAReadError) {
  auto bytes = LimitsFile(limits_);
  // Three records of 80 bytes are 240; less 7 leaves 233, which is two whole records and 73 bytes
  // over.
  bytes.resize(bytes.size() - 7);
  test::WriteFileBytes(system_ / "LIMITS.RA", bytes);
  ExitInfo().Set(ei::SecurityLevel, 10);
  try {
    SetSecurity(75);
    FAIL() << "no run-time error";
  } catch (const ProgramEnd& e) {
    EXPECT_TRUE(e.runtimeError);
    EXPECT_EQ(e.code, 100);
  }
  // The old level still stands, so the read error comes before the new level is stored.
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 10);
  // The file is only read.
  EXPECT_EQ(test::ReadFileBytes(system_ / "LIMITS.RA"), bytes);
}

// Another program's FIFO, a device or a file far larger than 65 536
// records (one per level) where LIMITS.RA is read: a run-time error that
// names the file, never a wait, never one of them taken for "no limits",
// and in the start directory never passed over for the system's file.
TEST_F(SetSecurityTest, AFifoADeviceOrAHugeFileIsNamedNotTakenForNoLimits) {
  // A good file waits in the system directory, so passing over the bad one would succeed and be
  // caught as a missing error.
  WriteLimits(system_.path());
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int code;
    std::string refusal;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, 5,
       "a FIFO (named pipe), not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, 5,
       "a character device, not a regular file"},
      {"65 537 records",
       [](const std::string& p) {
         test::WriteFileText(p, "");
         // 65537 * 80 is 5242960, one record over the limit of 5242880; truncate extends the file
         // without writing the data.
         ASSERT_EQ(truncate(p.c_str(), off_t(65537) * 80), 0);
       },
       100, "larger than such a file can be (more than 5242880 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = start_ / "LIMITS.RA";
    // Clears what the previous round left; mkfifo and symlink fail on a name that exists. In the
    // first round there is nothing to remove.
    unlink(path.c_str());
    c.make(path);
    ExitInfo().Set(ei::SecurityLevel, 10);
    try {
      SetSecurity(75);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.fault.reason, c.refusal);
      EXPECT_EQ(e.fault.host, path);
    }
    EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 10);
  }
  // Exactly one record per level is still a LIMITS.RA.
  unlink((start_ / "LIMITS.RA").c_str());
  auto bytes = LimitsFile(limits_);
  // The three real records are followed by zero bytes up to 5242880, exactly the limit, which must
  // still be accepted.
  bytes.resize(65536 * 80);
  test::WriteFileBytes(start_ / "LIMITS.RA", bytes);
  SetSecurity(75);
  EXPECT_EQ(ExitInfo().Get(ei::SecurityLevel), 75);
}

// A FIFO where CONFIG.RA is looked for first is named as the reason, not
// passed over for the system directory's file.
TEST_F(RaConfigTest, AFifoInTheStartDirectoryIsNamedNotPassedOver) {
  // A usable file is within reach through RA, so falling back to it would make the load succeed
  // and the test fail.
  config_.WriteTo(system_ / "CONFIG.RA");
  setenv("RA", system_.path().c_str(), 1);
  ASSERT_EQ(mkfifo((start_ / "CONFIG.RA").c_str(), 0644), 0);
  RaConfigLoad load;
  EXPECT_FALSE(ReadRaConfig(&load));
  EXPECT_FALSE(load.configOpened);
  EXPECT_EQ(load.config.fault.host, start_ / "CONFIG.RA");
  EXPECT_EQ(load.config.fault.reason, "a FIFO (named pipe), not a regular file");
}

}  // namespace
}  // namespace kf
