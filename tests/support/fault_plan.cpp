// The fault plan of tests/support/fault_plan.h.
#include "tests/support/fault_plan.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kf::test {

namespace {

// The order must follow the SysCall enumerators: SysCallName indexes this table by enumerator, and
// Parse casts the index back.
constexpr const char* kNames[] = {
    "open", "close", "read", "write", "fsync", "truncate", "stat", "rename", "unlink", "lock",
    "fcntl", "dup", "poll", "socket", "connect", "shutdown", "sockopt", "ioctl", "termios",
    "chmod", "chown", "readlink",
};
constexpr size_t kCallKinds = sizeof kNames / sizeof kNames[0];
// Stops the build when the number of names no longer fits the enumerators; two names in swapped
// places would still pass.
static_assert(kCallKinds == size_t(SysCall::Readlink) + 1);

struct ErrnoName {
  const char* name;
  int value;
};
// Used both ways: Parse turns a name into its number, RuleText a number into its name. Errors not
// listed here are written as digits.
constexpr ErrnoName kErrnos[] = {
    {"EINTR", EINTR},   {"EIO", EIO},         {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
    {"EFBIG", EFBIG},   {"EAGAIN", EAGAIN},   {"EPIPE", EPIPE},   {"ECONNRESET", ECONNRESET},
    {"ENOLCK", ENOLCK}, {"EACCES", EACCES},   {"EBADF", EBADF},   {"ENOMEM", ENOMEM},
    {"EROFS", EROFS},   {"ENOENT", ENOENT},   {"EINVAL", EINVAL}, {"EMFILE", EMFILE},
};

// Compares the tail only, ignoring case, so "users.bbs" matches "/tmp/USERS.BBS" and also
// "oldusers.bbs".
bool EndsWithNoCase(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && strncasecmp(s.data() + s.size() - end.size(), end.data(), end.size()) == 0;
}

bool Number(std::string_view s, long* out) {
  // Nine digits keep the value at 999999999 or less, so the casts to int in Parse lose nothing.
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Gives at least one part, even for empty text, so Parse may look at fields[0]. Empty parts are
// kept: "a::b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Writes a rule back in the syntax Parse reads, for the report. Effects that are not set are left
// out; nth and times are written even at their defaults.
std::string RuleText(const Fault& f) {
  std::string t = SysCallName(f.call);
  if (f.fd >= 0) t += ":fd=" + std::to_string(f.fd);
  if (!f.path.empty()) t += ":path=" + f.path;
  t += ":nth=" + std::to_string(f.nth) + ":times=" + std::to_string(f.times);
  if (f.error) {
    std::string name = std::to_string(f.error);
    for (const ErrnoName& e : kErrnos)
      if (e.value == f.error) name = e.name;
    t += ":errno=" + name;
  }
  if (f.shortBy) t += ":short=" + std::to_string(f.shortBy);
  if (f.atMost) t += ":most=" + std::to_string(f.atMost);
  if (f.delayMs) t += ":delay=" + std::to_string(f.delayMs);
  if (f.killAfter) t += ":after=kill";
  return t;
}

}  // namespace

const char* SysCallName(SysCall call) { return kNames[size_t(call)]; }

FaultPlan::FaultPlan(std::vector<Fault> faults) {
  for (Fault& f : faults) Add(std::move(f));
  // Installed last, so that the rules are in place when the first call comes through.
  SetSystemCalls(this);
}

FaultPlan::~FaultPlan() { SetSystemCalls(nullptr); }

// The index returned is the k that Fired and Seen take.
size_t FaultPlan::Add(Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(Rule{std::move(fault)});
  return rules_.size() - 1;
}

// Rules are parted by semicolons and fields by colons. "write:nth=2:errno=EIO;fsync:after=kill"
// gives two rules: the second matching write fails with EIO, and the process dies after an fsync.
// On failure faults may already hold the rules before the bad one, so use it only after true.
bool FaultPlan::Parse(std::string_view text, std::vector<Fault>* faults, std::string* error) {
  faults->clear();
  for (std::string_view ruleText : Split(text, ';')) {
    // Allows a trailing semicolon.
    if (ruleText.empty()) continue;
    std::vector<std::string_view> fields = Split(ruleText, ':');
    Fault f;
    auto fail = [&](const std::string& why) {
      *error = std::string(ruleText) + ": " + why;
      return false;
    };
    size_t kind = 0;
    while (kind < kCallKinds && fields[0] != kNames[kind]) ++kind;
    if (kind == kCallKinds) return fail("no such call");
    f.call = SysCall(kind);
    for (size_t i = 1; i < fields.size(); ++i) {
      size_t eq = fields[i].find('=');
      if (eq == std::string_view::npos) return fail("a field needs key=value");
      std::string_view key = fields[i].substr(0, eq), value = fields[i].substr(eq + 1);
      long v = 0;
      if (key == "path") {
        // A path cannot contain a colon or semicolon, since the text was split at those first; an
        // equals sign is fine, as only the first one parts key and value.
        f.path = std::string(value);
      } else if (key == "after") {
        if (value != "kill") return fail("after takes kill");
        f.killAfter = true;
      } else if (key == "errno") {
        f.error = 0;
        for (const ErrnoName& e : kErrnos)
          if (value == e.name) f.error = e.value;
        // A number is tried only when the table has no such name. Zero is refused because an error
        // of 0 means that the call does not fail.
        if (!f.error && !(Number(value, &v) && v > 0)) return fail("unknown errno");
        if (!f.error) f.error = int(v);
      } else if (!Number(value, &v)) {
        return fail("not a number: " + std::string(value));
      } else if (key == "fd") {
        // This branch and those below rely on Number having filled v in the test above them, so
        // keys that take text have to be handled before it.
        f.fd = int(v);
      } else if (key == "nth") {
        if (v < 1) return fail("nth counts from 1");
        f.nth = int(v);
      } else if (key == "times") {
        // 0 means without end: from nth on, each matching call is due (see Decide).
        f.times = int(v);
      } else if (key == "short") {
        f.shortBy = size_t(v);
      } else if (key == "delay") {
        f.delayMs = int(v);
      } else if (key == "most") {
        if (v < 1) return fail("most moves at least one byte");
        f.atMost = size_t(v);
      } else {
        return fail("unknown field " + std::string(key));
      }
    }
    // Refuses a rule that would match calls and change nothing; "delay=0" alone counts as such.
    if (!f.error && !f.shortBy && !f.atMost && !f.delayMs && !f.killAfter)
      return fail("says neither errno nor short nor most nor delay nor after");
    faults->push_back(std::move(f));
  }
  if (faults->empty()) {
    *error = "no rule";
    return false;
  }
  return true;
}

int FaultPlan::Fired(size_t k) const {
  std::lock_guard<std::mutex> lock(mu_);
  return k < rules_.size() ? rules_[k].fired : 0;
}

int FaultPlan::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const Rule& r : rules_) n += r.fired;
  return n;
}

