// The CRC-32 of the BBS's password checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kf {

// Table-driven CRC-32 (reflected polynomial EDB88320h) from start over the
// bytes; the register is returned without inverting it. A count of 0
// returns start.
uint32_t Crc32Block(const void* data, size_t count, uint32_t start);

}  // namespace kf
