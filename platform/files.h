// Files as DOS programs see them: DOS path texts turned into host paths,
// sharing modes as open file description locks, region locks, and DOS
// error numbers.
//
// Path texts read from BBS files keep their DOS form (C:\RA\MSGBASE\). A
// drive prefix X: is replaced by the value of DOOR_DRIVE_X; "\" and "/" both
// separate components; every component is looked up without regard to case.
// A file that does not exist yet gets its name in lower case when it is
// made (Create, OpenOrCreate); a path that is only looked up keeps its
// spelling where nothing matches. Where a directory holds two names that differ only in case, the
// exact one wins, then the lower-case one, and the name-clash reporter
// hears of both.
//
// Only regular files are used. Every open is made without waiting
// (O_NONBLOCK, so a FIFO at the name cannot hold the program in open())
// and without taking a terminal as the controlling one (O_NOCTTY); the
// file it opened is then checked (fstat), and anything else at the name (a
// FIFO, a socket, a device, a directory) is refused: DOS error 5, as DOS
// answers an open of a directory, with what the name is as the reason the
// failure is told with (FileFault::reason, FileFault::refused). The caller's line and the
// sysop's terminal, which are devices, are opened elsewhere. On a regular
// file O_NONBLOCK changes nothing, and it stays set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/filefault.h"

namespace kf {

// DOS error numbers used as run-time error and exit codes.
namespace doserr {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpen = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kLockViolation = 33;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;
constexpr int kBadNumber = 106;
constexpr int kOutOfMemory = 203;
constexpr int kInternal = 255;
// A name that holds no regular file, where one is expected; and a file
// larger than its format allows, which is refused as a damaged one is.
constexpr int kNotRegularFile = kAccessDenied;
constexpr int kFileTooLarge = kDiskRead;
}  // namespace doserr

enum class IoOp { Open, Read, Write, Other };
int DosErrorFromErrno(int e, IoOp op);

// The host path of a DOS path text. Returns false (DOS error 3 in *err) when
// the drive has no DOOR_DRIVE_ variable.
bool ResolvePath(std::string_view dosPath, std::string* host, int* err = nullptr);
// The file layer's state: the failure noted last (LastFileFault) and the
// pairs of names that differ only in case already told to the door
// (PlatformSlots::nameClash, platform/slots.h), once each.
// A directory's names as the file layer read them (see files.cpp): in byte
// order, and WaitsSoFar() when they were read.
struct DirListing {
  std::vector<std::string> names;
  uint64_t readAfterWaits = 0;
};
struct FilesState {
  FileFault lastFault;
  std::vector<std::string> clashesTold;
  bool tellingClash = false;  // the slot runs: its own look-ups tell nothing
  std::map<std::string, DirListing> listings;  // by absolute directory
  // Region locks taken so far. A lock may guard other files than its own
  // (the message base's lock byte in MSGINFO.BBS guards all five files), so
  // a size kept from an open is not trusted across any lock taken since.
  uint64_t locksTaken = 0;
};
FilesState& Files();

// The drive letter of a DOS path text in upper case; 0 without one ("@:" or
// "1:" is no drive).
char DriveLetter(std::string_view dosPath);
// The host directory DOOR_DRIVE_<letter> names; nullptr when unset or empty.
const char* DriveVariable(char letter);
// The drive letter (upper case) of a DOS path text whose drive has no
// DOOR_DRIVE_ variable; 0 for a path without a drive or with a mapped one.
char UnmappedDrive(std::string_view dosPath);
// A path joined from a directory that ends in a separator (or is empty) and
// a name.
std::string JoinPath(std::string_view dir, std::string_view name);

enum class Access { Read, Write, ReadWrite };
// Who may use a file the program makes (less what the umask takes).
enum class NewFileMode {
  Shared,    // 0666: the BBS's files, shared with its other programs
  Personal,  // 0660: callers' personal data, kept from other local users
};
// Whether a symbolic link at a file's own name is followed. The links a
// sysop makes on purpose (KERFAL.CFG, the log, the BBS's files) are; a file
// the program makes for itself is never written through one planted at
// its name (O_NOFOLLOW): such a link is refused as no regular file.
enum class Links { Follow, Refuse };
enum class Share {
  Compat,     // DOS default mode, text files: no lock
  DenyNone,   // 40h, 42h: no lock
  DenyWrite,  // 20h with Read: shared lock; 12h with ReadWrite: exclusive lock
};

// A region lock that excludes every other (a writer's), or only the
// writers' (a reader's, which other readers share).
enum class LockKind { Exclusive, Shared };

// An open file with a DOS-like current position. Move-only.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Opens an existing file. Returns 0 or a DOS error number.
  [[nodiscard]] int Open(std::string_view dosPath, Access access, Share share, Links links = Links::Follow);
  // As Open, for a host path named exactly (no look-up of the name in any
  // case, no directory read): a file the program itself made under that
  // name in a directory it has found already.
  [[nodiscard]] int OpenExact(const std::string& host, Access access, Share share, Links links = Links::Follow);
  // Creates (or truncates) a file for reading and writing, no lock.
  [[nodiscard]] int Create(std::string_view dosPath);
  // Opens for reading and writing, creating the file when it is missing;
  // an existing file keeps its mode. With Links::Refuse a new file is made
  // with O_EXCL, so that a link planted at the name in the meantime is not
  // followed either (it is refused).
  [[nodiscard]] int OpenOrCreate(std::string_view dosPath, Share share, NewFileMode mode = NewFileMode::Shared,
                   Links links = Links::Follow);
  // Makes a file that does not exist yet (O_CREAT | O_EXCL | O_NOFOLLOW),
  // for reading and writing, no lock. A name that is taken (a file, a
  // directory, a symbolic link, whether or not it leads anywhere) is DOS
  // error 5, named for what is there: nothing is opened through it.
  [[nodiscard]] int CreateNew(std::string_view dosPath, NewFileMode mode = NewFileMode::Shared);
  // As CreateNew, for a host path named exactly (see OpenExact).
  [[nodiscard]] int CreateNewExact(const std::string& host, NewFileMode mode = NewFileMode::Shared);
  // A file the program makes and deletes again (USERDOES.n, MbUnLock.Now),
  // emptied: a regular file of that name (left by a crash, or made by
  // another line a moment ago) is used again; anything else at the name,
  // a symbolic link, a FIFO, a device or a hard link to another file, is
  // removed (a link as a link: its target stays as it is) and the file is
  // made new as CreateNew does. Nothing is written through a link.
  [[nodiscard]] int CreateFresh(std::string_view dosPath, NewFileMode mode = NewFileMode::Shared);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Host() const { return host_; }

