// Faults in chosen system calls. A FaultPlan takes the place of the
// platform's table of system calls (platform/syscalls.h) while it lives and
// makes the calls its rules name fail, with an errno (EINTR, ENOSPC, EIO,
// ...) or with a short count, at the moment a test wants; every other call
// goes to the system. It counts the calls it sees as well.
//
//   FaultPlan plan;  // installed until it goes out of scope
//   // the 3rd write to a file whose path ends in kerfal.dat is 5 bytes short
//   plan.Add({.call = SysCall::Write, .path = "kerfal.dat", .nth = 3, .shortBy = 5});
//   // the next write to the caller's line is interrupted, once
//   plan.Add({.call = SysCall::Write, .fd = lineFd, .error = EINTR});
//
// The same rules as text, for KF_FAULTS of the door's test build: rules
// separated by ';', each a call name followed by ':key=value' fields
// (fd, path, nth, times, errno, short, most, delay, after):
//   write:path=kerfal.dat:nth=3:short=5;write:fd=5:errno=EINTR
//   write:path=kerfal.dat:most=100;write:path=kerfal.dat:nth=2:delay=500
//     (a record written in two parts, a stall of half a second between)
//   fsync:path=msghdr.bbs:after=kill
//     (the process dies by SIGKILL the moment its first flush of
//     MSGHDR.BBS has returned: a crash at that point, with no exit path)
//
// A power cut: with KeepDurableCopies (KF_FAULTS_DURABLE=DIR for the test
// builds), each file is copied into DIR as it stands the moment a flush of
// it returns, so that after a kill the test knows what had reached the
// disk; PowerCut then lays out what a power cut at that moment could leave
// (the writes made since each file's last flush lost, or their pages
// zeros), as a crash test of a database does.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syscalls.h"

namespace kf::test {

// The calls of the table as a rule names them. Write stands for write,
// pwrite and send; Read for read and pread; Terminal for tcgetattr,
// tcsetattr and tcflush; SockOpt for getsockopt and setsockopt; Chmod and
// Chown for fchmod and fchown.
enum class SysCall {
  Open, Close, Read, Write, Fsync, Truncate, Stat, Rename, Unlink, Lock, Fcntl, Dup, Poll,
  Socket, Connect, Shutdown, SockOpt, Ioctl, Terminal, Chmod, Chown, Readlink,
};
const char* SysCallName(SysCall call);

struct Fault {
  SysCall call = SysCall::Write;
  // Which calls the rule counts: those on descriptor fd (-1: any), those on
  // a file whose path ends in path, case ignored (empty: any; a rename
  // matches by either name).
  int fd = -1;
  std::string path{};
  // The nth counted call is the first that fails, and `times` of them fail
  // in a row (0: every one from the nth on).
  int nth = 1;
  int times = 1;
  // How a call fails: with errno `error`, or, for a read or a write, by
  // moving shortBy bytes fewer or at most atMost bytes (never less than 1).
  int error = 0;
  size_t shortBy = 0;
  size_t atMost = 0;
  // A stall: the call first waits this many milliseconds (of the real
  // clock), then fails as above or, with neither, goes ahead as asked.
  int delayMs = 0;
  // A crash: once the call has gone ahead (or failed as above), the
  // process kills itself with SIGKILL, so no exit handler, buffer or
  // destructor runs after it.
  bool killAfter = false;
};

class FaultPlan : public SystemCalls {
 public:
  // Installs itself as the process's table, with the rules given.
  explicit FaultPlan(std::vector<Fault> faults = {});
  // The real calls come back.
  ~FaultPlan() override;
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // Adds a rule; returns its number for Fired.
  size_t Add(Fault fault);
  // Parses rules written as text (see above). False, with the reason in
  // *error, when the text is not a plan.
  static bool Parse(std::string_view text, std::vector<Fault>* faults, std::string* error);

