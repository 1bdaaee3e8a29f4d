// The sysop's hot keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace kf {

using SysopKeyProc = std::function<void()>;
// One slot per scan code 0-150.
std::array<SysopKeyProc, 151>& SysopKeyTable();
// Clears the table and fills it with the default procedures.
void InstallDefaultSysopKeys();

}  // namespace kf
