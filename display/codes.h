// The text control codes in written text.
#pragma once

#include <string>

namespace kf {

std::string ExpandControlCode(char ch);

}  // namespace kf
