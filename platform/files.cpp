#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/filefault.h"
#include "platform/slots.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace kf {

int DosErrorFromErrno(int e, IoOp op) {
  switch (e) {
    case ENOENT: return doserr::kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return doserr::kPathNotFound;
    case EMFILE: case ENFILE: return doserr::kTooManyOpen;
    // ENXIO: an open of a socket, or of a FIFO for writing that nobody
    // reads; EEXIST: a file made new whose name is taken.
    case EACCES: case EPERM: case EROFS: case EISDIR: case ENXIO: case EEXIST: return doserr::kAccessDenied;
    case EBADF: return doserr::kInvalidHandle;
    case EAGAIN: return doserr::kLockViolation;
    case ENOSPC: case EDQUOT: case EFBIG: return doserr::kDiskWrite;
    case ENOMEM: return doserr::kOutOfMemory;
    case EIO: return op == IoOp::Write ? doserr::kDiskWrite : doserr::kDiskRead;
    default: break;
  }
  if (op == IoOp::Read) return doserr::kDiskRead;
  if (op == IoOp::Write) return doserr::kDiskWrite;
  return doserr::kInternal;
}

namespace {

bool IsLowerCase(const std::string& s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Tells the door once per pair of names, and never from inside its slot
// (the door writes the log, whose own name is looked up here too).
void ReportClash(const std::string& dir, const std::string& used, const std::string& other) {
  FilesState& f = Files();
  const auto& tell = PlatformUpcalls().nameClash;
  if (f.tellingClash || !tell) return;
  std::string key = dir + '\0' + used + '\0' + other;
  if (std::find(f.clashesTold.begin(), f.clashesTold.end(), key) != f.clashesTold.end()) return;
  f.clashesTold.push_back(key);
  f.tellingClash = true;
  try {
    tell(dir.empty() ? "./" : (dir.back() == '/' ? dir : dir + "/"), used, other);
  } catch (...) {
    f.tellingClash = false;
    throw;
  }
  f.tellingClash = false;
}

}  // namespace

FilesState& Files() {
  static FilesState s;
  return s;
}

const FileFault& LastFileFault() { return Files().lastFault; }

int NoteFileFault(FileOp op, std::string_view path, std::string_view host, int err) {
  if (err == 0) return 0;
  FileFault& fault = Files().lastFault;
  fault = FileFault{op, std::string(path), std::string(host), {}, err, {}};
  // A relative path is told as the full one it was at the time.
  if (!fault.host.empty() && fault.host[0] != '/') {
    fault.host = CurrentHostDir() + "/" + fault.host;
    if (fault.host.ends_with("/.")) fault.host.resize(fault.host.size() - 1);
  }
  return err;
}

int NoteFileRefusal(FileOp op, std::string_view path, std::string_view host, int err, std::string reason) {
  NoteFileFault(op, path, host, err);
  FileFault& fault = Files().lastFault;
  fault.reason = std::move(reason);
  fault.refused = true;
  return err;
}

bool FileRefused(int err) {
  const FileFault& fault = Files().lastFault;
  return err != 0 && fault.dosError == err && fault.refused;
}

void StopIfRefused(int err, CodeLoc where) {
  if (FileRefused(err)) RunError(err, where);
}

FileFaultKept::FileFaultKept() : saved_(Files().lastFault) {}
FileFaultKept::~FileFaultKept() { Files().lastFault = std::move(saved_); }

std::string NotRegularText(mode_t mode) {
  const char* what = S_ISFIFO(mode)  ? "a FIFO (named pipe)"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISDIR(mode)  ? "a directory"
                     : S_ISLNK(mode)  ? "a symbolic link"
                                      : "a special file";
  return std::string(what) + ", not a regular file";
}

namespace {

// The names in each directory the file layer has looked a name up in, read
// once: a look-up in a listed directory makes no system call. Only
// absolute directories are listed (a relative one depends on the current
// directory). The listing follows what this program makes, renames and
// deletes (NoteHostFileMade, NoteHostFileGone). What other programs do is
// seen this way:
//  - a name the listing holds is opened as it is: the open itself finds a
//    file that has gone meanwhile (then the name leaves the listing);
//  - a name the listing lacks counts as missing only while the program has
//    not waited since the listing was read (platform/clock.h, WaitsSoFar):
//    after a wait the directory is read again first, so that a file another
//    program made meanwhile (a node message, a lock file, MbUnLock.Now, a
//    record file that another line made, the log) is found. Until the
//    first wait, the whole start-up, that is one listing per directory.
using Listing = DirListing;

std::map<std::string, Listing>& Listings() { return Files().listings; }

bool Listable(const std::string& dir) { return !dir.empty() && dir[0] == '/'; }

// The directory's names, read now: open, the entries, close. False when it
// cannot be read (not there, not a directory, no permission).
bool ReadDirectory(const std::string& dir, std::vector<std::string>* names) {
  const int fd = RetryOnEintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  names->clear();
  alignas(8) char buf[16384];
  bool ok = true;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
      at += e->d_reclen;
    }
  }
  (void)::close(fd);
  std::sort(names->begin(), names->end());
  return ok;
}

// The listing of an absolute directory, read when it is not kept yet (or,
// with again, read anew); nullptr when the directory cannot be read.
Listing* ListingOf(const std::string& dir, bool again = false) {
  auto& all = Listings();
  auto it = all.find(dir);
  if (it != all.end() && !again) return &it->second;
  Listing l;
  if (!ReadDirectory(dir, &l.names)) {
    if (it != all.end()) all.erase(it);
    return nullptr;
  }
  l.readAfterWaits = WaitsSoFar();
  return &(all[dir] = std::move(l));
}

