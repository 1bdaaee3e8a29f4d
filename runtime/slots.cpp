// The runtime's slots, empty until the pieces above fill them.
#include "runtime/slots.h"

namespace kf {

RuntimeSlots& Slots() {
  static RuntimeSlots s;
  return s;
}

}  // namespace kf
