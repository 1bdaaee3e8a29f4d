// The new-user notice to the sysop.
#include "door/notice.h"

namespace kf {

void SendNewUserNotice() {
  // TODO: build the message and write it into the message base.
}

}  // namespace kf