// Splits a host path into its directory (without the last "/") and name.
bool SplitHost(const std::string& host, std::string* dir, std::string* name) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash + 1 == host.size()) return false;
  *dir = slash == 0 ? "/" : host.substr(0, slash);
  *name = host.substr(slash + 1);
  return true;
}

// The entries of names that differ from name only in case, name excepted.
std::vector<std::string> CaseTwins(const std::vector<std::string>& names, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (strcasecmp(n.c_str(), name.c_str()) == 0 && n != name) found.push_back(n);
  return found;
}

// Looks a component up in dir without regard to case; gives the name as
// spelt on disk. The exact name wins, then the one in lower case, then the
// first in byte order; two entries of a file's name (last) that differ only
// in case are reported. With no entry at all, a file about to be made
// (lowerIfNew) comes back in lower case, as a DOS emulator's drive and the
// Linux mail programs spell new files; anything else keeps its spelling,
// and *absent says that the directory has no such entry.
std::string MatchComponent(const std::string& dir, const std::string& name, bool last, bool lowerIfNew,
                           bool* absent = nullptr) {
  if (absent) *absent = false;
  if (name == "." || name == "..") return name;
  bool exact = false;
  std::vector<std::string> found;
  std::string probe = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
  // A directory on the way that exists as spelt is not read for it (the
  // root, /home, ...), unless it is listed already.
  struct stat st {};
  if (!last && Listings().find(dir) == Listings().end() && lstat(probe.c_str(), &st) == 0) return name;
  Listing* listing = Listable(dir) ? ListingOf(dir) : nullptr;
  if (listing) {
    auto look = [&] {
      exact = std::binary_search(listing->names.begin(), listing->names.end(), name);
      found = CaseTwins(listing->names, name);
    };
    look();
    // A name the listing lacks is looked for again once the program has
    // waited since it was read.
    if (!exact && found.empty() && listing->readAfterWaits != WaitsSoFar() && (listing = ListingOf(dir, true)))
      look();
  }
  if (!listing) {
    exact = lstat(probe.c_str(), &st) == 0;
    // Only a file's own name is checked for a twin when the name exists as
    // spelt: reading every directory of a long host path at each open would
    // cost more than it tells.
    if (exact && !last) return name;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
      while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
      closedir(d);
    }
    found = CaseTwins(names, name);
    std::sort(found.begin(), found.end());
  }
  if (exact) {
    if (last && !found.empty()) ReportClash(dir, name, found.front());
    return name;
  }
  if (found.empty()) {
    if (absent) *absent = listing != nullptr;
    return lowerIfNew ? LowerCase(name) : name;
  }
  auto lower = std::find_if(found.begin(), found.end(), [](const std::string& n) { return IsLowerCase(n); });
  std::string use = lower != found.end() ? *lower : found.front();
  for (const std::string& other : found)
    if (other != use) {
      ReportClash(dir, use, other);
      break;
    }
  return use;
}

// Whether an absolute directory exists as written: known from its listing,
// read for the purpose.
bool ListedDirectory(const std::string& dir) { return Listable(dir) && ListingOf(dir) != nullptr; }

}  // namespace

namespace {

// The sorted names of host's directory, when it is listed, and where host's
// name is or would go among them.
std::vector<std::string>* ListedNames(const std::string& host, std::vector<std::string>::iterator* at,
                                      std::string* name) {
  std::string dir;
  if (!SplitHost(host, &dir, name)) return nullptr;
  auto it = Listings().find(dir);
  if (it == Listings().end()) return nullptr;
  std::vector<std::string>& names = it->second.names;
  *at = std::lower_bound(names.begin(), names.end(), *name);
  return &names;
}

}  // namespace

void NoteHostFileMade(const std::string& host) {
  std::vector<std::string>::iterator at;
  std::string name;
  if (auto* names = ListedNames(host, &at, &name); names && (at == names->end() || *at != name))
    names->insert(at, name);
}

void NoteHostFileGone(const std::string& host) {
  std::vector<std::string>::iterator at;
  std::string name;
  if (auto* names = ListedNames(host, &at, &name); names && at != names->end() && *at == name) names->erase(at);
}

void ForgetDirectoryListings() { Listings().clear(); }

char DriveLetter(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return char(p[0] & ~0x20);
  return 0;
}

const char* DriveVariable(char letter) {
  std::string var = std::string("DOOR_DRIVE_") + letter;
  const char* v = getenv(var.c_str());
  return v && *v ? v : nullptr;
}

namespace {

// The part of a path after its drive letter with "." and ".." taken as DOS
// takes them: ".." goes up one directory and, at the root, stays there, so
// the path never leaves the drive's directory.
std::string WithinDrive(std::string_view rest) {
  std::vector<std::string_view> names;
  for (size_t i = 0; i <= rest.size();) {
    size_t j = rest.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = rest.size();
    const std::string_view name = rest.substr(i, j - i);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    i = j + 1;
  }
  std::string out = !rest.empty() && (rest[0] == '\\' || rest[0] == '/') ? "\\" : "";
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += '\\';
    out += names[k];
  }
  const bool trailingSep = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
  if (trailingSep && (out.empty() || out.back() != '\\')) out += '\\';
  return out;
}

}  // namespace