  // Reads up to n bytes at the position; *got tells how many came.
  [[nodiscard]] int Read(void* buf, size_t n, size_t* got);
  // Reads exactly n bytes; a short read is DOS error 100.
  [[nodiscard]] int ReadExact(void* buf, size_t n);
  // Reads the file from its start into *data, at most limit bytes: a file
  // larger than that is refused with DOS error 100 (kFileTooLarge) before
  // it fills memory, whatever its size claims (a file of /proc says 0).
  [[nodiscard]] int ReadWhole(std::string* data, size_t limit);
  [[nodiscard]] int Write(const void* buf, size_t n);
  [[nodiscard]] int Seek(uint64_t pos);
  [[nodiscard]] int SeekEnd();
  uint64_t Position() const { return pos_; }
  [[nodiscard]] int Size(uint64_t* size) const;
  // Size, and a refusal (DOS error 100, kFileTooLarge) when the file is
  // larger than limit bytes: for a file read record by record to its end.
  [[nodiscard]] int SizeAtMost(uint64_t limit, uint64_t* size) const;
  [[nodiscard]] int Truncate();  // at the current position
  // The first of count records of recSize bytes, from record first on,
  // whose Pascal string at fieldOffset (a length byte, then room for
  // fieldCap characters; a length past the room counts as the room) is
  // text: its number in *found, -1 when there is none. A long run of
  // records is read through a mapping of the file, window by window, which
  // copies nothing; a short one, or a file that cannot be mapped, by
  // reads. A file that another program cuts short meanwhile is DOS error
  // 100, as a read that comes back short is. The position is left anywhere.
  [[nodiscard]] int FindPStrRecord(uint64_t first, uint64_t count, size_t recSize, size_t fieldOffset, size_t fieldCap,
                     std::string_view text, int64_t* found);
  // Lock of n bytes at offset (n 0: to the end of the file, however long
  // it grows), one try: 0, DOS error 33 while another open of the file
  // (any program) holds a lock that conflicts, DOS error 1 (function not
  // supported) on a file system that offers no locks.
  [[nodiscard]] int LockRegion(uint64_t offset, uint64_t n, LockKind kind = LockKind::Exclusive);
  // The same lock, waited for in the kernel for timeoutNs at most
  // (Clock::LockWait): 0 granted, DOS error 33 when the time passed or a
  // signal came first, other answers as LockRegion's.
  [[nodiscard]] int LockRegionWaiting(uint64_t offset, uint64_t n, LockKind kind, int64_t timeoutNs);
  // True when another open of the file (any program) holds a lock on any
  // part of it; takes no lock itself.
  bool HeldByOther() const;
  // True when the open file has other names than the one it was opened by
  // (hard links); false also when that cannot be told.
  bool HasOtherNames() const;
  [[nodiscard]] int UnlockRegion(uint64_t offset, uint64_t n);
  // One try at a lock on the whole file, however long it grows (LockRegion
  // of 0 bytes at 0).
  [[nodiscard]] int LockWholeFile(LockKind kind = LockKind::Exclusive);
  [[nodiscard]] int UnlockWholeFile() { return UnlockRegion(0, 0); }
  // Flushes what was written to the disk (fsync); a failure is DOS error 101.
  [[nodiscard]] int Sync();
  // Opens, for appending, a file this program keeps beside another, by its
  // host path exactly (no DOS name lookup). A missing file is made with mode
  // 0660 less the umask and its directory flushed (*made says so, when
  // given). A symbolic link at the name, or anything but a regular file, is
  // never opened: DOS error 5.
  [[nodiscard]] int OpenToAppend(const std::string& host, bool* made = nullptr);

