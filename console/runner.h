// Running external programs from the door.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kf {

void RunExternal(std::string_view commandLine);

}  // namespace kf