char UnmappedDrive(std::string_view dosPath) {
  char letter = DriveLetter(dosPath);
  return letter && !DriveVariable(letter) ? letter : 0;
}

namespace {

// ResolvePath; with forCreate a last component that no entry matches comes
// back in lower case, the name the file is made under. *absent (when given)
// says that the file's directory was read and holds no entry of that name
// in any case: nothing is there to open.
bool Resolve(std::string_view dosPath, std::string* host, int* err, bool forCreate, bool* absent = nullptr) {
  if (absent) *absent = false;
  // DOS takes a path up to its first NUL, as the system does: the path is
  // cut there before "." and ".." are taken.
  std::string_view rest = dosPath.substr(0, dosPath.find('\0'));
  std::string out;  // resolved so far; empty: relative to the current directory
  std::string onDrive;
  if (char letter = DriveLetter(rest)) {
    const char* v = DriveVariable(letter);
    if (!v || !*v) {
      if (err) *err = doserr::kPathNotFound;
      if (host) host->clear();
      return false;
    }
    out = v;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    rest.remove_prefix(2);  // "C:NAME" counts from the drive's root
    onDrive = WithinDrive(rest);
    rest = onDrive;
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    out = "/";
  }
  bool trailingSep = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
  // The path as written, with its separators made '/'.
  std::string exact = out;
  for (size_t i = 0; i < rest.size();) {
    size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    if (j > i) {
      const std::string_view name = rest.substr(i, j - i);
      if (!exact.empty() && exact.back() != '/') exact += '/';
      exact += name;
    }
    i = j + 1;
  }
  // When the directory exists as written, every component up to it is
  // spelt as on disk: one lookup for them all, and only the file's own name
  // is matched (and checked for a twin) in it.
  size_t i = 0;
  if (size_t cut = exact.find_last_of('/');
      exact.size() > out.size() && cut != std::string::npos && cut > 0 && cut >= out.size()) {
    const std::string dir = exact.substr(0, cut);
    const std::string last = exact.substr(cut + 1);
    struct stat st {};
    if (!last.empty() && last != "." && last != ".." &&
        (ListedDirectory(dir) || (!Listable(dir) && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
      out = dir;
      // Only the last component is left to match.
      size_t end = rest.size();
      while (end > 0 && (rest[end - 1] == '\\' || rest[end - 1] == '/')) --end;
      size_t start = end;
      while (start > 0 && rest[start - 1] != '\\' && rest[start - 1] != '/') --start;
      i = start;
    }
  }
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
    if (j > i) {
      size_t k = j;
      while (k < rest.size() && (rest[k] == '\\' || rest[k] == '/')) ++k;
      const bool last = k >= rest.size() && !trailingSep;
      std::string name =
          MatchComponent(out, std::string(rest.substr(i, j - i)), last, forCreate && last, last ? absent : nullptr);
      out = out.empty() ? name : (out.back() == '/' ? out + name : out + "/" + name);
    }
    i = j + 1;
  }
  if (out.empty()) out = ".";
  if (trailingSep && out.back() != '/') out += '/';
  if (host) *host = out;
  if (err) *err = 0;
  return true;
}

// The host path a new file is made under.
bool ResolveNewFile(std::string_view dosPath, std::string* host, int* err, bool* absent = nullptr) {
  return Resolve(dosPath, host, err, true, absent);
}

}  // namespace

bool ResolvePath(std::string_view dosPath, std::string* host, int* err) {
  return Resolve(dosPath, host, err, false);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && s.back() != '\\' && s.back() != '/' && s.back() != ':') s += '/';
  s += name;
  return s;
}

DosFile::~DosFile() { Close(); }

DosFile::DosFile(DosFile&& o) noexcept
    : fd_(o.fd_), pos_(o.pos_), host_(std::move(o.host_)), knownSize_(o.knownSize_),
      knownSizeWaits_(o.knownSizeWaits_), knownSizeLocks_(o.knownSizeLocks_) {
  o.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    pos_ = o.pos_;
    host_ = std::move(o.host_);
    knownSize_ = o.knownSize_;
    knownSizeWaits_ = o.knownSizeWaits_;
    knownSizeLocks_ = o.knownSizeLocks_;
    o.fd_ = -1;
  }
  return *this;
}

