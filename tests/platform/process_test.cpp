// Descriptors a program was given by its parent: all but the ones it keeps
// become close-on-exec.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace kf {
namespace {

// In a child of the test, so that the test program's own descriptors stay
// as they are: descriptors 20 to 26 open without close-on-exec, then
// CloseOnExecExcept(keep); the result is one letter a descriptor, "k" for
// one still inherited, "c" for close-on-exec, "-" for closed.
std::string MarkedInAChild(const std::vector<int>& keep) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 20; fd <= 26; ++fd)
      if (dup2(out[1], fd) < 0) _exit(1);
    CloseOnExecExcept(keep);
    std::string flags;
    for (int fd = 0; fd <= 26; ++fd) {
      if (fd >= 3 && fd < 20) continue;
      int f = fcntl(fd, F_GETFD);
      flags += f < 0 ? '-' : (f & FD_CLOEXEC) ? 'c' : 'k';
    }
    ssize_t w = write(out[1], flags.data(), flags.size());
    _exit(w == ssize_t(flags.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? got : "child failed";
}

TEST(CloseOnExecExcept, MarksAllButStandardIoAndTheKeptOnes) {
  struct Case {
    const char* name;
    std::vector<int> keep;
    std::string flags;  // descriptors 0-2, then 20-26
  };
  const Case cases[] = {
      {"nothing kept", {}, "kkk" "ccccccc"},
      {"one in the middle", {23}, "kkk" "ccckccc"},
      {"neighbours and the last", {21, 22, 26}, "kkk" "ckkccck"},
      {"the first, unsorted, twice, none open and -1", {24, 20, 24, 99, -1}, "kkk" "kccckcc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarkedInAChild(c.keep), c.flags);
  }
}

}  // namespace
}  // namespace kf
