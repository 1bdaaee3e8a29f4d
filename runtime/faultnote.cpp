// The sysop's texts about a failure: DOS errors in words, the file and the
// operation that failed, the settings a path depends on.
#include "runtime/faultnote.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/text.h"
#include "platform/files.h"

namespace kf {

// Also given run-time error codes by RuntimeErrorNote, so a number without a case here still
// yields text: 200 becomes "DOS error 200".
std::string DosErrorText(int dosError) {
  switch (dosError) {
    case doserr::kFileNotFound: return "the file does not exist";
    case doserr::kPathNotFound: return "a directory on the path does not exist";
    case doserr::kTooManyOpen: return "too many open files";
    case doserr::kAccessDenied:
      return "access denied (no permission for the user the door runs as, a directory in the "
             "file's place, or another program holds the file locked)";
    case doserr::kInvalidHandle: return "invalid file handle";
    case doserr::kLockViolation: return "another program holds a lock on it";
    case doserr::kDiskRead: return "read error (the file is damaged or shorter than it must be)";
    case doserr::kDiskWrite: return "write error (the disk is full)";
    case doserr::kBadNumber: return "the line holds no number";
    case doserr::kOutOfMemory: return "out of memory";
    case doserr::kInternal: return "an internal failure";
    default: return "DOS error " + LongToStr(dosError);
  }
}

namespace {

const char* OperationText(FileOp op) {
  switch (op) {
    case FileOp::Open: return "opening";
    case FileOp::Create: return "creating";
    case FileOp::Read: return "reading";
    case FileOp::Write: return "writing";
    case FileOp::Size: return "taking the size of";
    case FileOp::Truncate: return "truncating";
    case FileOp::Lock: return "locking";
    case FileOp::Delete: return "deleting";
    case FileOp::Rename: return "replacing";
    case FileOp::ChangeDir: return "changing to the directory";
    case FileOp::None: break;
  }
  // Reached for FileOp::None, whose case breaks out of the switch, so the sentence built in
  // FileFaultText still has a verb.
  return "using";
}

std::string DriveText(char drive) {
  const std::string d(1, drive);
  return "drive " + d + ": has no DOOR_DRIVE_" + d + " (set DOOR_DRIVE_" + d +
         " to the host directory of drive " + d + ":)";
}

// Looks at the second character only: "C:" alone counts, while a one-character path or a host path
// such as "/bbs/x" does not.
bool HasDrive(std::string_view p) { return p.size() >= 2 && p[1] == ':'; }

bool Absent(int dosError) { return dosError == doserr::kFileNotFound || dosError == doserr::kPathNotFound; }

// A path on a drive with the host path it became; any other path as the
// host spells it (its real case, separators and directory).
std::string BothPaths(std::string_view path, const std::string& host) {
  // With no host path known, the path stands as it was given, without empty brackets after it.
  if (host.empty()) return std::string(path);
  if (!HasDrive(path)) return host;
  return std::string(path) + " (" + host + ")";
}

}  // namespace

std::string WrongDriveText(std::string_view dosPath) {
  const char letter = DriveLetter(dosPath);
  // A drive with no variable set gives empty text here; FileFaultText tests for that case first
  // and words it through DriveText.
  if (!letter || UnmappedDrive(dosPath)) return {};
  const std::string d(1, letter);
  const std::string var = "DOOR_DRIVE_" + d;
  const char* root = DriveVariable(letter);
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes. Any failure of stat counts as no
  // directory.
  if (!root || (::stat(root, &st) == 0 && S_ISDIR(st.st_mode))) return {};
  return var + "=" + root + " names no directory (set " + var + " to the host directory of drive " + d + ":)";
}

std::string PathText(std::string_view dosPath) {
  std::string host;
  if (!ResolvePath(dosPath, &host)) return std::string(dosPath);
  return BothPaths(dosPath, host);
}

// The cause is the first that applies: the fault's own reason, a drive without a variable, a
// variable that names no directory, then the error number in words. The third is used only when
// the error is file or path not found, so that access denied, for example, keeps its own text even
// if the drive's root is wrong.
std::string FileFaultText(const FileFault& fault) {
  std::string s = std::string(OperationText(fault.op)) + " " + BothPaths(fault.path, fault.host);
  if (!fault.detail.empty()) s += ", " + fault.detail;
  s += ": ";
  if (!fault.reason.empty())
    s += fault.reason;
  else if (char drive = UnmappedDrive(fault.path))
    s += DriveText(drive);
  else if (std::string wrong = WrongDriveText(fault.path); !wrong.empty() && Absent(fault.dosError))
    s += wrong;
  else
    s += DosErrorText(fault.dosError);
  return s;
}

std::string ErrorAddressText(CodeLoc where) {
  // High byte first, then the low byte, which the cast cuts out: 0x0123 gives 01 and 23.
  auto hex4 = [](uint16_t w) { return ByteToHex(uint8_t(w >> 8)) + ByteToHex(uint8_t(w)); };
  return hex4(where.seg) + ":" + hex4(where.ofs);
}

std::string RuntimeErrorNote(const ExitStatus& exit) {
  std::string s = "Runtime error " + LongToStr(exit.code) + " at " + ErrorAddressText(exit.where) + ": ";
  // Both an error and an operation must be recorded for the file to be named; otherwise the exit
  // code itself is put into words.
  if (exit.fault.dosError != 0 && exit.fault.op != FileOp::None)
    s += FileFaultText(exit.fault);
  else
    s += DosErrorText(exit.code);
  // The full stop is added here, so the texts joined above must end without one.
  return s + ".";
}

}  // namespace kf