namespace {

int LockWhole(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  while (Sys().Lock(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return doserr::kAccessDenied;
    // A file system without locks: the open still counts.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return 0;
    return DosErrorFromErrno(errno, IoOp::Open);
  }
  return 0;
}

// A missing file is DOS error 2, a missing directory on its way error 3. A
// listed directory was there when it was read.
int MissingError(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0) return doserr::kFileNotFound;
  struct stat st {};
  std::string dir = host.substr(0, slash);
  if (Listings().count(dir)) return doserr::kFileNotFound;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::kPathNotFound;
  return doserr::kFileNotFound;
}

// The outcome of opening a host path: a descriptor of a regular file, or a
// DOS error with the reason of a refusal.
struct Opened {
  int fd = -1;
  int err = 0;
  std::string refusal;
  bool taken = false;  // made new (O_EXCL), and the name was taken
  int64_t size = -1;   // the file's size once it was open (and locked)
};

// Opens host as a regular file: never waiting (O_NONBLOCK), never taking a
// terminal (O_NOCTTY), and keeping the descriptor only when fstat says it
// is a regular file. With lockType (F_RDLCK, F_WRLCK) the whole file is
// locked first, so that the size fstat finds is the size under the lock.
// The listing of its directory learns of a file made, here or by another.
Opened OpenRegular(const std::string& host, int flags, mode_t mode, short lockType = F_UNLCK) {
  Opened o;
  for (;;) {
    o.fd = Sys().Open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (o.fd >= 0) break;
    if (errno == EINTR) continue;
    const int e = errno;
    if (e == ENOENT) {
      // (The name may still be there: a link that leads nowhere.)
      o.err = MissingError(host);
      return o;
    }
    o.err = DosErrorFromErrno(e, IoOp::Open);
    o.taken = e == EEXIST;
    if (o.taken) NoteHostFileMade(host);
    // A directory opened for writing, a socket, a FIFO opened for writing
    // that nobody reads, a link where none is followed, whatever holds the
    // name of a file made new: named for what they are. (ELOOP is also a
    // path whose links go round; that stays error 3.)
    if (e == EISDIR || e == ENXIO || e == EEXIST || (e == ELOOP && (flags & O_NOFOLLOW))) {
      struct stat st {};
      const bool follow = (flags & O_NOFOLLOW) == 0;
      if ((follow ? stat(host.c_str(), &st) : lstat(host.c_str(), &st)) == 0) {
        if (!S_ISREG(st.st_mode)) {
          o.err = doserr::kNotRegularFile;
          o.refusal = NotRegularText(st.st_mode);
        } else if (e == EEXIST) {
          o.refusal = "a file of that name is there already";
        }
      }
    }
    return o;
  }
  if (flags & O_CREAT) NoteHostFileMade(host);
  if (lockType != F_UNLCK) o.err = LockWhole(o.fd, lockType);
  struct stat st {};
  if (o.err != 0) {
  } else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    o.size = 0;  // made new here: an empty regular file
  } else if (RetryOnEintr([&] { return Sys().Fstat(o.fd, &st); }) != 0) {
    o.err = DosErrorFromErrno(errno, IoOp::Other);
  } else if (!S_ISREG(st.st_mode)) {
    o.err = doserr::kNotRegularFile;
    o.refusal = NotRegularText(st.st_mode);
  } else {
    o.size = int64_t(st.st_size);
  }
  if (o.err != 0) {
    (void)Sys().Close(o.fd);
    o.fd = -1;
  }
  return o;
}

mode_t CreateMode(NewFileMode mode) { return mode == NewFileMode::Personal ? 0660 : 0666; }

}  // namespace

void DosFile::Take(int fd, const std::string& host, int64_t size) {
  fd_ = fd;
  pos_ = 0;
  host_ = host;
  knownSize_ = size;
  knownSizeWaits_ = WaitsSoFar();
  knownSizeLocks_ = Files().locksTaken;
  Files().lastFault = FileFault{};  // what failed before is no longer the last word
}

int DosFile::Adopt(FileOp op, std::string_view dosPath, const std::string& host, int flags, mode_t mode,
                   Share share, short lockType, bool* taken) {
  Opened o = OpenRegular(host, flags, mode, share == Share::DenyWrite ? lockType : F_UNLCK);
  if (taken) *taken = o.taken;
  if (o.err != 0) {
    if (!o.refusal.empty()) return NoteFileRefusal(op, dosPath, host, o.err, std::move(o.refusal));
    return NoteFileFault(op, dosPath, host, o.err);
  }
  Take(o.fd, host, o.size);
  return 0;
}

int DosFile::Open(std::string_view dosPath, Access access, Share share, Links links) {
  Close();
  int err = 0;
  std::string host;
  bool absent = false;
  if (!Resolve(dosPath, &host, &err, false, &absent)) return NoteFileFault(FileOp::Open, dosPath, host, err);
  if (!host.empty() && host.back() == '/') return NoteFileFault(FileOp::Open, dosPath, host, doserr::kPathNotFound);
  if (absent) return NoteFileFault(FileOp::Open, dosPath, host, doserr::kFileNotFound);
  int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  return Adopt(FileOp::Open, dosPath, host, flags, 0, share, access == Access::Read ? F_RDLCK : F_WRLCK);
}

int DosFile::OpenExact(const std::string& host, Access access, Share share, Links links) {
  Close();
  int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  return Adopt(FileOp::Open, host, host, flags, 0, share, access == Access::Read ? F_RDLCK : F_WRLCK);
}

int DosFile::Create(std::string_view dosPath) {
  Close();
  int err = 0;
  std::string host;
  if (!ResolveNewFile(dosPath, &host, &err)) return NoteFileFault(FileOp::Create, dosPath, host, err);
  return Adopt(FileOp::Create, dosPath, host, O_RDWR | O_CREAT | O_TRUNC, 0666, Share::Compat, F_WRLCK);
}

int DosFile::OpenOrCreate(std::string_view dosPath, Share share, NewFileMode mode, Links links) {
  // Made new without following a link: another line that makes the file
  // at the same moment wins, and the file it made is opened.
  for (int tries = 0;; ++tries) {
    int err = Open(dosPath, Access::ReadWrite, share, links);
    if (err != doserr::kFileNotFound) return err;
    std::string host;
    if (!ResolveNewFile(dosPath, &host, &err)) return NoteFileFault(FileOp::Create, dosPath, host, err);
    const int flags = O_RDWR | O_CREAT | (links == Links::Refuse ? O_EXCL | O_NOFOLLOW : 0);
    bool taken = false;
    err = Adopt(FileOp::Create, dosPath, host, flags, CreateMode(mode), share, F_WRLCK, &taken);
    if (!taken || tries == 2) return err;
  }
}

