// The failure a run-time error names: the file operation that just failed,
// never an older one that was ignored, nor one a clean-up caused after it.
#include <gtest/gtest.h>

#include <string>

#include "platform/exit.h"
#include "platform/files.h"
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

}  // namespace
}  // namespace kf
