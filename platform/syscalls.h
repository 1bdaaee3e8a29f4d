// The system calls platform/ makes on files and on the caller's line, in one
// replaceable table. The process uses the real calls unless a test installed
// another table (SetSystemCalls), as a test replaces the clock with
// SetClock; a test's table can then make a chosen call fail with EINTR, a
// short count, ENOSPC or EIO at the moment it matters.
//
// Each entry has the arguments and the result of the system call it stands
// for (-1 and errno on failure) and does nothing else: retrying on EINTR and
// completing a short count is the callers' job, so a replaced table sees
// every try. Path lookups (stat, directory reads) and starting programs are
// not in the table; reading a symbolic link is.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cerrno>

struct flock;

namespace kf {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // Files and descriptors.
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual ssize_t Read(int fd, void* buf, size_t n);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual ssize_t Pread(int fd, void* buf, size_t n, off_t offset);
  virtual ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset);
  virtual int Fsync(int fd);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  virtual ssize_t Readlink(const char* path, char* buf, size_t size);
  // fcntl with a lock: F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK.
  virtual int Lock(int fd, int command, struct flock* lock);
  // fcntl with a number or nothing: F_GETFL, F_SETFL, F_GETFD,
  // F_DUPFD_CLOEXEC.
  virtual int Fcntl(int fd, int command, int arg);
  virtual int Dup2(int from, int to);
  virtual int Poll(struct pollfd* fds, nfds_t n, int timeoutMs);
  // A file mapped for reading, and the mapping let go.
  virtual void* Mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset);
  virtual int Munmap(void* addr, size_t n);

  // Sockets and terminals.
  virtual ssize_t Send(int fd, const void* buf, size_t n, int flags);
  virtual int Socket(int domain, int type, int protocol);
  virtual int Connect(int fd, const struct sockaddr* address, socklen_t length);
  virtual int Shutdown(int fd, int how);
  virtual int Getsockopt(int fd, int level, int name, void* value, socklen_t* length);
  virtual int Setsockopt(int fd, int level, int name, const void* value, socklen_t length);
  virtual int Ioctl(int fd, unsigned long request, void* arg);
  virtual int Tcgetattr(int fd, struct termios* t);
  virtual int Tcsetattr(int fd, int when, const struct termios* t);
  virtual int Tcflush(int fd, int queue);
};

// The table of the process: the real calls unless a test installed another.
SystemCalls& Sys();
void SetSystemCalls(SystemCalls* calls);  // nullptr puts the real calls back

// Calls call() again for as long as it fails with EINTR, which is never an
// error. Not for close(): a descriptor is gone even when close() says EINTR.
template <class Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

}  // namespace kf