int DosFile::CreateNew(std::string_view dosPath, NewFileMode mode) {
  Close();
  int err = 0;
  std::string host;
  if (!ResolveNewFile(dosPath, &host, &err)) return NoteFileFault(FileOp::Create, dosPath, host, err);
  return Adopt(FileOp::Create, dosPath, host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, CreateMode(mode),
               Share::Compat, F_WRLCK);
}

int DosFile::CreateNewExact(const std::string& host, NewFileMode mode) {
  Close();
  return Adopt(FileOp::Create, host, host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, CreateMode(mode), Share::Compat,
               F_WRLCK);
}

int DosFile::CreateFresh(std::string_view dosPath, NewFileMode mode) {
  Close();
  int err = 0;
  std::string host;
  bool absent = false;
  if (!ResolveNewFile(dosPath, &host, &err, &absent)) return NoteFileFault(FileOp::Create, dosPath, host, err);
  auto fail = [&](int e) {
    struct stat st {};
    if (e == EISDIR || (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      return NoteFileRefusal(FileOp::Create, dosPath, host, doserr::kNotRegularFile, NotRegularText(S_IFDIR));
    return NoteFileFault(FileOp::Create, dosPath, host, DosErrorFromErrno(e, IoOp::Open));
  };
  // Other lines may make and remove the same file at the same moment: each
  // round either uses the file that is there or makes it. A name its
  // directory's listing lacks is made at once.
  for (int round = 0; round < 8; ++round) {
    const int fd = absent && round == 0
                       ? (errno = ENOENT, -1)
                       : Sys().Open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd >= 0) {
      // A regular file of that one name is used again, emptied, as it
      // always was. Anything else goes: a FIFO or a device, or a second
      // name of some other file (a hard link), which must not be emptied.
      struct stat st {};
      if (RetryOnEintr([&] { return Sys().Fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        if (RetryOnEintr([&] { return Sys().Ftruncate(fd, 0); }) != 0) {
          const int e = errno;
          (void)Sys().Close(fd);
          return NoteFileFault(FileOp::Create, dosPath, host, DosErrorFromErrno(e, IoOp::Write));
        }
        Take(fd, host, 0);
        return 0;
      }
      (void)Sys().Close(fd);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == ENOENT) {
      bool taken = false;
      err = Adopt(FileOp::Create, dosPath, host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, CreateMode(mode),
                  Share::Compat, F_WRLCK, &taken);
      if (!taken) return err;
      continue;  // made by another a moment ago
    } else if (errno != ELOOP && errno != ENXIO) {
      return fail(errno);  // a symbolic link and a socket go below
    }
    // unlink() never follows a link: the link goes, its target stays.
    if (RetryOnEintr([&] { return Sys().Unlink(host.c_str()); }) != 0 && errno != ENOENT) return fail(errno);
    NoteHostFileGone(host);
  }
  return NoteFileFault(FileOp::Create, dosPath, host, doserr::kAccessDenied);
}

void DosFile::Close() {
  if (fd_ >= 0) (void)Sys().Close(fd_);
  fd_ = -1;
  pos_ = 0;
  knownSize_ = -1;
}

int DosFile::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return NoteFileFault(FileOp::Read, host_, host_, doserr::kInvalidHandle);
  auto* p = static_cast<uint8_t*>(buf);
  // The end of the file as the open found it needs no read to be found
  // (unless the file said it was empty: a file of /proc says so, whatever
  // it holds).
  const bool sized = SizeKnown() && knownSize_ > 0;
  while (*got < n) {
    if (sized && pos_ >= uint64_t(knownSize_)) break;
    ssize_t r = Sys().Pread(fd_, p + *got, n - *got, off_t(pos_));
    if (r < 0) {
      if (errno == EINTR) continue;
      return NoteFileFault(FileOp::Read, host_, host_, DosErrorFromErrno(errno, IoOp::Read));
    }
    if (r == 0) break;
    *got += size_t(r);
    pos_ += uint64_t(r);
  }
  return 0;
}

int DosFile::ReadExact(void* buf, size_t n) {
  size_t got = 0;
  int err = Read(buf, n, &got);
  if (err) return err;
  return got == n ? 0 : NoteFileFault(FileOp::Read, host_, host_, doserr::kDiskRead);
}

namespace {

int TooLarge(const std::string& host, uint64_t limit) {
  return NoteFileRefusal(FileOp::Read, host, host, doserr::kFileTooLarge,
                         "larger than such a file can be (more than " + std::to_string(limit) + " bytes)");
}

}  // namespace

int DosFile::SizeAtMost(uint64_t limit, uint64_t* size) const {
  if (int err = Size(size)) return err;
  return *size > limit ? TooLarge(host_, limit) : 0;
}

int DosFile::ReadWhole(std::string* data, size_t limit) {
  data->clear();
  uint64_t size = 0;
  if (int err = SizeAtMost(limit, &size)) return err;
  auto tooLarge = [&] {
    data->clear();
    return TooLarge(host_, limit);
  };
  // One byte more than the limit tells a file that grew, or one whose size
  // says nothing, from one that fits.
  data->resize(size_t(size) + 1);
  pos_ = 0;
  size_t have = 0;
  for (;;) {
    const size_t want = data->size() - have;
    size_t got = 0;
    if (int err = Read(data->data() + have, want, &got)) {
      data->clear();
      return err;
    }
    have += got;
    if (got < want) break;  // the end of the file
    if (have > limit) return tooLarge();
    data->resize(std::min(limit + 1, std::max<size_t>(have * 2, 4096)));
  }
  data->resize(have);
  return 0;
}

namespace {

// A write or a flush that failed with errno e: DOS error 101 says "the disk
// is full", which is the usual cause; the others are named, so that the
// sysop does not free space where a disk is failing.
int NoteWriteFault(const std::string& host, int e) {
  const int err = NoteFileFault(FileOp::Write, host, host, DosErrorFromErrno(e, IoOp::Write));
  const char* why = e == EIO      ? "write error (the disk reported an input/output error)"
                    : e == EDQUOT ? "write error (the disk quota of the user the door runs as is used up)"
                    : e == EFBIG  ? "write error (the file has grown as large as the file system allows)"
                                  : nullptr;
  if (why) Files().lastFault.reason = why;
  return err;
}

}  // namespace

int DosFile::Write(const void* buf, size_t n) {
  auto fail = [&](int e) { return NoteFileFault(FileOp::Write, host_, host_, e); };
  if (fd_ < 0) return fail(doserr::kInvalidHandle);
  knownSize_ = -1;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = Sys().Pwrite(fd_, p + done, n - done, off_t(pos_));
    if (r < 0) {
      if (errno == EINTR) continue;
      return NoteWriteFault(host_, errno);
    }
    if (r == 0) return fail(doserr::kDiskWrite);
    done += size_t(r);
    pos_ += uint64_t(r);
  }
  return 0;
}

int DosFile::Seek(uint64_t pos) {
  if (fd_ < 0) return doserr::kInvalidHandle;
  pos_ = pos;
  return 0;
}

int DosFile::SeekEnd() {
  uint64_t size = 0;
  int err = Size(&size);
  if (err) return err;
  pos_ = size;
  return 0;
}

int DosFile::Size(uint64_t* size) const {
  if (fd_ < 0) return NoteFileFault(FileOp::Size, host_, host_, doserr::kInvalidHandle);
  if (SizeKnown()) {
    *size = uint64_t(knownSize_);
    return 0;
  }
  struct stat st {};
  if (RetryOnEintr([&] { return Sys().Fstat(fd_, &st); }) != 0)
    return NoteFileFault(FileOp::Size, host_, host_, DosErrorFromErrno(errno, IoOp::Other));
  *size = uint64_t(st.st_size);
  return 0;
}

int DosFile::Truncate() {
  if (fd_ < 0) return NoteFileFault(FileOp::Truncate, host_, host_, doserr::kInvalidHandle);
  knownSize_ = -1;
  while (Sys().Ftruncate(fd_, off_t(pos_)) != 0) {
    if (errno == EINTR) continue;
    return NoteFileFault(FileOp::Truncate, host_, host_, DosErrorFromErrno(errno, IoOp::Write));
  }
  return 0;
}

namespace {

// A record whose Pascal string at offset (room cap) is text.
bool PStrIs(const uint8_t* rec, size_t offset, size_t cap, std::string_view text) {
  const size_t len = std::min<size_t>(rec[offset], cap);
  return len == text.size() && std::memcmp(rec + offset + 1, text.data(), len) == 0;
}

// The window of a file mapped for reading while its records are looked
// through, and the way out of a read of it that faults: another program
// cut the file short under the mapping (SIGBUS). The look-up's loop does
// nothing but compare bytes, so jumping out of it skips nothing.
struct MapWindow {
  uint8_t* at = nullptr;
  size_t n = 0;
  sigjmp_buf* out = nullptr;
  struct sigaction before {};
};
thread_local MapWindow t_window;

void OnMapFault(int, siginfo_t* info, void*) {
  MapWindow& w = t_window;
  const auto* addr = static_cast<const uint8_t*>(info->si_addr);
  if (w.out && addr >= w.at && addr < w.at + w.n) siglongjmp(*w.out, 1);
  // Not a read of the window: the fault goes where it would have gone.
  sigaction(SIGBUS, &w.before, nullptr);
}

// Windows start at multiples of 2 MB of the file, where the kernel can map
// a large page of the cache at once; a window holds the records that begin
// in it, whole.
constexpr uint64_t kMapWindow = uint64_t(2) << 20;
// Shorter runs are read: a mapping costs more than the copy.
constexpr uint64_t kMapAtLeast = 256 * 1024;

// Looks through the records from *next to last in mapped windows, *next
// left where it stopped: at last, behind the record found (*found), or at a
// window that could not be mapped, from where the rest is to be read.
// False when another program cut the file short under a window.
bool FindMapped(int fd, uint64_t* next, uint64_t last, size_t recSize, size_t fieldOffset, size_t fieldCap,
                std::string_view text, int64_t* found) {
  MapWindow& w = t_window;
  sigjmp_buf out;
  struct sigaction sa {};
  sa.sa_sigaction = OnMapFault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &w.before);
  auto letGo = [&w] {
    (void)Sys().Munmap(w.at, w.n);
    w.at = nullptr;
    w.n = 0;
  };
  if (sigsetjmp(out, 1) != 0) {
    // Only the window is used here: it lives outside this frame.
    letGo();
    w.out = nullptr;
    sigaction(SIGBUS, &w.before, nullptr);
    return false;
  }
  w.out = &out;
  for (uint64_t r = *next; r < last && *found < 0; *next = r) {
    const uint64_t start = r * recSize / kMapWindow * kMapWindow;
    const uint64_t ends = start + kMapWindow;  // the records that begin before it are in this window
    const uint64_t n = std::min(last * recSize, ends + recSize) - start;
    void* m = Sys().Mmap(nullptr, size_t(n), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, off_t(start));
    if (m == MAP_FAILED) break;
    w.at = static_cast<uint8_t*>(m);
    w.n = size_t(n);
    for (; r < last && r * recSize < ends; ++r)
      if (PStrIs(w.at + (r * recSize - start), fieldOffset, fieldCap, text)) {
        *found = int64_t(r++);
        break;
      }
    letGo();
  }
  w.out = nullptr;
  sigaction(SIGBUS, &w.before, nullptr);
  return true;
}

}  // namespace

