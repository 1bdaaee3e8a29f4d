// The real system calls behind the table of platform/syscalls.h.
#include "platform/syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace kf {

// Each member hands its arguments to one global function and returns that result at once, so errno
// still holds the call's own value when a caller such as RetryOnEintr tests for -1 and EINTR.
// Callers reach these members through Sys(), which dispatches virtually to whichever table
// SetSystemCalls last put in place.
int SystemCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemCalls::Close(int fd) { return ::close(fd); }
ssize_t SystemCalls::Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
// A short count goes back as it is: if 4 of 10 bytes are taken, WriteAll adds 4 and calls again
// for the other 6.
ssize_t SystemCalls::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t SystemCalls::Pread(int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
ssize_t SystemCalls::Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
int SystemCalls::Fsync(int fd) { return ::fsync(fd); }
int SystemCalls::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemCalls::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SystemCalls::Rename(const char* from, const char* to) { return ::rename(from, to); }
int SystemCalls::Unlink(const char* path) { return ::unlink(path); }
int SystemCalls::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemCalls::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
ssize_t SystemCalls::Readlink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }
// Apart from Fcntl because fcntl's variadic third argument must be a pointer for lock commands and
// an int for the others.
int SystemCalls::Lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int SystemCalls::Fcntl(int fd, int command, int arg) { return ::fcntl(fd, command, arg); }
int SystemCalls::Dup2(int from, int to) { return ::dup2(from, to); }
int SystemCalls::Poll(struct pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); }
// Failure is MAP_FAILED, not a null pointer.
void* SystemCalls::Mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, n, prot, flags, fd, offset);
}
int SystemCalls::Munmap(void* addr, size_t n) { return ::munmap(addr, n); }

ssize_t SystemCalls::Send(int fd, const void* buf, size_t n, int flags) { return ::send(fd, buf, n, flags); }
int SystemCalls::Socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int SystemCalls::Connect(int fd, const struct sockaddr* address, socklen_t length) {
  return ::connect(fd, address, length);
}
int SystemCalls::Shutdown(int fd, int how) { return ::shutdown(fd, how); }
int SystemCalls::Getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  return ::getsockopt(fd, level, name, value, length);
}
int SystemCalls::Setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(fd, level, name, value, length);
}
int SystemCalls::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int SystemCalls::Tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
// tcsetattr reports success when any of the requested changes took effect, so 0 does not prove
// that all did.
int SystemCalls::Tcsetattr(int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); }
int SystemCalls::Tcflush(int fd, int queue) { return ::tcflush(fd, queue); }

namespace {
// constinit sets both objects before any dynamic initialisation, so Sys() already works in another
// file's static constructors.
constinit SystemCalls g_real;
constinit SystemCalls* g_calls = &g_real;
}  // namespace

SystemCalls& Sys() { return *g_calls; }
// The table is not owned: it must outlive its time as the installed one. Mapping nullptr to g_real
// keeps g_calls non-null, which Sys() needs to dereference it unchecked.
void SetSystemCalls(SystemCalls* calls) { g_calls = calls ? calls : &g_real; }

}  // namespace kf
