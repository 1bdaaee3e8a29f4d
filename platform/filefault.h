// The file operation that failed last: which operation, on which file and
// with which DOS error. The file layer notes every failure here; a run-time
// error takes the note along (platform/exit.h), so that the message at the
// end can name the file and the operation instead of a bare error number.
#pragma once

#include <string>
#include <string_view>

namespace kf {

enum class FileOp { None, Open, Create, Read, Write, Size, Truncate, Lock, Delete, Rename, ChangeDir };

struct FileFault {
  FileOp op = FileOp::None;
  std::string path;   // as the program gave it (a DOS path text or a host path)
  std::string host;   // the host path it became; empty when it became none
  std::string detail; // where in the file, when it matters ("line 26")
  int dosError = 0;   // 0: no fault noted
  // What is wrong with the file in words, when the DOS error's own words
  // would not say it: a file of the wrong layout, or why the file layer
  // refused a file it could have used (refused): what is at the name when
  // it is no regular file ("a FIFO (named pipe), not a regular file"), or
  // that it is larger than its format allows. Told instead of the error's
  // usual words.
  std::string reason{};
  bool refused = false;
};

// The last failure the file layer noted (dosError 0 when none yet).
const FileFault& LastFileFault();
// Notes a failure (err != 0) and returns err, for `return NoteFileFault(...)`.
int NoteFileFault(FileOp op, std::string_view path, std::string_view host, int err);
// Notes a refusal: err with the reason that replaces its usual words.
int NoteFileRefusal(FileOp op, std::string_view path, std::string_view host, int err, std::string reason);

// Keeps the noted failure across a clean-up after it (removing a half
// written file, say), whose own failure is not what went wrong.
class FileFaultKept {
 public:
  FileFaultKept();
  ~FileFaultKept();
  FileFaultKept(const FileFaultKept&) = delete;
  FileFaultKept& operator=(const FileFaultKept&) = delete;

 private:
  FileFault saved_;
};

}  // namespace kf
