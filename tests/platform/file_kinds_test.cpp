// What the file layer opens: only regular files, without ever waiting on a
// FIFO; files read whole no larger than their limit; the files the program
// makes for itself never written through a link planted at their name; and
// the mode a new file gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/replacefile.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

// A regression here would hang in open() or read(): the alarm ends the test
// program instead, with a clear failure.
class Watchdog {
 public:
  Watchdog() { alarm(20); }
  ~Watchdog() { alarm(0); }
};

bool IsRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A socket bound at path, for as long as it lives.
struct BoundSocket {
  int fd = -1;
  explicit BoundSocket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  }
  ~BoundSocket() { close(fd); }
};

// Every way of opening a file by name, each on a name that holds no regular
// file: DOS error 5 at once, the reason naming what is there, and the thing
// itself left as it was.
TEST(FileKinds, EveryOpenRefusesWhatIsNoRegularFileWithoutWaiting) {
  Watchdog watchdog;
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  BoundSocket sock(dir / "sock");
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
  struct Kind {
    const char* name;
    const char* reason;
  } kinds[] = {
      {"fifo", "a FIFO (named pipe), not a regular file"},
      {"sock", "a socket, not a regular file"},
      {"dir", "a directory, not a regular file"},
      {"zero", "a character device, not a regular file"},
      {"null", "a character device, not a regular file"},
  };
  struct Way {
    const char* name;
    std::function<int(const std::string&)> open;
  } ways[] = {
      {"read", [](const std::string& p) { DosFile f; return f.Open(p, Access::Read, Share::Compat); }},
      {"read, deny write", [](const std::string& p) { DosFile f; return f.Open(p, Access::Read, Share::DenyWrite); }},
      {"write", [](const std::string& p) { DosFile f; return f.Open(p, Access::Write, Share::Compat); }},
      {"read/write", [](const std::string& p) { DosFile f; return f.Open(p, Access::ReadWrite, Share::DenyNone); }},
      {"read/write, the name exactly",
       [](const std::string& p) { DosFile f; return f.OpenExact(p, Access::ReadWrite, Share::DenyNone); }},
      {"create", [](const std::string& p) { DosFile f; return f.Create(p); }},
      {"open or create", [](const std::string& p) { DosFile f; return f.OpenOrCreate(p, Share::DenyNone); }},
      {"open or create, personal",
       [](const std::string& p) { DosFile f; return f.OpenOrCreate(p, Share::Compat, NewFileMode::Personal); }},
      {"text", [](const std::string& p) { TextReader r; return r.Open(p, 4096); }},
  };
  for (const Kind& k : kinds) {
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(k.name) + ", " + w.name);
      EXPECT_EQ(w.open(dir / k.name), doserr::kNotRegularFile);
      EXPECT_TRUE(FileRefused(doserr::kNotRegularFile));
      EXPECT_EQ(LastFileFault().reason, k.reason);
      EXPECT_EQ(LastFileFault().host, dir / k.name);
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
  EXPECT_TRUE(IsLink(dir / "zero"));

  // A refusal is told apart from any other failure of the same number.
  if (geteuid() != 0) {
    test::WriteFileText(dir / "locked", "x");
    chmod((dir / "locked").c_str(), 0);
    DosFile f;
    EXPECT_EQ(f.Open(dir / "locked", Access::Read, Share::Compat), doserr::kAccessDenied);
    EXPECT_FALSE(FileRefused(doserr::kAccessDenied));
  }
  DosFile f;
  EXPECT_EQ(f.Open(dir / "missing", Access::Read, Share::Compat), doserr::kFileNotFound);
  EXPECT_FALSE(FileRefused(doserr::kFileNotFound));
}