 private:
  // Opens host (resolved from dosPath) with flags as a regular file, takes
  // the lock of share (lockType) and makes it this file; a failure is
  // noted as op. *taken tells a file made new (O_EXCL) whose name was taken.
  int Adopt(FileOp op, std::string_view dosPath, const std::string& host, int flags, mode_t mode, Share share,
            short lockType, bool* taken = nullptr);
  // Makes the open descriptor fd of host this file, at its start; size is
  // what fstat found at the open (-1: unknown).
  void Take(int fd, const std::string& host, int64_t size);
  bool SizeKnown() const {
    return knownSize_ >= 0 && knownSizeWaits_ == WaitsSoFar() && knownSizeLocks_ == Files().locksTaken;
  }

  int fd_ = -1;
  uint64_t pos_ = 0;
  std::string host_;
  // The size found at the open, which Size gives until the file is
  // written or truncated, the program takes a lock on any file
  // (FilesState::locksTaken) or the program waits (WaitsSoFar): what another
  // program did meanwhile counts then.
  int64_t knownSize_ = -1;
  uint64_t knownSizeWaits_ = 0;
  uint64_t knownSizeLocks_ = 0;
};

// Flushes a directory's entries (a name made or renamed in it) to the disk;
// "" is the current directory. 0, or the DOS error of the open or flush.
[[nodiscard]] int SyncDirectory(const std::string& dir);

// Takes a lock of f (as LockRegion) that another program may hold, waiting
// for it up to waitNs: the answer of the try that ended the wait, or DOS
// error 33 when the lock was still held after waitNs. The wait sleeps in
// the kernel and wakes the moment the holder lets go. It is cut short at
// the wait guard's due time (platform/wait.h) and by a signal: then a
// request to end the program is honoured and the guard runs the call's
// guards, so that neither a signal nor the caller's time limit waits for
// the other program, and the wait goes on. onConflict runs once, after the
// first try found the lock held (a request to let go, say).
[[nodiscard]] int WaitForLock(DosFile& f, uint64_t offset, uint64_t n, LockKind kind, int64_t waitNs,
                const std::function<void()>& onConflict = {});

// True when err, just returned by the file layer, is a refusal: the name
// holds no regular file, or the file is larger than its format allows.
bool FileRefused(int err);
// The reason a name of that mode (st_mode) is refused with: "a FIFO (named
// pipe), not a regular file".
std::string NotRegularText(mode_t mode);
// Ends the program with that run-time error when err is a refusal. For the
// places that take any other failure to open as "no such file": a FIFO or
// a device at the name is named to the sysop, never taken for nothing.
void StopIfRefused(int err, CodeLoc where);

// True when a directory entry of that name (any kind) exists.
bool DosFileExists(std::string_view dosPath);
[[nodiscard]] int DeleteDosFile(std::string_view dosPath);

// The names of a directory are read once and kept (see files.cpp): a
// program that makes, renames or removes a file by its host path itself,
// rather than through DosFile, says so here, so that later look-ups see it.
// ForgetDirectoryListings drops every listing (tests that change
// directories behind the program's back; resetting Files() does as much).
void NoteHostFileMade(const std::string& host);
void NoteHostFileGone(const std::string& host);
void ForgetDirectoryListings();

// A text file read line by line, in the DOS default mode (CR LF, LF or CR
// end a line; a Ctrl-Z ends the file).
class TextReader {
 public:
  // Reads the whole file, at most limit bytes (see DosFile::ReadWhole).
  [[nodiscard]] int Open(std::string_view dosPath, size_t limit);
  // False at the end of the file (or at a Ctrl-Z).
  bool ReadLine(std::string* line);
  bool Eof() const;
  void Close();
  bool IsOpen() const { return open_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool open_ = false;
};

// Host directories.
std::string CurrentHostDir();            // without a trailing slash
bool ChangeHostDir(const std::string& dir);
std::string ProgramFilePath();           // /proc/self/exe resolved

}  // namespace kf
