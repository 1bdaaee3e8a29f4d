// The failure a run-time error names: the file operation that just failed,
// never an older one that was ignored, nor one a clean-up caused after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/exit.h"
#include "platform/files.h"
#include "tests/support/fault_plan.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

// The fault a run-time error of this number takes along now.
FileFault FaultOf(int dosError) {
  try {
    RunError(dosError, KF_HERE);
  } catch (const ProgramEnd& e) {
    return e.fault;
  }
  return {};
}

TEST(FileFault, ARunTimeErrorNamesTheOperationThatJustFailed) {
  test::TempDir dir;
  const std::string missing = dir / "KERFAL.DAT";
  DosFile f;
  const int err = f.Open(missing, Access::ReadWrite, Share::Compat);
  ASSERT_EQ(err, doserr::kFileNotFound);
  FileFault named = FaultOf(err);
  EXPECT_EQ(named.op, FileOp::Open);
  EXPECT_EQ(named.path, missing);
  EXPECT_EQ(named.dosError, doserr::kFileNotFound);
  // Another number than the one noted: the note is not about this error.
  EXPECT_EQ(FaultOf(doserr::kDiskRead).dosError, 0);

  // A drive without DOOR_DRIVE_Q fails before any host path exists.
  unsetenv("DOOR_DRIVE_Q");
  ASSERT_EQ(f.Create("Q:\\RA\\RA.LOG"), doserr::kPathNotFound);
  named = FaultOf(doserr::kPathNotFound);
  EXPECT_EQ(named.op, FileOp::Create);
  EXPECT_EQ(named.path, "Q:\\RA\\RA.LOG");
  EXPECT_EQ(named.host, "");
  EXPECT_EQ(UnmappedDrive(named.path), 'Q');

  // Once a file opened, the failure before it is history: an error of the
  // same number that no file operation reported names no file.
  test::WriteFileText(dir / "here.txt", "x");
  ASSERT_EQ(f.Open(dir / "here.txt", Access::Read, Share::Compat), 0);
  EXPECT_EQ(FaultOf(doserr::kPathNotFound).dosError, 0);
}

TEST(FileFault, ACleanUpAfterAFailureDoesNotReplaceIt) {
  test::TempDir dir;
  DosFile f;
  ASSERT_EQ(f.Open(dir / "a", Access::Read, Share::Compat), doserr::kFileNotFound);
  {
    FileFaultKept keep;
    ASSERT_EQ(DeleteDosFile(dir / "b"), doserr::kFileNotFound);
  }
  EXPECT_EQ(FaultOf(doserr::kFileNotFound).path, dir / "a");
}

// A write that failed is DOS error 101 whatever the cause; the note says
// which it was where "the disk is full" would send the sysop the wrong way.
TEST(FileFault, AFailedWriteSaysWhetherTheDiskIsFullOrFailing) {
  struct Case {
    const char* what;
    test::SysCall call;
    int error;
    std::string reason;  // empty: the usual words of error 101
  } cases[] = {
      {"write, disk full", test::SysCall::Write, ENOSPC, ""},
      {"write, I/O error", test::SysCall::Write, EIO, "write error (the disk reported an input/output error)"},
      {"write, quota", test::SysCall::Write, EDQUOT,
       "write error (the disk quota of the user the door runs as is used up)"},
      {"write, file too large", test::SysCall::Write, EFBIG,
       "write error (the file has grown as large as the file system allows)"},
      {"flush, I/O error", test::SysCall::Fsync, EIO, "write error (the disk reported an input/output error)"},
      {"flush, disk full", test::SysCall::Fsync, ENOSPC, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    DosFile f;
    ASSERT_EQ(f.OpenOrCreate(dir / "kerfal.dat", Share::Compat), 0);
    test::FaultPlan plan({{.call = c.call, .path = "kerfal.dat", .error = c.error}});
    int err = f.Write("record", 6);
    if (c.call == test::SysCall::Fsync) {
      ASSERT_EQ(err, 0);
      err = f.Sync();
    }
    ASSERT_EQ(err, doserr::kDiskWrite);
    const FileFault named = FaultOf(err);
    EXPECT_EQ(named.op, FileOp::Write);
    EXPECT_EQ(named.reason, c.reason);
    EXPECT_FALSE(named.refused);
  }
}

}  // namespace
}  // namespace kf
