// What the sysop reads beside a failure's own message: which file and which
// operation failed, with what error, and what to change. The texts only;
// the code that reports a failure decides where they go (runtime/channel.h
// WriteSysopLn, and the BBS log for the door).
#pragma once

#include <string>
#include <string_view>

#include "platform/exit.h"
#include "platform/filefault.h"

namespace kf {

// A DOS error number in words, with the usual cause.
std::string DosErrorText(int dosError);
// "creating /bbs/doors/kerfal/kerfal.dat: access denied (...)"; a path on a
// drive without DOOR_DRIVE_X says that instead of the error.
std::string FileFaultText(const FileFault& fault);
// A DOS path text with the host path it stands for, when the two differ:
// "C:\RA\CONFIG.RA (/srv/dos/c/RA/CONFIG.RA)".
std::string PathText(std::string_view dosPath);
// For a DOS path on a drive whose DOOR_DRIVE_X names no directory:
// "DOOR_DRIVE_C=/srv/dos/c names no directory (set DOOR_DRIVE_C to the host
// directory of drive C:)"; empty for any other path.
std::string WrongDriveText(std::string_view dosPath);
// "ssss:oooo", the error address of a run-time error.
std::string ErrorAddressText(CodeLoc where);
// The line beside "Runtime error n at ssss:oooo ...": the file and the
// operation it came from when known, else the error in words.
std::string RuntimeErrorNote(const ExitStatus& exit);

}  // namespace kf