// A refusal is a run-time error where a failure to open otherwise means "no
// such file"; any other failure is left to the caller.
TEST(FileKinds, StopIfRefusedEndsOnlyOnARefusal) {
  Watchdog watchdog;
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "NODE1.RA").c_str(), 0644), 0);
  auto end = [](const std::function<void()>& fn) -> int {
    try {
      fn();
    } catch (const ProgramEnd& e) {
      EXPECT_TRUE(e.runtimeError);
      EXPECT_EQ(e.fault.reason, "a FIFO (named pipe), not a regular file");
      return e.code;
    }
    return -1;
  };
  EXPECT_EQ(end([&] {
              TextReader r;
              StopIfRefused(r.Open(dir / "node1.ra", 4096), KF_HERE);
            }),
            5);
  EXPECT_EQ(end([&] {
              TextReader r;
              StopIfRefused(r.Open(dir / "node2.ra", 4096), KF_HERE);
            }),
            -1);
}

// A sysop's link to a shared file is followed; with Links::Refuse (a file
// the program makes for itself) the link is refused and nothing is made or
// written at its target.
TEST(FileKinds, LinksAreFollowedOnlyWhereTheSysopMayMakeThem) {
  test::TempDir dir;
  test::WriteFileText(dir / "shared.cfg", "shared\r\n");
  ASSERT_EQ(symlink("shared.cfg", (dir / "kerfal.cfg").c_str()), 0);
  ASSERT_EQ(symlink("not-yet", (dir / "dangling").c_str()), 0);

  TextReader r;
  ASSERT_EQ(r.Open(dir / "kerfal.cfg", 4096), 0) << "a sysop's link is followed";
  std::string line;
  ASSERT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, "shared");

  DosFile f;
  EXPECT_EQ(f.Open(dir / "kerfal.cfg", Access::ReadWrite, Share::Compat, Links::Refuse), doserr::kNotRegularFile);
  EXPECT_EQ(LastFileFault().reason, "a symbolic link, not a regular file");
  EXPECT_EQ(f.OpenOrCreate(dir / "kerfal.cfg", Share::Compat, NewFileMode::Personal, Links::Refuse),
            doserr::kNotRegularFile);
  EXPECT_EQ(f.OpenOrCreate(dir / "dangling", Share::Compat, NewFileMode::Personal, Links::Refuse),
            doserr::kNotRegularFile);
  EXPECT_FALSE(test::FileExists(dir / "not-yet")) << "nothing made through the link";
  EXPECT_EQ(test::ReadFileText(dir / "shared.cfg"), "shared\r\n");

  // Followed, a link to a file still to be made makes it, as before.
  ASSERT_EQ(f.OpenOrCreate(dir / "dangling", Share::Compat), 0);
  EXPECT_TRUE(IsRegular(dir / "not-yet"));
  f.Close();

  // Refused links aside, an ordinary file opens and is made as usual.
  ASSERT_EQ(f.OpenOrCreate(dir / "kerfal.dat.torn", Share::Compat, NewFileMode::Personal, Links::Refuse), 0);
  ASSERT_EQ(f.Write("abc", 3), 0);
  f.Close();
  ASSERT_EQ(f.OpenOrCreate(dir / "kerfal.dat.torn", Share::Compat, NewFileMode::Personal, Links::Refuse), 0);
  ASSERT_EQ(f.SeekEnd(), 0);
  EXPECT_EQ(f.Position(), 3u) << "an existing file is opened, not made anew";
}