int DosFile::FindPStrRecord(uint64_t first, uint64_t count, size_t recSize, size_t fieldOffset, size_t fieldCap,
                            std::string_view text, int64_t* found) {
  *found = -1;
  auto fail = [&](int e) { return NoteFileFault(FileOp::Read, host_, host_, e); };
  if (fd_ < 0) return fail(doserr::kInvalidHandle);
  if (recSize == 0 || fieldOffset + 1 + fieldCap > recSize) return fail(doserr::kInternal);
  const uint64_t last = first + count;  // one past
  uint64_t r = first;
  if (count * recSize >= kMapAtLeast) {
    if (!FindMapped(fd_, &r, last, recSize, fieldOffset, fieldCap, text, found)) return fail(doserr::kDiskRead);
    if (*found >= 0 || r >= last) return 0;
  }
  // Read in blocks of whole records of about 64 KB.
  const uint64_t block = std::max<uint64_t>(1, 65520 / recSize);
  std::vector<uint8_t> buf(size_t(block * recSize));
  for (; r < last; r += block) {
    const uint64_t n = std::min(block, last - r);
    int err = Seek(r * recSize);
    if (!err) err = ReadExact(buf.data(), size_t(n * recSize));
    if (err) return err;
    for (uint64_t i = 0; i < n; ++i)
      if (PStrIs(buf.data() + i * recSize, fieldOffset, fieldCap, text)) {
        *found = int64_t(r + i);
        return 0;
      }
  }
  return 0;
}