// Counts the calls that matched the rule, including those before its nth and after its times ran
// out, so it can exceed Fired(k).
int FaultPlan::Seen(size_t k) const {
  std::lock_guard<std::mutex> lock(mu_);
  return k < rules_.size() ? rules_[k].seen : 0;
}

int FaultPlan::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& [key, count] : calls_) n += count;
  return n;
}

// A negative fd adds up all descriptors. Calls made by path, such as open and rename, are counted
// under descriptor -1.
int FaultPlan::Calls(SysCall call, int fd) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& [key, count] : calls_)
    if (key.first == call && (fd < 0 || key.second == fd)) n += count;
  return n;
}

std::string FaultPlan::Report() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const Rule& r : rules_) out += RuleText(r.fault) + " fired " + std::to_string(r.fired) + "\n";
  return out;
}

// Takes no lock itself, because its callers already hold mu_, which cannot be locked twice by one
// thread. Descriptors not opened through the plan are looked up in /proc with a direct readlink,
// which is neither counted nor made to fail.
std::string FaultPlan::PathOf(int fd) const {
  auto it = openPaths_.find(fd);
  if (it != openPaths_.end()) return it->second;
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Counts the call, then lets each rule that matches it count too; the first rule whose turn it is
// sets the outcome. Without one, the verdict keeps the full n and no error.
FaultPlan::Verdict FaultPlan::Decide(SysCall call, int fd, size_t n, const char* name, const char* other) {
  std::lock_guard<std::mutex> lock(mu_);
  ++calls_[{call, fd}];
  Verdict verdict{0, n};
  bool decided = false;
  std::string behindFd;
  bool looked = false;
  for (Rule& r : rules_) {
    const Fault& f = r.fault;
    if (f.call != call) continue;
    if (f.fd >= 0 && f.fd != fd) continue;
    if (!f.path.empty()) {
      bool match = false;
      // Names passed with the call take precedence over the descriptor. For a rename, either the
      // old or the new name may match.
      if (name || other) {
        match = (name && EndsWithNoCase(name, f.path)) || (other && EndsWithNoCase(other, f.path));
      } else if (fd >= 0) {
        // Looked up at most once per call, and only if a rule with a path needs it.
        if (!looked) behindFd = PathOf(fd);
        looked = true;
        match = EndsWithNoCase(behindFd, f.path);
      }
      if (!match) continue;
    }
    ++r.seen;
    // With nth 2 and times 3, the calls seen as 2, 3 and 4 are due.
    bool turn = r.seen >= f.nth && (f.times == 0 || r.seen < f.nth + f.times);
    // A rule that is due after another has decided still counted the call as seen, but does not
    // fire; its turn is used up.
    if (!turn || decided) continue;
    decided = true;
    ++r.fired;
    verdict.delayMs = f.delayMs;
    verdict.kill = f.killAfter;
    if (f.error) {
      verdict.error = f.error;
    } else {
      size_t m = n;
      if (f.atMost) m = std::min(m, f.atMost);
      // With n 100, most 40 and short 10, 30 bytes are moved. A short larger than the count leaves
      // 1.
      if (f.shortBy) m = m > f.shortBy ? m - f.shortBy : 1;
      // At least one byte remains of a non-empty request, so a shortened read does not pass for
      // the end of the file; a request for 0 stays 0.
      verdict.n = std::max<size_t>(std::min(m, n), n ? 1 : 0);
    }
  }
  return verdict;
}

// Each call is decided first; a failure sets errno and the call returns -1
// without the system seeing it (close excepted: the descriptor goes).
bool FaultPlan::Failed(const Verdict& v) {
  // The delay comes first, whether the call then fails or goes ahead. nanosleep writes the time
  // left back into ts, so a signal does not start the wait over.
  if (v.delayMs > 0) {
    struct timespec ts {v.delayMs / 1000, long(v.delayMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  if (!v.error) return false;
  errno = v.error;
  return true;
}

template <class R>
R FaultPlan::Done(const Verdict& v, R result) {
  // Callers pass the result of the finished call, so a kill strikes after the call took effect, or
  // after its planned failure.
  if (v.kill) {
    // Nothing after the call may run: no exit handler, no flush of a
    // buffer, no destructor.
    ::kill(::getpid(), SIGKILL);
    // Keeps this thread from returning to its caller before the signal ends the process.
    for (;;) ::pause();
  }
  return result;
}

int FaultPlan::Open(const char* path, int flags, mode_t mode) {
  Verdict v = Decide(SysCall::Open, -1, 0, path);
  if (Failed(v)) return Done(v, -1);
  // The qualified name runs the base class's call rather than coming back into this override.
  int fd = SystemCalls::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mu_);
    // Kept as the caller spelled it, so that rules with a path can match later calls that only
    // have the descriptor.
    openPaths_[fd] = path;
  }
  return Done(v, fd);
}

int FaultPlan::Close(int fd) {
  Verdict v = Decide(SysCall::Close, fd);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Forgotten before the real close: afterwards another thread's Open could get the same number,
    // and its new entry would be the one erased.
    openPaths_.erase(fd);
  }
  int r = SystemCalls::Close(fd);  // the descriptor goes whatever close says
  if (Failed(v)) return Done(v, -1);
  return Done(v, r);
}

ssize_t FaultPlan::Read(int fd, void* buf, size_t n) {
  Verdict v = Decide(SysCall::Read, fd, n);
  if (Failed(v)) return Done<ssize_t>(v, -1);
  return Done(v, SystemCalls::Read(fd, buf, v.n));
}

ssize_t FaultPlan::Write(int fd, const void* buf, size_t n) {
  Verdict v = Decide(SysCall::Write, fd, n);
  if (Failed(v)) return Done<ssize_t>(v, -1);
  return Done(v, SystemCalls::Write(fd, buf, v.n));
}

ssize_t FaultPlan::Pread(int fd, void* buf, size_t n, off_t offset) {
  // Shares its kind with Read, so one rule's nth counts both together. Pwrite and Send join Write
  // in the same way.
  Verdict v = Decide(SysCall::Read, fd, n);
  if (Failed(v)) return Done<ssize_t>(v, -1);
  return Done(v, SystemCalls::Pread(fd, buf, v.n, offset));
}

ssize_t FaultPlan::Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  Verdict v = Decide(SysCall::Write, fd, n);
  if (Failed(v)) return Done<ssize_t>(v, -1);
  return Done(v, SystemCalls::Pwrite(fd, buf, v.n, offset));
}

