// Replacing a file whole (see replacefile.h).
#include "platform/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/filefault.h"
#include "platform/files.h"
#include "platform/syscalls.h"

namespace kf {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// The directory part of a host path, with its slash ("" for a bare name).
std::string DirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows path through its symbolic links to the file they end at, which
// need not exist yet (a link to a file still to be made).
int FollowLinks(std::string* path) {
  for (int depth = 0;; ++depth) {
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) {
      if (errno == ENOENT) return 0;
      return DosErrorFromErrno(errno, IoOp::Open);
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    if (depth == kMaxLinks) return DosErrorFromErrno(ELOOP, IoOp::Open);
    std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    for (;;) {
      n = RetryOnEintr([&] { return Sys().Readlink(path->c_str(), target.data(), target.size()); });
      if (n < 0) return DosErrorFromErrno(errno, IoOp::Open);
      if (size_t(n) < target.size()) break;
      target.resize(target.size() * 2);  // the link changed under us
    }
    target.resize(size_t(n));
    *path = !target.empty() && target[0] == '/' ? target : DirPart(*path) + target;
  }
}

int WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = Sys().Write(fd, data.data() + done, data.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, IoOp::Write);
    }
    if (r == 0) return doserr::kDiskWrite;
    done += size_t(r);
  }
  return 0;
}

// Gives the new file the old one's owner and group as far as this program
// may: a sysop who is not root keeps at least a group they belong to.
void TakeOwner(int fd, const struct stat& old) {
  if (RetryOnEintr([&] { return Sys().Fchown(fd, old.st_uid, old.st_gid); }) == 0) return;
  (void)RetryOnEintr([&] { return Sys().Fchown(fd, uid_t(-1), old.st_gid); });
}

}  // namespace

int ReplaceFileWhole(std::string_view dosPath, std::string_view data) {
  std::string target;
  int err = 0;
  if (!ResolvePath(dosPath, &target, &err)) return NoteFileFault(FileOp::Open, dosPath, "", err);
  if (!target.empty() && target.back() == '/')
    return NoteFileFault(FileOp::Open, dosPath, target, doserr::kPathNotFound);
  const std::string named = target;
  if ((err = FollowLinks(&target)) != 0) return NoteFileFault(FileOp::Open, dosPath, named, err);

  struct stat old {};
  bool hadOld = ::stat(target.c_str(), &old) == 0;
  // Only a regular file is replaced: a FIFO, a device or a directory of
  // that name stays, and is named.
  if (hadOld && !S_ISREG(old.st_mode))
    return NoteFileRefusal(FileOp::Rename, dosPath, target, doserr::kNotRegularFile,
                           NotRegularText(old.st_mode));

  std::string name = NamePart(target);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const std::string dir = DirPart(target);
  const std::string temp = dir + name + ".new";
  // Every failure is told as the step it stopped: making the new file,
  // writing it, or putting it in the old one's place.
  auto fail = [&](FileOp op, const std::string& host, int code) { return NoteFileFault(op, dosPath, host, code); };

  // A ".new" file left by an earlier crash goes first: the new file is our
  // own, with none of that one's owner, mode or links.
  if (RetryOnEintr([&] { return Sys().Unlink(temp.c_str()); }) != 0 && errno != ENOENT)
    return fail(FileOp::Create, temp, DosErrorFromErrno(errno, IoOp::Open));
  // Never more open to others than the old file while it is written.
  mode_t createMode = hadOld ? (old.st_mode & 0777) : 0666;
  // O_EXCL: a link planted at the name after it was removed is not
  // followed (O_NOFOLLOW says so twice).
  int fd = RetryOnEintr([&] {
    return Sys().Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
  });
  if (fd < 0) {
    int code = errno == ENOENT ? doserr::kPathNotFound : DosErrorFromErrno(errno, IoOp::Open);
    return fail(FileOp::Create, temp, code);
  }

  FileOp op = FileOp::Write;
  err = WriteAll(fd, data);
  if (err == 0 && hadOld) {
    // The owner first: a change of owner clears set-id bits that the mode
    // then puts back.
    TakeOwner(fd, old);
    if (RetryOnEintr([&] { return Sys().Fchmod(fd, old.st_mode & 07777); }) != 0) {
      op = FileOp::Create;
      err = DosErrorFromErrno(errno, IoOp::Other);
    }
  }
  if (err == 0 && RetryOnEintr([&] { return Sys().Fsync(fd); }) != 0) err = DosErrorFromErrno(errno, IoOp::Write);
  if (Sys().Close(fd) != 0 && err == 0 && errno != EINTR) err = DosErrorFromErrno(errno, IoOp::Write);
  std::string where = temp;
  if (err == 0 && RetryOnEintr([&] { return Sys().Rename(temp.c_str(), target.c_str()); }) != 0) {
    op = FileOp::Rename;
    where = target;
    err = DosErrorFromErrno(errno, IoOp::Write);
  }
  if (err != 0) {
    (void)RetryOnEintr([&] { return Sys().Unlink(temp.c_str()); });
    return fail(op, where, err);
  }
  NoteHostFileMade(target);
  if ((err = SyncDirectory(dir)) != 0) return fail(FileOp::Write, dir.empty() ? std::string(".") : dir, err);
  return 0;
}

}  // namespace kf