namespace {

struct flock Region(short type, uint64_t offset, uint64_t n) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(n);  // 0: to the end of the file, however long
  return fl;
}

}  // namespace

namespace {

// The DOS answer to a failed lock request.
int LockError(int e) {
  if (e == EAGAIN || e == EACCES || e == EINTR) return doserr::kLockViolation;
  if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP) return 1;
  return DosErrorFromErrno(e, IoOp::Other);
}

short LockType(LockKind kind) { return kind == LockKind::Shared ? F_RDLCK : F_WRLCK; }

}  // namespace

int DosFile::LockRegion(uint64_t offset, uint64_t n, LockKind kind) {
  auto fail = [&](int e) { return NoteFileFault(FileOp::Lock, host_, host_, e); };
  if (fd_ < 0) return fail(doserr::kInvalidHandle);
  // What another program wrote before the lock was granted counts, in
  // this file and in the others the lock may guard.
  ++Files().locksTaken;
  struct flock fl = Region(LockType(kind), offset, n);
  if (RetryOnEintr([&] { return Sys().Lock(fd_, F_OFD_SETLK, &fl); }) != 0) return fail(LockError(errno));
  return 0;
}

int DosFile::LockRegionWaiting(uint64_t offset, uint64_t n, LockKind kind, int64_t timeoutNs) {
  auto fail = [&](int e) { return NoteFileFault(FileOp::Lock, host_, host_, e); };
  if (fd_ < 0) return fail(doserr::kInvalidHandle);
  ++Files().locksTaken;
  struct flock fl = Region(LockType(kind), offset, n);
  if (GetClock().LockWait(fd_, &fl, timeoutNs) != 0) return fail(LockError(errno));
  return 0;
}

