// The door's lines in the BBS log.
#pragma once

#include <string_view>

namespace kf {

// Appends one line in the BBS's log format; errors are ignored.
void WriteLog(std::string_view message);

}  // namespace kf
