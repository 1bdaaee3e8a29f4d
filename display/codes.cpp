// The text control codes in written text.
#include "display/codes.h"

namespace kf {

std::string ExpandControlCode(char ch) { return std::string(1, ch); }  // TODO

}  // namespace kf
