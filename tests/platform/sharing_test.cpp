// DOS sharing modes and region locks as open file description locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

// Runs DosFile against real files in a temporary directory, where several handles open on one path
// play the part of separate programs. SetUp writes a fresh 100-byte file before each fixture test,
// so offsets and sizes count from a known length. Calls return 0 or a DOS error code, and a test
// drives one handle into a lock held by another, then releases it and tries again. This works
// inside one process because the locks belong to the open file; the classic POSIX lock needs a
// forked child instead. The TextReader test at the end stands apart and makes its own directory.
class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "EXITINFO.BBS";
    std::ofstream(path) << std::string(100, 'a');
  }
  test::TempDir dir;
  std::string path;
};

TEST_F(Sharing, ReadersShareDenyWriteExcludesWriters) {
  DosFile r1, r2, w;
  ASSERT_EQ(r1.Open(path, Access::Read, Share::DenyWrite), 0);
  EXPECT_EQ(r2.Open(path, Access::Read, Share::DenyWrite), 0) << "readers share";
  EXPECT_EQ(w.Open(path, Access::ReadWrite, Share::DenyWrite), doserr::kAccessDenied);
  // Both readers have to go before the writer gets in; a single shared lock left behind would
  // still refuse it.
  r1.Close();
  r2.Close();
  EXPECT_EQ(w.Open(path, Access::ReadWrite, Share::DenyWrite), 0);
  DosFile r3;
  // The same rule from the other side: w now holds the file for writing, so even a reader is
  // turned away.
  EXPECT_EQ(r3.Open(path, Access::Read, Share::DenyWrite), doserr::kAccessDenied);
  DosFile none;
  EXPECT_EQ(none.Open(path, Access::Read, Share::DenyNone), 0) << "deny-none takes no lock";
}

TEST_F(Sharing, ClassicPosixLockOfAnotherProgramConflicts) {
  // Another Linux program holding a classic write lock keeps us out.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A classic lock belongs to a process and is lost when that process closes any descriptor of the
  // file, so it is held in a child that does nothing else.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    // Start and length stay zero, which from SEEK_SET means the whole file however long it grows.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &fl);
    // Sent after the lock call, so the parent's blocking read cannot return before the lock has
    // been asked for.
    char b = 1;
    (void)!write(fds[1], &b, 1);
    pause();
    _exit(0);
  }
  char b;
  ASSERT_EQ(read(fds[0], &b, 1), 1);
  DosFile f;
  EXPECT_EQ(f.Open(path, Access::Read, Share::DenyWrite), doserr::kAccessDenied);
  kill(pid, SIGKILL);
  // Reaping the child makes sure it has ended, and its lock with it, before the second open.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(f.Open(path, Access::Read, Share::DenyWrite), 0);
}

TEST_F(Sharing, RegionLockConflictIsLockViolation) {
  DosFile a, b;
  ASSERT_EQ(a.Open(path, Access::ReadWrite, Share::DenyNone), 0);
  ASSERT_EQ(b.Open(path, Access::ReadWrite, Share::DenyNone), 0);
  // Byte 407 lies past the end of the 100-byte file; a region lock does not need the bytes to
  // exist.
  ASSERT_EQ(a.LockRegion(407, 1), 0);
  EXPECT_EQ(b.LockRegion(407, 1), doserr::kLockViolation);
  EXPECT_EQ(b.LockRegion(408, 1), 0) << "the next byte is free";
  ASSERT_EQ(a.UnlockRegion(407, 1), 0);
  EXPECT_EQ(b.LockRegion(407, 1), 0);
}

TEST_F(Sharing, HeldByOtherSeesLocksWithoutTakingOne) {
  DosFile a, b, c;
  ASSERT_EQ(a.Open(path, Access::ReadWrite, Share::Compat), 0);
  ASSERT_EQ(b.Open(path, Access::ReadWrite, Share::Compat), 0);
  EXPECT_FALSE(a.HeldByOther());
  EXPECT_FALSE(b.HeldByOther()) << "a looked without locking";
  ASSERT_EQ(c.Open(path, Access::Read, Share::DenyWrite), 0);  // a reader's shared lock
  EXPECT_TRUE(a.HeldByOther());
  c.Close();
  EXPECT_FALSE(a.HeldByOther());
}

