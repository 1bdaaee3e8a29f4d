// A file written whole and put in the place of the old one in one step
// (KERFAL.CFG): a crash at any moment leaves either the old file or the new
// one, never a mixture, and the new file keeps what the sysop set up on the
// old one.
#pragma once

#include <string_view>

namespace kf {

// Writes data as the new content of the file named by the DOS path text.
//
// The new content goes into a file beside the one it replaces, named as
// that file in lower case with ".new" appended, which is flushed to the
// disk and then renamed over the old file; the directory is flushed after
// the rename. A file that is a symbolic link is replaced at the link's
// target (followed through every link), and the link stays. The new file
// takes the old file's permission bits and, where the program may, its
// owner and group; a file that did not exist gets the mode the umask gives.
//
// Returns 0 or a DOS error number; on an error before the rename the old
// file is untouched and the ".new" file is removed.
[[nodiscard]] int ReplaceFileWhole(std::string_view dosPath, std::string_view data);

}  // namespace kf
