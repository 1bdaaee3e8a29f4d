// Showing the BBS's text files to the caller, with paging and stop keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kf {

uint8_t DisplayFile(std::string_view name, std::string_view keys, bool paging);
void SetStopKeys(std::string_view keys);
bool StopKeyPressed();
char TakeStopKey();

}  // namespace kf