// CreateNew makes a file only where nothing is; CreateFresh makes the
// program's own file whatever was left at the name, and never writes
// through what was there.
TEST(FileKinds, FilesMadeAndDeletedAgainAreNeverWrittenThroughWhatWasThere) {
  Watchdog watchdog;
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> leave;  // at "userdoes.1"; victim holds "keep"
  } cases[] = {
      {"nothing", [](const test::TempDir&) {}},
      {"the file a crash left", [](const test::TempDir& d) { test::WriteFileText(d / "userdoes.1", "old text\r\n"); }},
      {"a link to the victim", [](const test::TempDir& d) { ASSERT_EQ(symlink("victim", (d / "userdoes.1").c_str()), 0); }},
      {"a link to nothing yet",
       [](const test::TempDir& d) { ASSERT_EQ(symlink("made-later", (d / "userdoes.1").c_str()), 0); }},
      {"a hard link to the victim",
       [](const test::TempDir& d) { ASSERT_EQ(link((d / "victim").c_str(), (d / "userdoes.1").c_str()), 0); }},
      {"a FIFO", [](const test::TempDir& d) { ASSERT_EQ(mkfifo((d / "userdoes.1").c_str(), 0644), 0); }},
      {"a socket", [](const test::TempDir& d) { BoundSocket s(d / "userdoes.1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFileText(dir / "victim", "keep");
    c.leave(dir);
    DosFile f;
    ASSERT_EQ(f.CreateFresh(dir / "UserDoes.1"), 0);
    ASSERT_EQ(f.Write("Using a door\r\n", 14), 0);
    f.Close();
    EXPECT_TRUE(IsRegular(dir / "userdoes.1"));
    EXPECT_EQ(test::ReadFileText(dir / "userdoes.1"), "Using a door\r\n");
    EXPECT_EQ(test::ReadFileText(dir / "victim"), "keep");
    EXPECT_FALSE(test::FileExists(dir / "made-later"));
  }

  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "userdoes.1").c_str(), 0755), 0);
  DosFile f;
  EXPECT_EQ(f.CreateFresh(dir / "UserDoes.1"), doserr::kNotRegularFile);
  EXPECT_EQ(LastFileFault().reason, "a directory, not a regular file");

  // CreateNew: only where nothing is, a link included.
  test::WriteFileText(dir / "victim", "keep");
  ASSERT_EQ(symlink("victim", (dir / "planted").c_str()), 0);
  EXPECT_EQ(f.CreateNew(dir / "planted"), doserr::kAccessDenied);
  EXPECT_EQ(LastFileFault().reason, "a symbolic link, not a regular file");
  EXPECT_EQ(f.CreateNew(dir / "victim"), doserr::kAccessDenied);
  EXPECT_EQ(LastFileFault().reason, "a file of that name is there already");
  EXPECT_EQ(test::ReadFileText(dir / "victim"), "keep");
  EXPECT_TRUE(IsLink(dir / "planted"));
  EXPECT_EQ(f.CreateNew(dir / "New.Torn"), 0);
  EXPECT_TRUE(IsRegular(dir / "new.torn")) << "made under its name in lower case";
  // CreateNewExact and OpenExact: the same, under the name as spelt.
  EXPECT_EQ(f.CreateNewExact(dir / "planted"), doserr::kAccessDenied);
  EXPECT_EQ(LastFileFault().reason, "a symbolic link, not a regular file");
  EXPECT_EQ(f.CreateNewExact(dir / "victim"), doserr::kAccessDenied);
  EXPECT_EQ(test::ReadFileText(dir / "victim"), "keep");
  EXPECT_EQ(f.OpenExact(dir / "planted", Access::ReadWrite, Share::DenyNone, Links::Refuse), doserr::kNotRegularFile);
  EXPECT_EQ(f.CreateNewExact(dir / "Exact.Name"), 0);
  EXPECT_TRUE(IsRegular(dir / "Exact.Name"));
  EXPECT_EQ(f.OpenExact(dir / "exact.name", Access::Read, Share::Compat), doserr::kFileNotFound)
      << "no other case is looked for";
}

