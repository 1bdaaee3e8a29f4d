// Showing the BBS's text files to the caller, with paging and stop keys.
#include "display/display.h"

namespace kf {

uint8_t DisplayFile(std::string_view name, std::string_view keys, bool paging) {
  (void)name; (void)keys; (void)paging;
  return 1;  // TODO
}
void SetStopKeys(std::string_view keys) { (void)keys; }  // TODO
bool StopKeyPressed() { return false; }                  // TODO
char TakeStopKey() { return 0; }                         // TODO

}  // namespace kf
