// Host paths from DOS path texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/slots.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

void Touch(const std::string& p) { std::ofstream(p) << "x"; }

class DrivePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "RA").c_str(), 0777);
    mkdir((dir / "RA/MsgBase").c_str(), 0777);
    Touch(dir / "RA/config.ra");
    setenv("DOOR_DRIVE_C", dir.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("DOOR_DRIVE_C"); }
  test::TempDir dir;
};

TEST_F(DrivePaths, DriveLetterAndAnyCase) {
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive
  } cases[] = {
      {"C:\\RA\\CONFIG.RA", "/RA/config.ra"},
      {"c:\\ra\\Config.Ra", "/RA/config.ra"},
      {"C:/RA/MSGBASE/", "/RA/MsgBase/"},
      {"C:\\RA\\MSGBASE\\MSGINFO.BBS", "/RA/MsgBase/MSGINFO.BBS"},  // looked up, not there: as given
      {"C:\\", "/"},
  };
  for (const auto& c : cases) {
    std::string host;
    int err = -1;
    ASSERT_TRUE(ResolvePath(c.dos, &host, &err)) << c.dos;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(host, dir.path() + c.host) << c.dos;
  }
}

// A DOS path cannot climb above its drive's root: ".." there stays at the
// root, so no path text on a drive reaches a file beside the drive's
// directory.
TEST_F(DrivePaths, DotDotStopsAtTheDrivesRoot) {
  mkdir((dir / "drive").c_str(), 0777);
  mkdir((dir / "drive/RA").c_str(), 0777);
  Touch(dir / "drive/RA/config.ra");
  Touch(dir / "secret");
  setenv("DOOR_DRIVE_C", (dir / "drive").c_str(), 1);
  const std::string root = dir / "drive";
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive
  } cases[] = {
      {"C:\\..\\secret", "/secret"},
      {"C:..\\SECRET", "/SECRET"},
      {"c:/RA/../../../secret", "/secret"},
      {"C:\\RA\\..\\RA\\.\\CONFIG.RA", "/RA/config.ra"},
      {"C:\\RA\\..", "/"},
      {"C:..\\", "/"},
      {"C:\\..\\..\\", "/"},
  };
  // A path ends at a NUL, as a DOS path does: what follows does not hide
  // a ".." from the drive.
  const std::string cut = std::string("C:\\RA\\..\\..") + '\0' + "x\\secret";
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(ResolvePath(c.dos, &host)) << c.dos;
    EXPECT_EQ(host, root + c.host) << c.dos;
  }
  std::string host;
  ASSERT_TRUE(ResolvePath(cut, &host));
  EXPECT_EQ(host, root + "/");
  DosFile f;
  EXPECT_EQ(f.Open("C:\\..\\SECRET", Access::Read, Share::DenyWrite), doserr::kFileNotFound);
  // A host path is the sysop's own: it goes where it says.
  ASSERT_TRUE(ResolvePath(root + "/../secret", &host));
  EXPECT_EQ(host, root + "/../secret");
}

TEST_F(DrivePaths, UnknownDriveIsPathNotFound) {
  unsetenv("DOOR_DRIVE_Q");
  std::string host = "x";
  int err = 0;
  EXPECT_FALSE(ResolvePath("Q:\\RA\\CONFIG.RA", &host, &err));
  EXPECT_EQ(err, doserr::kPathNotFound);
  DosFile f;
  EXPECT_EQ(f.Open("Q:\\RA\\CONFIG.RA", Access::Read, Share::DenyWrite), doserr::kPathNotFound);
}

TEST_F(DrivePaths, HostPathsPassThrough) {
  std::string host;
  ASSERT_TRUE(ResolvePath(dir.path() + "/ra/CONFIG.RA", &host));
  EXPECT_EQ(host, dir.path() + "/RA/config.ra");
}

// Names that differ only in case: the exact one wins, then the lower-case
// one, then the first in byte order; the reporter hears of each pair once.
// A file made new is spelt in lower case, one that exists keeps its name.
TEST(NameCase, WhichEntryIsUsedAndWhatIsReported) {
  test::TempDir dir;
  std::vector<std::string> told;
  PlatformUpcalls().nameClash = [&told](const std::string& d, const std::string& used, const std::string& other) {
    told.push_back(d + used + " | " + other);
  };
  for (const char* n : {"MSGINFO.BBS", "msginfo.bbs", "MsgHdr.Bbs", "MSGHDR.BBS", "UsErS.lSt"}) Touch(dir / n);
  const std::string d = dir.path() + "/";
  struct Case {
    const char* dos;
    const char* used;
    const char* report;  // "" when there is nothing to report
  } cases[] = {
      {"MSGINFO.BBS", "MSGINFO.BBS", "MSGINFO.BBS | msginfo.bbs"},  // exact
      {"MsgInfo.Bbs", "msginfo.bbs", "msginfo.bbs | MSGINFO.BBS"},  // lower case
      {"msghdr.bbs", "MSGHDR.BBS", "MSGHDR.BBS | MsgHdr.Bbs"},      // byte order
      {"USERS.LST", "UsErS.lSt", ""},                               // the only one
      {"KERFAL.DAT", "KERFAL.DAT", ""},                             // not there
      {"MSGINFO.BBS", "MSGINFO.BBS", ""},                           // told already
  };
  for (const Case& c : cases) {
    told.clear();
    std::string host;
    ASSERT_TRUE(ResolvePath(d + c.dos, &host));
    EXPECT_EQ(host, d + c.used) << c.dos;
    EXPECT_EQ(told, std::string(c.report).empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{d + c.report})
        << c.dos;
  }
  PlatformUpcalls().nameClash = nullptr;

  // Made through the file layer: the lower-case name, also in a directory
  // on the way that keeps its spelling; opened again by another spelling:
  // the same file.
  DosFile f;
  ASSERT_EQ(f.Create(d + "MbUnLock.Now"), 0);
  f.Close();
  ASSERT_EQ(mkdir((d + "MsgBase").c_str(), 0777), 0);
  ForgetDirectoryListings();  // made behind the file layer's back
  ASSERT_EQ(f.OpenOrCreate(d + "MSGBASE/NETMAIL.BBS", Share::DenyNone), 0);
  EXPECT_EQ(f.Host(), d + "MsgBase/netmail.bbs");
  f.Close();
  struct stat st {};
  EXPECT_EQ(lstat((d + "mbunlock.now").c_str(), &st), 0);
  EXPECT_NE(lstat((d + "MbUnLock.Now").c_str(), &st), 0);
  ASSERT_EQ(f.OpenOrCreate(d + "MBUNLOCK.NOW", Share::DenyNone), 0);
  EXPECT_EQ(f.Host(), d + "mbunlock.now");
}

TEST(Errno, MapsToDosErrors) {
  struct Case {
    int e;
    IoOp op;
    int dos;
  } cases[] = {{ENOENT, IoOp::Open, 2},  {ENOTDIR, IoOp::Open, 3}, {EMFILE, IoOp::Open, 4},
               {EACCES, IoOp::Open, 5},  {EROFS, IoOp::Write, 5},  {EBADF, IoOp::Read, 6},
               {EIO, IoOp::Read, 100},   {EIO, IoOp::Write, 101},  {ENOSPC, IoOp::Write, 101},
               {EDQUOT, IoOp::Write, 101}};
  for (const auto& c : cases) EXPECT_EQ(DosErrorFromErrno(c.e, c.op), c.dos) << c.e;
}

}  // namespace
}  // namespace kf