// Callers' personal data: 0660 less the umask for a file made new; a file
// that exists keeps its mode. Everything else the program makes: 0666 less
// the umask, as before.
TEST(FileKinds, PersonalDataIsMadeWithoutAccessForOthers) {
  struct Case {
    mode_t umask;
    NewFileMode mode;
    mode_t made;
  } cases[] = {
      {022, NewFileMode::Personal, 0640}, {002, NewFileMode::Personal, 0660},
      {077, NewFileMode::Personal, 0600}, {0, NewFileMode::Personal, 0660},
      {022, NewFileMode::Shared, 0644},   {002, NewFileMode::Shared, 0664},
  };
  const mode_t saved = umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << (c.mode == NewFileMode::Personal ? " personal" : " shared"));
    umask(c.umask);
    test::TempDir dir;
    DosFile f;
    ASSERT_EQ(f.OpenOrCreate(dir / "KERFAL.DAT", Share::Compat, c.mode), 0);
    f.Close();
    EXPECT_EQ(ModeOf(dir / "kerfal.dat"), c.made);
    ASSERT_EQ(f.CreateNew(dir / "kerfal.dat.torn", c.mode), 0);
    f.Close();
    EXPECT_EQ(ModeOf(dir / "kerfal.dat.torn"), c.made);

    // A file the sysop made keeps the mode the sysop gave it.
    test::WriteFileText(dir / "users.lst", "");
    chmod((dir / "users.lst").c_str(), 0604);
    ASSERT_EQ(f.OpenOrCreate(dir / "USERS.LST", Share::Compat, c.mode), 0);
    f.Close();
    EXPECT_EQ(ModeOf(dir / "users.lst"), 0604u);
  }
  umask(saved);
}

// Files read whole: up to their limit, and refused beyond it before they
// fill memory, whatever their size says.
TEST(FileKinds, AFileReadWholeIsRefusedBeyondItsLimit) {
  test::TempDir dir;
  test::WriteFileText(dir / "fits", std::string(4096, 'x'));
  test::WriteFileText(dir / "over", std::string(4097, 'x'));
  test::WriteFileText(dir / "huge", "KERFAL CFG FILE\r\n");
  ASSERT_EQ(truncate((dir / "huge").c_str(), off_t(1) << 40), 0);  // 1 TiB, no room on the disk
  struct Case {
    std::string path;
    size_t limit;
    int err;
    size_t got;
  } cases[] = {
      {dir / "fits", 4096, 0, 4096},
      {dir / "over", 4096, doserr::kFileTooLarge, 0},
      {dir / "huge", 4096, doserr::kFileTooLarge, 0},
      // A file of /proc says it is empty and is not: read, it is still held
      // to the limit.
      {"/proc/self/status", 64, doserr::kFileTooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosFile f;
    ASSERT_EQ(f.Open(c.path, Access::Read, Share::Compat), 0);
    std::string data = "left over";
    EXPECT_EQ(f.ReadWhole(&data, c.limit), c.err);
    EXPECT_EQ(data.size(), c.got);
    if (c.err) {
      EXPECT_TRUE(FileRefused(c.err));
      EXPECT_EQ(LastFileFault().op, FileOp::Read);
      EXPECT_EQ(LastFileFault().reason,
                "larger than such a file can be (more than " + std::to_string(c.limit) + " bytes)");
    }
  }
  DosFile f;
  ASSERT_EQ(f.Open("/proc/self/status", Access::Read, Share::Compat), 0);
  std::string status;
  ASSERT_EQ(f.ReadWhole(&status, 1 << 20), 0);
  EXPECT_NE(status.find("Pid:"), std::string::npos) << "read to its real end";

  // Records read to the end are held to theirs.
  ASSERT_EQ(f.Open(dir / "over", Access::Read, Share::Compat), 0);
  uint64_t size = 0;
  EXPECT_EQ(f.SizeAtMost(4097, &size), 0);
  EXPECT_EQ(f.SizeAtMost(4096, &size), doserr::kFileTooLarge);
}

// KERFAL.CFG, replaced whole by KFSETUP and KFCHANGE, is only ever
// replaced where it is a regular file.
TEST(FileKinds, OnlyARegularFileIsReplacedWhole) {
  Watchdog watchdog;
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "kerfal.cfg").c_str(), 0644), 0);
  EXPECT_EQ(ReplaceFileWhole(dir / "kerfal.cfg", "new\r\n"), doserr::kNotRegularFile);
  EXPECT_EQ(LastFileFault().reason, "a FIFO (named pipe), not a regular file");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "kerfal.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(test::FileExists(dir / "kerfal.cfg.new"));
}

}  // namespace
}  // namespace kf