bool DosFile::HeldByOther() const {
  if (fd_ < 0) return false;
  struct flock fl = Region(F_WRLCK, 0, 0);
  while (Sys().Lock(fd_, F_OFD_GETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return false;  // no locks on this file system: nobody can hold one
  }
  return fl.l_type != F_UNLCK;
}

bool DosFile::HasOtherNames() const {
  struct stat st {};
  return fd_ >= 0 && RetryOnEintr([&] { return Sys().Fstat(fd_, &st); }) == 0 && st.st_nlink > 1;
}

int DosFile::UnlockRegion(uint64_t offset, uint64_t n) {
  if (fd_ < 0) return NoteFileFault(FileOp::Lock, host_, host_, doserr::kInvalidHandle);
  struct flock fl = Region(F_UNLCK, offset, n);
  while (Sys().Lock(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return NoteFileFault(FileOp::Lock, host_, host_, DosErrorFromErrno(errno, IoOp::Other));
  }
  return 0;
}

// A region of length 0 runs to the end of the file, however long it grows.
int DosFile::LockWholeFile(LockKind kind) { return LockRegion(0, 0, kind); }

int DosFile::Sync() {
  auto fail = [&](int e) { return NoteFileFault(FileOp::Write, host_, host_, e); };
  if (fd_ < 0) return fail(doserr::kInvalidHandle);
  while (Sys().Fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be flushed (a special file) has nothing to lose.
    if (errno == EINVAL || errno == EROFS) return 0;
    return NoteWriteFault(host_, errno);
  }
  return 0;
}

int DosFile::OpenToAppend(const std::string& host, bool* made) {
  Close();
  bool created = false;
  if (made) *made = false;
  // Never waits for a FIFO's reader, never follows a link at the name: the
  // same open as every other, with O_NOFOLLOW, and O_EXCL when it is made.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW;
  Opened o;
  for (int tries = 0;; ++tries) {
    o = OpenRegular(host, kFlags, 0);
    if (o.err != doserr::kFileNotFound) break;
    o = OpenRegular(host, kFlags | O_CREAT | O_EXCL, CreateMode(NewFileMode::Personal));
    created = o.err == 0;
    // Made by someone else between the two opens: open that one, once.
    if (!o.taken || tries > 0) break;
  }
  if (o.err != 0) {
    if (!o.refusal.empty()) return NoteFileRefusal(FileOp::Create, host, host, o.err, std::move(o.refusal));
    return NoteFileFault(FileOp::Create, host, host, o.err);
  }
  Take(o.fd, host, o.size);
  if (created) {
    // The new name reaches the disk with the bytes written to it.
    const size_t slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (const int err = SyncDirectory(dir)) {
      Close();
      return NoteFileFault(FileOp::Write, dir, dir, err);
    }
  }
  if (made) *made = created;
  Files().lastFault = FileFault{};  // what failed before is no longer the last word
  return 0;
}

int SyncDirectory(const std::string& dir) {
  const std::string d = dir.empty() ? std::string(".") : dir;
  const int fd = RetryOnEintr([&] { return Sys().Open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return DosErrorFromErrno(errno, IoOp::Open);
  int err = 0;
  // A file system that cannot flush a directory has nothing more to make
  // durable.
  if (RetryOnEintr([&] { return Sys().Fsync(fd); }) != 0 && errno != EINVAL && errno != EROFS)
    err = DosErrorFromErrno(errno, IoOp::Write);
  (void)Sys().Close(fd);
  return err;
}

int WaitForLock(DosFile& f, uint64_t offset, uint64_t n, LockKind kind, int64_t waitNs,
                const std::function<void()>& onConflict) {
  // The shortest sleep of the wait, so that a guard that finds itself due
  // again at once cannot make it spin.
  constexpr int64_t kShortestSleepNs = 1'000'000;
  const int64_t end = GetClock().MonotonicNs() + waitNs;
  int answer = f.LockRegion(offset, n, kind);
  if (answer != doserr::kLockViolation) return answer;
  if (onConflict) onConflict();
  for (;;) {
    CheckTerminateSignal();
    RunWaitGuard();
    const int64_t left = end - GetClock().MonotonicNs();
    if (left <= 0) return doserr::kLockViolation;
    const int64_t due = WaitGuardDueNs();
    const int64_t sleep = due < 0 ? left : std::min(left, std::max(due, kShortestSleepNs));
    answer = f.LockRegionWaiting(offset, n, kind, sleep);
    if (answer != doserr::kLockViolation) return answer;
  }
}

bool DosFileExists(std::string_view dosPath) {
  std::string host;
  bool absent = false;
  if (!Resolve(dosPath, &host, nullptr, false, &absent)) return false;
  if (absent) return false;
  std::string dir, name;
  if (SplitHost(host, &dir, &name)) {
    // Found in its directory's listing: there (or the open finds it gone).
    auto it = Listings().find(dir);
    if (it != Listings().end() && std::binary_search(it->second.names.begin(), it->second.names.end(), name))
      return true;
  }
  struct stat st {};
  return lstat(host.c_str(), &st) == 0;
}

int DeleteDosFile(std::string_view dosPath) {
  std::string host;
  int err = 0;
  bool absent = false;
  if (!Resolve(dosPath, &host, &err, false, &absent)) return NoteFileFault(FileOp::Delete, dosPath, host, err);
  if (absent) return NoteFileFault(FileOp::Delete, dosPath, host, doserr::kFileNotFound);
  if (RetryOnEintr([&] { return Sys().Unlink(host.c_str()); }) != 0) {
    if (errno == ENOENT) NoteHostFileGone(host);
    return NoteFileFault(FileOp::Delete, dosPath, host, DosErrorFromErrno(errno, IoOp::Other));
  }
  NoteHostFileGone(host);
  return 0;
}

int TextReader::Open(std::string_view dosPath, size_t limit) {
  Close();
  DosFile f;
  int err = f.Open(dosPath, Access::Read, Share::Compat);
  if (!err) err = f.ReadWhole(&data_, limit);
  if (err) {
    data_.clear();
    return err;
  }
  size_t z = data_.find('\x1a');
  if (z != std::string::npos) data_.resize(z);
  pos_ = 0;
  open_ = true;
  return 0;
}

bool TextReader::ReadLine(std::string* line) {
  line->clear();
  if (!open_ || pos_ >= data_.size()) return false;
  size_t e = pos_;
  while (e < data_.size() && data_[e] != '\r' && data_[e] != '\n') ++e;
  *line = data_.substr(pos_, e - pos_);
  if (e < data_.size()) {
    if (data_[e] == '\r' && e + 1 < data_.size() && data_[e + 1] == '\n')
      e += 2;
    else
      e += 1;
  }
  pos_ = e;
  return true;
}

bool TextReader::Eof() const { return !open_ || pos_ >= data_.size(); }

void TextReader::Close() {
  data_.clear();
  pos_ = 0;
  open_ = false;
}

std::string CurrentHostDir() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return ".";
  return buf;
}

bool ChangeHostDir(const std::string& dir) { return chdir(dir.c_str()) == 0; }

std::string ProgramFilePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

}  // namespace kf
