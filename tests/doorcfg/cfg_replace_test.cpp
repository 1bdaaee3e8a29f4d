// Saving KERFAL.CFG over an old one, as KFSETUP and KFCHANGE do: what the
// sysop set up on the old file (mode, owner, a symbolic link to a shared
// file) stays, the new file reaches the disk before it takes the old one's
// place, and a crash or a failing call on the way leaves the old file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doorcfg/doorcfg.h"
#include "platform/filefault.h"
#include "platform/syscalls.h"
#include "tests/support/fault_plan.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

namespace fs = std::filesystem;

// This text must differ from NewText(), since the tests tell a kept file from a replaced one by
// its content alone.
constexpr char kOld[] = "old configuration\r\n";

CfgLines NewLines() {
  CfgLines l;
  l[0] = kCfgHeaderText;
  l[1] = "2";
  l[25] = "1";
  return l;
}

// Builds the expected bytes independently of WriteCfgLines: each element, empty or not, is
// followed by CR LF.
std::string NewText() {
  std::string t;
  for (const auto& l : NewLines()) t += l + "\r\n";
  return t;
}

// stat follows links, so for a link this is the mode of the file at its end. The mask drops the
// file type bits. A failed stat is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value; the zeroed struct then gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// lstat looks at the link itself, where stat would describe its target. A path that does not exist
// also gives false.
bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// With the error_code overload a path that is no link yields an empty string instead of an
// exception.
std::string LinkText(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// Files left over with ".new" in a directory tree.
std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().string().ends_with(".new")) out.push_back(e.path().string());
  return out;
}