ssize_t FaultPlan::Send(int fd, const void* buf, size_t n, int flags) {
  Verdict v = Decide(SysCall::Write, fd, n);
  if (Failed(v)) return Done<ssize_t>(v, -1);
  return Done(v, SystemCalls::Send(fd, buf, v.n, flags));
}

int FaultPlan::Fsync(int fd) {
  Verdict v = Decide(SysCall::Fsync, fd);
  if (Failed(v)) return Done(v, -1);
  const int r = SystemCalls::Fsync(fd);
  // Copied only after a successful fsync, and before Done, so a rule that kills after the fsync
  // still leaves the copy behind.
  if (r == 0) CopyDurable(fd);
  return Done(v, r);
}

void FaultPlan::KeepDurableCopies(std::string dir) {
  std::lock_guard<std::mutex> lock(mu_);
  durableDir_ = std::move(dir);
}

void FaultPlan::CopyDurable(int fd) {
  std::string dir, path;
  {
    // Held for the directory and the path lookup only; the file is copied without it, so other
    // calls need not wait.
    std::lock_guard<std::mutex> lock(mu_);
    if (durableDir_.empty()) return;
    dir = durableDir_;
    path = PathOf(fd);
  }
  if (path.empty()) return;
  // File streams do not pass through the plan, so the copying neither uses up a rule's count nor
  // meets a fault.
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the last part of the path is kept, so files of the same name in different directories
  // share one copy. A later fsync replaces it.
  std::ofstream(dir + "/" + path.substr(path.rfind('/') + 1), std::ios::binary | std::ios::trunc) << bytes;
}

