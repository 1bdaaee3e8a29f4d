/*
 * Installs the object as the platform's system calls for its lifetime; each override consults its
 * hook or counter and hands the call to the base class, except an open that allowOpen refuses.
 */
#include "fuzz/support/watched_calls.h"

#include <cerrno>

namespace kf::fuzz {

WatchedCalls::WatchedCalls() { SetSystemCalls(this); }
WatchedCalls::~WatchedCalls() { SetSystemCalls(nullptr); }

int WatchedCalls::Open(const char* path, int flags, mode_t mode) {
  if (allowOpen && !allowOpen(path, flags)) {
    errno = EACCES;
    return -1;
  }
  return SystemCalls::Open(path, flags, mode);
}

ssize_t WatchedCalls::Write(int fd, const void* buf, size_t n) {
  if (onWrite) onWrite(fd, n);
  const ssize_t r = SystemCalls::Write(fd, buf, n);
  // A failed call returns -1, which as a size_t would spoil the count.
  if (r > 0) written[fd] += size_t(r);
  return r;
}

ssize_t WatchedCalls::Send(int fd, const void* buf, size_t n, int flags) {
  if (onWrite) onWrite(fd, n);
  const ssize_t r = SystemCalls::Send(fd, buf, n, flags);
  if (r > 0) written[fd] += size_t(r);
  return r;
}

int WatchedCalls::Shutdown(int fd, int how) {
  ++shutdowns;
  return SystemCalls::Shutdown(fd, how);
}

}  // namespace kf::fuzz
