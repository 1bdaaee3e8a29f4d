// A line for the sysop beside a failure's own message in the door: on the
// local screen (standard error without a terminal) and in the BBS log.
#pragma once

#include <string_view>

namespace kf {

// WriteSysopLn(text), and the same text as a line of the BBS log when
// toLog is set and CONFIG.RA has been read (never the runtime's ZOBU.LOG).
void ReportToSysop(std::string_view text, bool toLog = true);
// The same in the middle of a call, when the local screen shows what the
// caller sees: the BBS log and the sysop's terminal (KeepForSysop), not the
// local screen.
void ReportToSysopOffScreen(std::string_view text);
// Whether the BBS log can be named before the line's number is known (from
// USERON.BBS): false when CONFIG.RA's log file name holds *N, whose line
// would otherwise land in another line's log.
bool LogKnownBeforeNode();

}  // namespace kf