int FaultPlan::Ftruncate(int fd, off_t length) {
  Verdict v = Decide(SysCall::Truncate, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Ftruncate(fd, length));
}

int FaultPlan::Fstat(int fd, struct stat* st) {
  Verdict v = Decide(SysCall::Stat, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Fstat(fd, st));
}

int FaultPlan::Rename(const char* from, const char* to) {
  Verdict v = Decide(SysCall::Rename, -1, 0, from, to);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Rename(from, to));
}

int FaultPlan::Unlink(const char* path) {
  Verdict v = Decide(SysCall::Unlink, -1, 0, path);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Unlink(path));
}

int FaultPlan::Fchmod(int fd, mode_t mode) {
  Verdict v = Decide(SysCall::Chmod, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Fchmod(fd, mode));
}

int FaultPlan::Fchown(int fd, uid_t owner, gid_t group) {
  Verdict v = Decide(SysCall::Chown, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Fchown(fd, owner, group));
}

ssize_t FaultPlan::Readlink(const char* path, char* buf, size_t size) {
  Verdict v = Decide(SysCall::Readlink, -1, 0, path);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Readlink(path, buf, size));
}

int FaultPlan::Lock(int fd, int command, struct flock* lock) {
  Verdict v = Decide(SysCall::Lock, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Lock(fd, command, lock));
}

int FaultPlan::Fcntl(int fd, int command, int arg) {
  Verdict v = Decide(SysCall::Fcntl, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Fcntl(fd, command, arg));
}

int FaultPlan::Dup2(int from, int to) {
  // A rule with fd looks at the target descriptor, not at the one being duplicated.
  Verdict v = Decide(SysCall::Dup, to);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Dup2(from, to));
}

int FaultPlan::Poll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  // Only the first descriptor of the set is matched; an empty set counts as -1.
  Verdict v = Decide(SysCall::Poll, n > 0 ? fds[0].fd : -1);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Poll(fds, n, timeoutMs));
}

int FaultPlan::Socket(int domain, int type, int protocol) {
  Verdict v = Decide(SysCall::Socket, -1);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Socket(domain, type, protocol));
}

int FaultPlan::Connect(int fd, const struct sockaddr* address, socklen_t length) {
  Verdict v = Decide(SysCall::Connect, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Connect(fd, address, length));
}

