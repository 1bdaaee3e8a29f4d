// Fixed-layout records of the BBS's binary files: fields as offset, width
// and kind, read and written little-endian through explicit byte shifts.
// Bytes no field names are carried unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kf {

// Field descriptors. A PStr[N] field takes N + 1 bytes: the length byte and
// room for N characters.
struct U8Field { size_t off; static constexpr size_t kWidth = 1; };
struct BoolField { size_t off; static constexpr size_t kWidth = 1; };
struct U16Field { size_t off; static constexpr size_t kWidth = 2; };
struct I16Field { size_t off; static constexpr size_t kWidth = 2; };
struct U32Field { size_t off; static constexpr size_t kWidth = 4; };
struct I32Field { size_t off; static constexpr size_t kWidth = 4; };
struct PStrField {
  size_t off;
  size_t cap;
  constexpr size_t Width() const { return cap + 1; }
};
struct BytesField { size_t off; size_t len; };

inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// A PStr at p with room for cap characters; a length byte above cap counts
// as cap, so that a damaged byte never reads beyond the field.
inline std::string GetPStr(const uint8_t* p, size_t cap) {
  size_t n = p[0] > cap ? cap : p[0];
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Stores s cut to cap characters; the bytes behind the new length keep
// whatever they held.
inline void PutPStr(uint8_t* p, size_t cap, std::string_view s) {
  size_t n = s.size() > cap ? cap : s.size();
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
}

template <size_t N>
class Record {
 public:
  static constexpr size_t kSize = N;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::array<uint8_t, N>& bytes() { return bytes_; }
  const std::array<uint8_t, N>& bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }

  uint8_t Get(U8Field f) const { return bytes_.at(f.off); }
  void Set(U8Field f, uint8_t v) { bytes_.at(f.off) = v; }
  bool Get(BoolField f) const { return bytes_.at(f.off) != 0; }
  void Set(BoolField f, bool v) { bytes_.at(f.off) = v ? 1 : 0; }
  uint16_t Get(U16Field f) const { return GetLe16(At(f.off, 2)); }
  void Set(U16Field f, uint16_t v) { PutLe16(At(f.off, 2), v); }
  int16_t Get(I16Field f) const { return int16_t(GetLe16(At(f.off, 2))); }
  void Set(I16Field f, int16_t v) { PutLe16(At(f.off, 2), uint16_t(v)); }
  uint32_t Get(U32Field f) const { return GetLe32(At(f.off, 4)); }
  void Set(U32Field f, uint32_t v) { PutLe32(At(f.off, 4), v); }
  int32_t Get(I32Field f) const { return int32_t(GetLe32(At(f.off, 4))); }
  void Set(I32Field f, int32_t v) { PutLe32(At(f.off, 4), uint32_t(v)); }
  std::string Get(PStrField f) const { return GetPStr(At(f.off, f.Width()), f.cap); }
  void Set(PStrField f, std::string_view s) { PutPStr(At(f.off, f.Width()), f.cap, s); }
  uint8_t* Ptr(BytesField f) { return At(f.off, f.len); }
  const uint8_t* Ptr(BytesField f) const { return At(f.off, f.len); }

 private:
  uint8_t* At(size_t off, size_t w) { return Check(off, w), bytes_.data() + off; }
  const uint8_t* At(size_t off, size_t w) const { return Check(off, w), bytes_.data() + off; }
  static void Check(size_t off, size_t w) {
    if (off + w > N) __builtin_trap();  // a field table error, never data
  }
  std::array<uint8_t, N> bytes_{};
};

}  // namespace kf
