// The platform's slots, empty until the door's wiring fills them.
#include "platform/slots.h"

namespace kf {

PlatformSlots& PlatformUpcalls() {
  static PlatformSlots s;
  return s;
}

}  // namespace kf
