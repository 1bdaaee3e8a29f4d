// KERFAL for the benchmark of many lines: the door's own code, run as
// door/main.cpp runs it, with a system-call table that times every lock it
// asks for. When the program has ended, what the table saw goes to the file
// KF_LOCK_REPORT names, one line per file that was locked:
//
//   <name> <tries> <conflicts> <waits> <longest wait ns> <all waits ns>
//          <longest hold ns> <holds> <all holds ns>
//
// tries: the lock requests (an unlock is none); conflicts: the requests
// answered at once with "held by another" (EAGAIN, EACCES); waits: the
// times the door could not have the lock at its first request; a wait lasts
// from that first request to the answer that ended it (the lock granted, or
// any answer but a conflict), however many tries and sleeps lie between. A
// wait that never ended counts until the program ended. A hold lasts from
// the lock granted to its unlock or the close of the descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <map>
#include <string>

#include "door/flow.h"
#include "doorstart/doorstart.h"
#include "doorstart/wiring.h"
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
  int64_t longestHoldNs = 0;
  long holds = 0;
  int64_t allHoldNs = 0;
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
  int Close(int fd) override {
    EndHold(fd);
    return SystemCalls::Close(fd);
  }
  int Lock(int fd, int command, struct flock* lock) override {
    if (command == F_OFD_GETLK) return SystemCalls::Lock(fd, command, lock);
    if (lock->l_type == F_UNLCK) {
      EndHold(fd);
      return SystemCalls::Lock(fd, command, lock);
    }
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
    if (r == 0 && !held_.count(fd)) held_[fd] = {lock->l_type == F_RDLCK ? name + "(shared)" : name, end};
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
      std::fprintf(out, "%s %ld %ld %ld %lld %lld %lld %ld %lld\n", name.c_str(), f.tries, f.conflicts, f.waits,
                   static_cast<long long>(f.longestNs), static_cast<long long>(f.allNs),
                   static_cast<long long>(f.longestHoldNs), f.holds, static_cast<long long>(f.allHoldNs));
    std::fclose(out);
  }

 private:
  // A blocking request that took longer than this found the lock held.
  static constexpr int64_t kKernelWaitNs = 50'000;
  struct Waiting {
    std::string name;
    int64_t since;
  };
  void EndHold(int fd) {
    auto h = held_.find(fd);
    if (h == held_.end()) return;
    FileLocks& f = files_[h->second.name];
    const int64_t ns = NowNs() - h->second.since;
    f.longestHoldNs = std::max(f.longestHoldNs, ns);
    ++f.holds;
    f.allHoldNs += ns;
    held_.erase(h);
  }
  static void Note(FileLocks& f, int64_t ns) {
    f.allNs += ns;
    if (ns > f.longestNs) f.longestNs = ns;
  }
  std::map<std::string, FileLocks> files_;
  std::map<int, Waiting> waiting_;
  std::map<int, Waiting> held_;  // since when a lock is held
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