// A size kept from the open is not trusted across a lock: a lock on one
// file may guard others (the message base's lock byte in MSGINFO.BBS
// guards the files beside it), and what another program appended before
// the lock was granted must count, with no wait in between.
TEST_F(Sharing, ALockOnAnyFileMakesTheSizesKeptFromTheOpensStale) {
  const std::string guard = dir / "MSGINFO.BBS";
  std::ofstream(guard) << std::string(406, '\0');
  struct Case {
    const char* name;
    bool waiting;
  };
  for (const Case& c : {Case{"a lock taken at once", false}, Case{"a lock waited for", true}}) {
    SCOPED_TRACE(c.name);
    // Cuts the file back to 100 bytes, so the second case does not start from the first one's 151.
    std::ofstream(path, std::ios::trunc) << std::string(100, 'a');
    DosFile data, lock;
    ASSERT_EQ(data.Open(path, Access::ReadWrite, Share::DenyNone), 0);
    ASSERT_EQ(lock.Open(guard, Access::ReadWrite, Share::DenyNone), 0);
    // Another program appends while it holds the guard, then lets go.
    std::ofstream(path, std::ios::app) << std::string(50, 'b');
    const int err = c.waiting ? lock.LockRegionWaiting(406, 1, LockKind::Exclusive, 1'000'000'000)
                              : lock.LockRegion(406, 1, LockKind::Exclusive);
    ASSERT_EQ(err, 0);
    uint64_t size = 0;
    ASSERT_EQ(data.Size(&size), 0);
    EXPECT_EQ(size, 150u);
    // With the old size of 100 the "c" would land on the first "b" instead of at offset 150.
    ASSERT_EQ(data.SeekEnd(), 0);
    ASSERT_EQ(data.Write("c", 1), 0);
    ASSERT_EQ(lock.UnlockRegion(406, 1), 0);
  }
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string(100, 'a') + std::string(50, 'b') + "c");
}

TEST_F(Sharing, ReadExactShortIsError100AndWritesGrowTheFile) {
  DosFile f;
  ASSERT_EQ(f.Open(path, Access::ReadWrite, Share::DenyWrite), 0);
  char buf[200];
  EXPECT_EQ(f.ReadExact(buf, 200), doserr::kDiskRead);
  // Seeking past the end is allowed; the two bytes written at 150 make the size 152, with a gap
  // after byte 99.
  ASSERT_EQ(f.Seek(150), 0);
  ASSERT_EQ(f.Write("zz", 2), 0);
  uint64_t size = 0;
  ASSERT_EQ(f.Size(&size), 0);
  EXPECT_EQ(size, 152u);
}

TEST_F(Sharing, MissingFileAndDirectory) {
  DosFile f;
  EXPECT_EQ(f.Open(dir / "NOPE.BBS", Access::Read, Share::DenyWrite), doserr::kFileNotFound);
  EXPECT_EQ(f.Open(dir / "NODIR/NOPE.BBS", Access::Read, Share::DenyWrite), doserr::kPathNotFound);
  EXPECT_EQ(f.Create(dir / "NODIR/NEW.BBS"), doserr::kPathNotFound);
  EXPECT_EQ(f.Open(dir.path(), Access::Read, Share::DenyWrite), doserr::kAccessDenied);
  EXPECT_FALSE(DosFileExists(dir / "NOPE.BBS"));
}

TEST(TextReader, LineEndsAndCtrlZ) {
  test::TempDir dir;
  // The literal is split after \x1a because the "a" of "after" would otherwise be read as another
  // hex digit.
  std::ofstream(dir / "T.TXT") << "one\r\ntwo\nthree\rfour\x1a" "after";
  std::vector<std::string> lines;
  TextReader reader;
  ASSERT_EQ(reader.Open(dir / "t.txt", 4096), 0);
  for (std::string line; reader.ReadLine(&line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
}

}  // namespace
}  // namespace kf