// The mode is set by chmod after the write because a mode given at creation would lose the bits in
// the umask. ASSERT here leaves only this helper; the calling test goes on.
void WriteWithMode(const std::string& path, const std::string& text, mode_t mode) {
  test::WriteFileText(path, text);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The door directory door/ and a shared/ directory beside it.
class CfgReplace : public ::testing::Test {
 public:
  // Also called by hand from tests that loop over cases. mkdir fails on an existing directory, so
  // both trees must be removed before each such call.
  void SetUp() override {
    ASSERT_EQ(mkdir(Door().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Shared().c_str(), 0755), 0);
  }
  // The paths are public because the case lambdas work on a CfgReplace&, through which a derived
  // test class may not reach protected members.
  std::string Door() const { return tmp_ / "door"; }
  std::string Shared() const { return tmp_ / "shared"; }
  std::string Cfg() const { return Door() + "/kerfal.cfg"; }

 protected:
  test::TempDir tmp_;
};

TEST_F(CfgReplace, TheOldFilesModeAndLinksStay) {
  struct Case {
    const char* what;
    std::function<void(CfgReplace&)> prepare;
    std::string link;    // the link text that must stay at door/kerfal.cfg ("" for no link)
    std::string target;  // the file that gets the new content
    mode_t mode;         // its mode afterwards
  } cases[] = {
      {"a plain file of mode 0640",
       [](CfgReplace& t) { WriteWithMode(t.Cfg(), kOld, 0640); }, "", "door/kerfal.cfg", 0640},
      {"a file named in upper case, mode 0600",
       [](CfgReplace& t) { WriteWithMode(t.Door() + "/KERFAL.CFG", kOld, 0600); }, "", "door/KERFAL.CFG", 0600},
      {"a relative link to a shared file of mode 0604",
       [](CfgReplace& t) {
         WriteWithMode(t.Shared() + "/kerfal.cfg", kOld, 0604);
         // A relative link text is resolved from the directory holding the link, so from door/ it
         // leads to the shared/ directory beside it.
         ASSERT_EQ(symlink("../shared/kerfal.cfg", t.Cfg().c_str()), 0);
       },
       "../shared/kerfal.cfg", "shared/kerfal.cfg", 0604},
      {"a link to a link to a file in another case, mode 0660",
       [](CfgReplace& t) {
         WriteWithMode(t.Shared() + "/Node1.CFG", kOld, 0660);
         // The chain is door/kerfal.cfg to shared/current to shared/Node1.CFG. If the save
         // replaced shared/current instead of following it, Node1.CFG would keep the old text and
         // the content check would fail.
         ASSERT_EQ(symlink((t.Shared() + "/Node1.CFG").c_str(), (t.Shared() + "/current").c_str()), 0);
         ASSERT_EQ(symlink("../shared/current", t.Cfg().c_str()), 0);
       },
       "../shared/current", "shared/Node1.CFG", 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Door());
    fs::remove_all(Shared());
    SetUp();
    c.prepare(*this);

    // The name is passed in lower case in every case, so the KERFAL.CFG case passes only if the
    // writer finds the existing file regardless of case.
    ASSERT_EQ(WriteCfgLines(Door() + "/kerfal.cfg", NewLines()), 0);

    std::string target = tmp_ / c.target;
    EXPECT_EQ(test::ReadFileText(target), NewText());
    EXPECT_EQ(ModeOf(target), c.mode);
    EXPECT_FALSE(IsLink(target));
    if (c.link.empty()) {
      EXPECT_FALSE(IsLink(Cfg()));
    } else {
      EXPECT_TRUE(IsLink(Cfg()));
      EXPECT_EQ(LinkText(Cfg()), c.link);
    }
    // Nothing else appears: no second file in another case, no ".new".
    EXPECT_EQ(std::distance(fs::directory_iterator(Door()), fs::directory_iterator()), 1);
    EXPECT_EQ(Leftovers(tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(CfgReplace, ANewFileOrALinkToNoFileYetGetsTheUmasksMode) {
  struct Case {
    mode_t umask;
    bool viaLink;
    mode_t mode;
  } cases[] = {{022, false, 0644}, {027, false, 0640}, {002, true, 0664}, {077, true, 0600}};
  for (const auto& c : cases) {
    fs::remove_all(Door());
    fs::remove_all(Shared());
    SetUp();
    if (c.viaLink) {
      // The link dangles at this point. The save has to create the file where the link points and
      // leave the link in place.
      ASSERT_EQ(symlink("../shared/made-later.cfg", Cfg().c_str()), 0);
    }
    mode_t saved = umask(c.umask);
    int err = WriteCfgLines(Cfg(), NewLines());
    // The umask belongs to the whole process, so it is put back before the ASSERT, which could
    // otherwise leave the test with it changed.
    umask(saved);
    ASSERT_EQ(err, 0);
    std::string target = c.viaLink ? Shared() + "/made-later.cfg" : Cfg();
    EXPECT_EQ(test::ReadFileText(target), NewText());
    EXPECT_EQ(ModeOf(target), c.mode) << std::oct << c.umask;
    EXPECT_EQ(IsLink(Cfg()), c.viaLink);
  }
}

TEST_F(CfgReplace, OwnerAndGroupStayWhereTheProgramMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the old file another owner";
  WriteWithMode(Cfg(), kOld, 0640);
  // A file newly created by root would have uid 0, so finding 65534 afterwards shows that the
  // owner was carried over to the replacement.
  ASSERT_EQ(chown(Cfg().c_str(), 65534, 65534), 0);
  ASSERT_EQ(WriteCfgLines(Cfg(), NewLines()), 0);
  struct stat st {};
  ASSERT_EQ(stat(Cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A stale kerfal.cfg.new that is a link to some other file is removed, not
// written through.
TEST_F(CfgReplace, AStaleNewFileIsNotFollowed) {
  WriteWithMode(Cfg(), kOld, 0640);
  test::WriteFileText(Shared() + "/victim", "keep me");
  // Opening this name for writing without removing it first would follow the link and overwrite
  // the victim.
  ASSERT_EQ(symlink((Shared() + "/victim").c_str(), (Cfg() + ".new").c_str()), 0);
  ASSERT_EQ(WriteCfgLines(Cfg(), NewLines()), 0);
  EXPECT_EQ(test::ReadFileText(Shared() + "/victim"), "keep me");
  EXPECT_EQ(test::ReadFileText(Cfg()), NewText());
  EXPECT_EQ(Leftovers(tmp_.path()), std::vector<std::string>{});
}

// Records the order of the calls that make the new file durable.
class CallLog : public SystemCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    int fd = SystemCalls::Open(path, flags, mode);
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();  // a directory
    // Fsync receives only a descriptor, so its name is remembered here. A number reused after a
    // close gets the name of the newer file.
    if (fd >= 0) paths_[fd] = fs::path(p).filename().string();
    return fd;
  }
  int Fsync(int fd) override {
    // The entry is made before the real call, so the log shows the order of attempts, whether or
    // not they succeed.
    log_.push_back("fsync " + paths_[fd]);
    return SystemCalls::Fsync(fd);
  }
  int Rename(const char* from, const char* to) override {
    log_.push_back("rename " + fs::path(from).filename().string() + " " + fs::path(to).filename().string());
    return SystemCalls::Rename(from, to);
  }
  std::vector<std::string> log_;

 private:
  std::map<int, std::string> paths_;
};

TEST_F(CfgReplace, TheNewFileIsFlushedBeforeTheRenameAndTheDirectoryAfter) {
  WriteWithMode(Cfg(), kOld, 0640);
  // Here the directory of the link and that of the real file differ: the entry is renamed in
  // shared/, so that is the directory to flush, not door/.
  ASSERT_EQ(symlink("../shared/x.cfg", (Door() + "/linked.cfg").c_str()), 0);
  CallLog calls;
  SetSystemCalls(&calls);
  int plain = WriteCfgLines(Cfg(), NewLines());
  int linked = WriteCfgLines(Door() + "/linked.cfg", NewLines());
  // The hook is removed before the first ASSERT, because calls is a local object and an early
  // return would leave the pointer dangling.
  SetSystemCalls(nullptr);
  ASSERT_EQ(plain, 0);
  ASSERT_EQ(linked, 0);
  // Flushing the file first keeps the name from ever pointing at content not yet on disk; flushing
  // the directory afterwards makes the rename itself last.
  EXPECT_EQ(calls.log_, (std::vector<std::string>{
                            "fsync kerfal.cfg.new", "rename kerfal.cfg.new kerfal.cfg", "fsync door",
                            "fsync x.cfg.new", "rename x.cfg.new x.cfg", "fsync shared"}));
}

// A program killed between writing kerfal.cfg.new and the rename (here: it
// ends inside the rename call) leaves the old KERFAL.CFG whole; the next
// save replaces the new file left behind.
TEST_F(CfgReplace, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  class DieAtRename : public SystemCalls {
   public:
    // _exit runs no destructors and flushes no stdio buffers, so the writer gets no chance to
    // clean up, much as if it had been killed.
    int Rename(const char*, const char*) override { _exit(9); }
  };
  WriteWithMode(Cfg(), kOld, 0640);
  // The save runs in a child so that only the child dies, while the parent inspects the files it
  // left in the same directory.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static DieAtRename die;
    SetSystemCalls(&die);
    (void)WriteCfgLines(Cfg(), NewLines());
    // Status 0 means the save returned without reaching the rename, which the parent tells apart
    // from 9. _exit also keeps the child from running on into the remaining tests.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9) << "the rename was reached";
  EXPECT_EQ(test::ReadFileText(Cfg()), kOld);
  EXPECT_EQ(ModeOf(Cfg()), 0640u);
  // The new text is already complete at the moment of the rename, so nothing is still waiting to
  // be written when the names change.
  EXPECT_EQ(test::ReadFileText(Cfg() + ".new"), NewText());

  ASSERT_EQ(WriteCfgLines(Cfg(), NewLines()), 0);
  EXPECT_EQ(test::ReadFileText(Cfg()), NewText());
  EXPECT_EQ(Leftovers(tmp_.path()), std::vector<std::string>{});
}

TEST_F(CfgReplace, AFailingCallLeavesTheOldFileAndNoNewFile) {
  using test::Fault;
  using test::SysCall;
  // The run-time error line names the step and the file (LastFileFault).
  struct Case {
    Fault fault;
    int err;
    FileOp op;
    // Compared with the end of the reported path. A failed rename names the destination,
    // door/kerfal.cfg; the other steps name the .new file.
    const char* file;
  } cases[] = {
      {{.call = SysCall::Write, .path = "kerfal.cfg.new", .error = ENOSPC}, 101, FileOp::Write, "kerfal.cfg.new"},
      {{.call = SysCall::Write, .path = "kerfal.cfg.new", .error = EIO}, 101, FileOp::Write, "kerfal.cfg.new"},
      {{.call = SysCall::Fsync, .path = "kerfal.cfg.new", .error = EIO}, 101, FileOp::Write, "kerfal.cfg.new"},
      {{.call = SysCall::Chmod, .path = "kerfal.cfg.new", .error = EPERM}, 5, FileOp::Create, "kerfal.cfg.new"},
      {{.call = SysCall::Rename, .path = "kerfal.cfg.new", .error = EIO}, 101, FileOp::Rename, "door/kerfal.cfg"},
      {{.call = SysCall::Open, .path = "kerfal.cfg.new", .error = EACCES}, 5, FileOp::Create, "kerfal.cfg.new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::SysCallName(c.fault.call));
    WriteWithMode(Cfg(), kOld, 0640);
    // Declared outside the block because the plan's lifetime ends with that block, before the
    // files are checked.
    int err;
    {
      test::FaultPlan plan({c.fault});
      err = WriteCfgLines(Cfg(), NewLines());
      // Exactly one hit proves that the planned call was really made and failed; a fault that
      // never matched would test nothing.
      EXPECT_EQ(plan.Fired(), 1) << plan.Report();
    }
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(LastFileFault().op, c.op);
    EXPECT_EQ(LastFileFault().dosError, c.err);
    EXPECT_TRUE(LastFileFault().host.ends_with(c.file)) << LastFileFault().host;
    EXPECT_EQ(test::ReadFileText(Cfg()), kOld);
    EXPECT_EQ(ModeOf(Cfg()), 0640u);
    EXPECT_EQ(Leftovers(tmp_.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kf