int FaultPlan::Shutdown(int fd, int how) {
  Verdict v = Decide(SysCall::Shutdown, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Shutdown(fd, how));
}

int FaultPlan::Getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  Verdict v = Decide(SysCall::SockOpt, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Getsockopt(fd, level, name, value, length));
}

int FaultPlan::Setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  Verdict v = Decide(SysCall::SockOpt, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Setsockopt(fd, level, name, value, length));
}

int FaultPlan::Ioctl(int fd, unsigned long request, void* arg) {
  Verdict v = Decide(SysCall::Ioctl, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Ioctl(fd, request, arg));
}

int FaultPlan::Tcgetattr(int fd, struct termios* t) {
  // The three terminal calls share one kind, so nth counts them together.
  Verdict v = Decide(SysCall::Terminal, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Tcgetattr(fd, t));
}

int FaultPlan::Tcsetattr(int fd, int when, const struct termios* t) {
  Verdict v = Decide(SysCall::Terminal, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Tcsetattr(fd, when, t));
}

int FaultPlan::Tcflush(int fd, int queue) {
  Verdict v = Decide(SysCall::Terminal, fd);
  if (Failed(v)) return Done(v, -1);
  return Done(v, SystemCalls::Tcflush(fd, queue));
}

// True with no plan means that KF_FAULTS is unset or empty; false means that its text did not
// parse. rewrite, when given, changes the text before parsing.
bool InstallPlanFromEnvironment(std::unique_ptr<FaultPlan>* plan, std::string* error,
                                std::string (*rewrite)(std::string)) {
  // An old plan must go before the new one is made: its destructor uninstalls whatever is
  // installed, which would otherwise be the new plan.
  plan->reset();
  const char* text = std::getenv("KF_FAULTS");
  if (!text || !*text) return true;
  std::vector<Fault> faults;
  if (!FaultPlan::Parse(rewrite ? rewrite(text) : std::string(text), &faults, error)) return false;
  *plan = std::make_unique<FaultPlan>(std::move(faults));
  if (const char* durable = std::getenv("KF_FAULTS_DURABLE")) (*plan)->KeepDurableCopies(durable);
  return true;
}

void FinishPlanFromEnvironment(std::unique_ptr<FaultPlan>* plan) {
  if (!*plan) return;
  // Later system calls bypass the plan, but the object stays with the caller and its counts can
  // still be read.
  SetSystemCalls(nullptr);
  if (const char* path = std::getenv("KF_FAULTS_REPORT")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fputs((*plan)->Report().c_str(), f);
      std::fclose(f);
    }
  }
}

// Rewrites the files in dir to what a power cut would leave. Each falls back to its copy from the
// last fsync or, without one, to its content in before; how says what becomes of the rest, and
// kept overrides it by name.
void PowerCut(const std::string& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& before,
              const std::string& durableDir, PowerCutLoss how,
              const std::vector<std::pair<std::string, PowerCutLoss>>& kept) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& p, std::vector<uint8_t>* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  };
  // The names are gathered first because the loop below removes and rewrites files in the
  // directory being listed.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  for (const std::string& name : names) {
    std::vector<uint8_t> now, flushed;
    read(fs::path(dir) / name, &now);
    // Kept apart from the bytes, since a file flushed while empty is known and one without a copy
    // is not.
    bool known = read(fs::path(durableDir) / name, &flushed);
    for (const auto& [n, bytes] : before)
      if (!known && n == name) {
        // Used only where no flushed copy exists, as that copy is the newer state.
        flushed = bytes;
        known = true;
      }
    PowerCutLoss loss = how;
    std::string lower = name;
    // Only the file's name is lowered, so the names in kept must be given in lower case.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [n, l] : kept)
      if (n == lower) loss = l;
    if (loss == PowerCutLoss::Kept) continue;
    // Neither flushed nor there before, so the file itself disappears.
    if (!known && loss == PowerCutLoss::Lost) {
      fs::remove(fs::path(dir) / name);
      continue;
    }
    std::vector<uint8_t> left = flushed;
    // The length survives but not the data: a file flushed at 100 bytes and now 150 long keeps its
    // 100 and gains 50 zeros. One that shrank returns to its flushed length.
    if (loss == PowerCutLoss::Zeroed && now.size() > left.size()) left.resize(now.size(), 0);
    std::ofstream(fs::path(dir) / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(left.data()), std::streamsize(left.size()));
  }
}

}  // namespace kf::test
