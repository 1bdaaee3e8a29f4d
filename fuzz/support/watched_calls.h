// The platform's system calls, watched by a fuzz target (kept apart from
// harness.h: the system headers it needs name things the targets' own
// namespaces name too).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/syscalls.h"

namespace kf::fuzz {

// The real system calls of the platform's table, watched while the object
// lives: a path about to be opened is shown to allowOpen, which may refuse
// it (the open fails with EACCES, so nothing outside a target's own
// directories is ever read or made); a write or send is shown to onWrite
// before it is made, and the bytes it moved are counted by descriptor;
// shutdowns (a hang-up of a socket line) are counted.
class WatchedCalls : public SystemCalls {
 public:
  WatchedCalls();
  ~WatchedCalls() override;
  WatchedCalls(const WatchedCalls&) = delete;
  WatchedCalls& operator=(const WatchedCalls&) = delete;

  std::function<bool(const std::string& path, int flags)> allowOpen;
  std::function<void(int fd, size_t n)> onWrite;
  std::map<int, size_t> written;
  int shutdowns = 0;

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  ssize_t Send(int fd, const void* buf, size_t n, int flags) override;
  int Shutdown(int fd, int how) override;
};

}  // namespace kf::fuzz