  // How often rule k (or any rule) made a call fail.
  int Fired(size_t k) const;
  int Fired() const;
  // How many calls rule k counted, failed or not.
  int Seen(size_t k) const;
  // The calls seen: all of them, or those of a kind (on descriptor fd, -1:
  // on any).
  int Calls() const;
  int Calls(SysCall call, int fd = -1) const;
  // One line per rule: the rule and how often it fired.
  std::string Report() const;
  // From now on each file flushed is copied into dir (by its name) once
  // the flush has returned; "" stops it.
  void KeepDurableCopies(std::string dir);

  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override;
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override;
  int Fsync(int fd) override;
  int Ftruncate(int fd, off_t length) override;
  int Fstat(int fd, struct stat* st) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  ssize_t Readlink(const char* path, char* buf, size_t size) override;
  int Lock(int fd, int command, struct flock* lock) override;
  int Fcntl(int fd, int command, int arg) override;
  int Dup2(int from, int to) override;
  int Poll(struct pollfd* fds, nfds_t n, int timeoutMs) override;
  ssize_t Send(int fd, const void* buf, size_t n, int flags) override;
  int Socket(int domain, int type, int protocol) override;
  int Connect(int fd, const struct sockaddr* address, socklen_t length) override;
  int Shutdown(int fd, int how) override;
  int Getsockopt(int fd, int level, int name, void* value, socklen_t* length) override;
  int Setsockopt(int fd, int level, int name, const void* value, socklen_t length) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Tcgetattr(int fd, struct termios* t) override;
  int Tcsetattr(int fd, int when, const struct termios* t) override;
  int Tcflush(int fd, int queue) override;

 private:
  struct Rule {
    Fault fault;
    int seen = 0;
    int fired = 0;
  };
  // What a call is to do: fail with error, or move n bytes.
  struct Verdict {
    int error = 0;
    size_t n = 0;
    int delayMs = 0;
    bool kill = false;
  };
  // Counts the call and decides it. name and other are the files it names
  // (an open's, a rename's); without them a rule's path is looked for
  // behind fd.
  Verdict Decide(SysCall call, int fd, size_t n = 0, const char* name = nullptr,
                 const char* other = nullptr);
  static bool Failed(const Verdict& v);
  // The end of a call: a crash when the verdict asks for one, else result.
  template <class R>
  static R Done(const Verdict& v, R result);
  std::string PathOf(int fd) const;

  void CopyDurable(int fd);

  mutable std::mutex mu_;
  std::string durableDir_;
  std::vector<Rule> rules_;
  std::map<int, std::string> openPaths_;  // descriptors opened while installed
  std::map<std::pair<SysCall, int>, int> calls_;
};

// The test builds of the programs (tests/support/faultdoor, faultchange):
// the plan that KF_FAULTS holds, parsed and installed, with `rewrite`
// applied to the text first (the door names its line "fd=line"). Null
// without a plan; false, with the reason in *error, for a text that is not
// a plan.
bool InstallPlanFromEnvironment(std::unique_ptr<FaultPlan>* plan, std::string* error,
                                std::string (*rewrite)(std::string) = nullptr);
// Once the program has ended: the real calls come back, and each rule and
// how often it fired go to the file KF_FAULTS_REPORT names.
void FinishPlanFromEnvironment(std::unique_ptr<FaultPlan>* plan);
// The exit code of a test build whose KF_FAULTS does not parse.
constexpr int kBadPlanExit = 250;

// What a power cut leaves of the writes made since a file's last flush.
enum class PowerCutLoss {
  Lost,    // none of them: the file is as it was flushed
  Zeroed,  // its length reached the disk, the pages of the bytes past the
           // length it was flushed with did not: zeros; bytes changed in
           // place are as flushed
  Kept,    // all of them (its pages were written back in time)
};
// Lays dir out as a power cut at the moment a process was killed leaves
// it: each file by how, or by kept for the names (lower case) it lists. A
// file's flushed state is its copy in durableDir, else what it held in
// before (the files as they were before the process ran, taken to be on
// the disk), else nothing: a file made and never flushed is gone.
void PowerCut(const std::string& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& before,
              const std::string& durableDir, PowerCutLoss how,
              const std::vector<std::pair<std::string, PowerCutLoss>>& kept = {});

}  // namespace kf::test
