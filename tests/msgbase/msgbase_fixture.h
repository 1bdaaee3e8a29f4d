// Shared set-up of the message base tests: a fresh base directory, a fixed
// clock (31 July 1996, 09:05), the runtime's log in a directory of its own,
// and a way to run the writer in a child process that ends through the
// program's exit path.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbsfiles/msgbase.h"
#include "bbsfiles/raconfig.h"
#include "core/frame.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hudson.h"
#include "tests/support/ra_files.h"
#include "tests/support/temp_dir.h"

namespace kf::test {

// A directory name that joins with "/".
struct DirName {
  std::string p;
  std::string operator/(const std::string& name) const { return p + "/" + name; }
};

struct ChildResult {
  int code = -1;
  bool closedOnExit = false;  // the base was closed and its lock free when the exit chain got past it
};

// True when nobody holds the lock byte of the base in dir.
inline bool LockByteFree(const std::string& dir) {
  std::string name = FindCaseless(dir, "MSGINFO.BBS");
  if (name.empty()) return true;
  int fd = open((dir + "/" + name).c_str(), O_RDWR);
  if (fd < 0) return true;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 407;
  fl.l_len = 1;
  bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
  close(fd);
  return free;
}

class MsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock_);
    Frame().homeDir = logDir_.path() + "/";
    RaConfig() = RaConfigState{};
    Fresh();
  }
  void TearDown() override {
    MsgBase() = MsgBaseState{};
    ExitChain() = ExitChainState{};
    SetClock(nullptr);
  }

  // A new, empty base directory and a fresh writer.
  void Fresh() {
    MsgBase() = MsgBaseState{};
    ExitChain() = ExitChainState{};
    dirs_.push_back(std::make_unique<TempDir>());
    base_.p = dirs_.back()->path();
  }
  const std::string& Dir() const { return base_.p; }
  std::string Log() const { return ReadFileText(logDir_ / "ZOBU.LOG"); }
  void ClearLog() { std::remove(CaselessPath(logDir_ / "ZOBU.LOG").c_str()); }

  static MsgHdrRecord Header(uint8_t board, uint8_t attr, const std::string& to, const std::string& from,
                             const std::string& subject) {
    MsgHdrRecord h;
    ClearMsgHeader(h);
    h.Set(msghdr::Board, board);
    h.Set(msghdr::MsgAttr, attr);
    h.Set(msghdr::WhoTo, to);
    h.Set(msghdr::WhoFrom, from);
    h.Set(msghdr::Subject, subject);
    return h;
  }
  // Opens, locks, adds, unlocks and closes; hdr receives what was written.
  void AddOne(MsgHdrRecord&& hdr, const MsgText& text) { AddOne(hdr, text); }
  void AddOne(MsgHdrRecord& hdr, const MsgText& text) {
    OpenMsgBase(Dir());
    EXPECT_TRUE(LockMsgBase());
    EXPECT_TRUE(AddMessage(hdr, text));
    UnlockMsgBase();
    CloseMsgBase();
  }

  // In a child of RunChild: opens, locks, adds and unlocks as the notice
  // does, then ends with code 78 (77 when the lock was not had).
  [[noreturn]] void AddThenEnd(MsgHdrRecord hdr, const MsgText& text) {
    OpenMsgBase(Dir());
    if (!LockMsgBase()) EndProgram(77);
    AddMessage(hdr, text);
    UnlockMsgBase();
    EndProgram(78);
  }

  // Runs body in a child process as a program: through RunProgram and its
  // exit chain. A handler installed before body runs (so after the
  // writer's own one) reports whether the base was closed and its lock free.
  ChildResult RunChild(const std::function<void()>& body) {
    int p[2];
    if (pipe(p) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      ExitChain() = ExitChainState{};
      MsgBase() = MsgBaseState{};
      ForgetDirectoryListings();  // a program of its own reads its directories afresh
      std::string dir = Dir();
      int fd = p[1];
      InstallExitHandler("test check", [fd, dir] {
        const MsgBaseState& mb = MsgBase();
        bool ok = !mb.open && !mb.locked && !mb.info.IsOpen() && !mb.idx.IsOpen() && !mb.hdr.IsOpen() &&
                  !mb.toIdx.IsOpen() && !mb.txt.IsOpen() && LockByteFree(dir);
        char c = ok ? 'Y' : 'N';
        if (write(fd, &c, 1) != 1) _exit(250);
      });
      _exit(RunProgram(body));
    }
    close(p[1]);
    ChildResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    ForgetDirectoryListings();  // the other program changed them meanwhile
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char c = 0;
    r.closedOnExit = read(p[0], &c, 1) == 1 && c == 'Y';
    close(p[0]);
    return r;
  }

  FakeClock clock_{WallTime{1996, 7, 31, 9, 5, 0, 0, 3}};
  TempDir logDir_;
  DirName base_;
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

}  // namespace kf::test
