// The CRC-32 register of IEEE 802.3 with its standard 256-entry table,
// built at compile time.
#include "core/crc32.h"

namespace kf {

namespace {
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;
}  // namespace

uint32_t Crc32Block(const void* data, size_t count, uint32_t start) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = start;
  for (size_t i = 0; i < count; ++i) crc = kCrc.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace kf
