// KERFAL for the benchmark of many lines: the door's own code, run as
// door/main.cpp runs it, with a system-call table that times every lock it
// asks for. When the program has ended, what the table saw goes to the file
// KF_LOCK_REPORT names, one line per file that was locked:
//
//   <name> <tries> <conflicts> <waits> <longest wait ns> <all waits ns>
//
// tries: the lock requests (an unlock is none); conflicts: the requests
// answered at once with "held by another" (EAGAIN, EACCES); waits: the
// times the door could not have the lock at its first request; a wait lasts
// from that first request to the answer that ended it (the lock granted, or
// any answer but a conflict), however many tries and sleeps lie between. A
// wait that never ended counts until the program ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "door/flow.h"
#include "doorstart/doorstart.h"
#include "platform/exit.h"
#include "platform/syscalls.h"

namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct FileLocks {
  long tries = 0;
  long conflicts = 0;
  long waits = 0;
  int64_t longestNs = 0;
  int64_t allNs = 0;
};

// The file name of a descriptor, in lower case (a DOS name in any case).
std::string NameOf(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "fd" + std::to_string(fd);
  std::string path(buf, size_t(n));
  std::string name = path.substr(path.rfind('/') + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name;
}

class LockWatch : public kf::SystemCalls {
 public:
  int Lock(int fd, int command, struct flock* lock) override {
    if (command == F_OFD_GETLK || lock->l_type == F_UNLCK) return SystemCalls::Lock(fd, command, lock);
    const int64_t start = NowNs();
    const int r = SystemCalls::Lock(fd, command, lock);
    const int err = errno;
    const int64_t end = NowNs();
    const std::string name = NameOf(fd);
    FileLocks& f = files_[name];
    ++f.tries;
    const bool conflict = r != 0 && (err == EAGAIN || err == EACCES);
    if (conflict) ++f.conflicts;
    // A wait cut short by a signal or a time limit goes on.
    const bool goesOn = conflict || (r != 0 && err == EINTR);
    auto pending = waiting_.find(fd);
    if (pending == waiting_.end() && goesOn) {
      ++f.waits;
      waiting_[fd] = {name, start};
    } else if (pending == waiting_.end() && command == F_OFD_SETLKW) {
      // Granted by the kernel after a wait of its own.
      if (end - start > kKernelWaitNs) {
        ++f.waits;
        Note(f, end - start);
      }
    } else if (pending != waiting_.end() && !goesOn) {
      Note(files_[pending->second.name], end - pending->second.since);
      waiting_.erase(pending);
    }
    errno = err;
    return r;
  }

  void Report(const char* path) {
    const int64_t now = NowNs();
    for (const auto& [fd, w] : waiting_) Note(files_[w.name], now - w.since);
    waiting_.clear();
    FILE* out = std::fopen(path, "w");
    if (!out) return;
    for (const auto& [name, f] : files_)
      std::fprintf(out, "%s %ld %ld %ld %lld %lld\n", name.c_str(), f.tries, f.conflicts, f.waits,
                   static_cast<long long>(f.longestNs), static_cast<long long>(f.allNs));
    std::fclose(out);
  }

 private:
  // A blocking request that took longer than this found the lock held.
  static constexpr int64_t kKernelWaitNs = 50'000;
  struct Waiting {
    std::string name;
    int64_t since;
  };
  static void Note(FileLocks& f, int64_t ns) {
    f.allNs += ns;
    if (ns > f.longestNs) f.longestNs = ns;
  }
  std::map<std::string, FileLocks> files_;
  std::map<int, Waiting> waiting_;
};

}  // namespace

int main() {
  static LockWatch watch;
  kf::SetSystemCalls(&watch);
  const int code = kf::RunProgram([] {
    kf::InitDoorRuntime();
    kf::RunDoorFlow();
  });
  kf::SetSystemCalls(nullptr);
  if (const char* report = std::getenv("KF_LOCK_REPORT")) watch.Report(report);
  return code;
}
