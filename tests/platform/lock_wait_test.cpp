// Waiting for a lock another program holds, on the real clock: the wait
// sleeps in the kernel and wakes the moment the holder lets go, at the wait
// guard's due time, and at a signal, also one that lands a moment before
// the wait enters the kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/slots.h"
#include "platform/syscalls.h"
#include "platform/wait.h"
#include "tests/support/fault_plan.h"
#include "tests/support/temp_dir.h"

namespace kf {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A lock of the whole file by another open of it: to the kernel another
// holder, as another program's would be.
int HoldElsewhere(const std::string& path, short type) {
  const int fd = open(path.c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) ADD_FAILURE() << "cannot hold " << path;
  return fd;
}

// Runs a hook in front of each wait in the kernel (F_OFD_SETLKW), then the
// real call.
class BeforeKernelWait : public SystemCalls {
 public:
  explicit BeforeKernelWait(std::function<void()> hook) : hook_(std::move(hook)) {}
  int Lock(int fd, int command, struct flock* lock) override {
    if (command == F_OFD_SETLKW) hook_();
    return SystemCalls::Lock(fd, command, lock);
  }

 private:
  std::function<void()> hook_;
};

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "KERFAL.DAT";
    std::ofstream(path_) << std::string(720, '\0');
    ASSERT_EQ(ours_.Open(path_, Access::ReadWrite, Share::Compat), 0);
  }
  void TearDown() override {
    PlatformUpcalls().waitGuard = nullptr;
    PlatformUpcalls().waitGuardDueNs = nullptr;
    SetSystemCalls(nullptr);
  }

  test::TempDir dir_;
  std::string path_;
  DosFile ours_;
};

// Readers share the file; a writer waits for every other holder. The wait
// is one try and one sleep in the kernel, which ends as the holder lets go,
// not at the end of the wait nor at the next of many tries.
TEST_F(LockWait, TakenTheMomentTheHolderLetsGo) {
  struct Case {
    const char* what;
    short held;
    LockKind wanted;
    int letGoAfterMs;  // -1: the lock is compatible, no wait
  } cases[] = {
      {"a reader beside a reader", F_RDLCK, LockKind::Shared, -1},
      {"a writer after a reader", F_RDLCK, LockKind::Exclusive, 150},
      {"a reader after a writer", F_WRLCK, LockKind::Shared, 150},
      {"a writer after a writer", F_WRLCK, LockKind::Exclusive, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int other = HoldElsewhere(path_, c.held);
    std::thread letGo;
    if (c.letGoAfterMs >= 0)
      letGo = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.letGoAfterMs));
        close(other);
      });
    test::FaultPlan counting;
    const auto start = Clock::now();
    int conflicts = 0;
    EXPECT_EQ(WaitForLock(ours_, 0, 0, c.wanted, 15'000'000'000, [&] { ++conflicts; }), 0);
    const int64_t waited = MsSince(start);
    if (c.letGoAfterMs < 0) {
      EXPECT_EQ(conflicts, 0);
      EXPECT_EQ(counting.Calls(test::SysCall::Lock), 1);
      close(other);
    } else {
      letGo.join();
      EXPECT_EQ(conflicts, 1);
      EXPECT_GE(waited, c.letGoAfterMs - 5);
      EXPECT_LT(waited, 5000) << "woken when the lock was let go, not at the end of the wait";
      EXPECT_EQ(counting.Calls(test::SysCall::Lock), 2) << "one try, one wait in the kernel";
    }
    ASSERT_EQ(ours_.UnlockWholeFile(), 0);
  }
}

// While the other program keeps the lock, the wait wakes at the guard's due
// time and runs the guard, which may end the program; with nothing due it
// sleeps to its end, and gives up there.
TEST_F(LockWait, GuardRunsAtItsDueTimeAndTheWaitEndsAtItsLimit) {
  const int other = HoldElsewhere(path_, F_WRLCK);
  int runs = 0;
  PlatformUpcalls().waitGuard = [&runs] {
    if (++runs == 4) EndProgram(0);
  };
  PlatformUpcalls().waitGuardDueNs = [] { return int64_t(40'000'000); };
  auto start = Clock::now();
  EXPECT_THROW((void)WaitForLock(ours_, 0, 0, LockKind::Exclusive, 15'000'000'000), ProgramEnd);
  int64_t waited = MsSince(start);
  EXPECT_EQ(runs, 4);
  EXPECT_GE(waited, 3 * 40 - 5) << "three sleeps to the guard's due time";
  EXPECT_LT(waited, 5000);

  PlatformUpcalls().waitGuard = nullptr;
  PlatformUpcalls().waitGuardDueNs = nullptr;
  start = Clock::now();
  EXPECT_EQ(WaitForLock(ours_, 0, 0, LockKind::Exclusive, 200'000'000), doserr::kLockViolation);
  waited = MsSince(start);
  EXPECT_GE(waited, 195);
  EXPECT_LT(waited, 5000);
  close(other);
}

// What the door does with a wait the kernel cannot finish: a signal that
// asks the program to end ends it at once through its exit path (code 0),
// whether it comes during the wait or a moment before the wait entered the
// kernel, when nothing but the wait's own timer could still wake it; and a
// time limit that ran out before the wait entered the kernel still ends it.
// Each case runs as a program in a child process that waits up to 20
// seconds for a lock held all that time; it must be over within 2.
TEST_F(LockWait, SignalsAndTimeLimitsEndTheWaitWhereverTheyLand) {
  struct Case {
    const char* what;
    int signal;          // sent by the test once the child waits; 0: none
    bool raiseFirst;     // the child raises SIGTERM itself just before the kernel wait
    int64_t limitNs;     // the wait's limit
    int sleepFirstMs;    // the child sleeps past that limit just before the kernel wait
    int code;            // the child's exit code
  } cases[] = {
      {"SIGTERM during the wait", SIGTERM, false, 20'000'000'000, 0, 0},
      {"SIGINT during the wait", SIGINT, false, 20'000'000'000, 0, 0},
      {"SIGTERM a moment before the wait entered the kernel", 0, true, 20'000'000'000, 0, 0},
      {"the limit passed before the wait entered the kernel", 0, false, 30'000'000, 100, 33},
  };
  const int other = HoldElsewhere(path_, F_WRLCK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      ExitChain() = ExitChainState{};
      BeforeKernelWait hook([&] {
        const char b = 1;
        (void)!write(ready[1], &b, 1);
        if (c.raiseFirst) raise(SIGTERM);
        if (c.sleepFirstMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.sleepFirstMs));
      });
      SetSystemCalls(&hook);
      const int code = RunProgram([&] {
        DosFile f;
        if (f.Open(path_, Access::ReadWrite, Share::Compat) != 0) EndProgram(90);
        EndProgram(WaitForLock(f, 0, 0, LockKind::Exclusive, c.limitNs));
      });
      _exit(code);
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1) << "the child never waited";
    close(ready[0]);
    if (c.signal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // inside the kernel by now
      kill(pid, c.signal);
    }
    const auto start = Clock::now();
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (MsSince(start) > 10'000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the wait went on";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(MsSince(start), 2000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
  }
  close(other);
}

}  // namespace
}  // namespace kf
