// Fixed-layout records of the binary files the programs read and write.
//
// A record's layout is a small tag type that states its size:
//
//   struct ExitInfoLayout { static constexpr size_t kSize = 2363; };
//
// and its fields are typed by that layout, each built at compile time:
//
//   constexpr U16Field<ExitInfoLayout> BaudRate{0};
//   constexpr PStrField<ExitInfoLayout> UserName{241, 35};
//
// A field that does not lie wholly inside its record does not compile, and
// a field of one record cannot be used on another record. A run of equal
// fields (a board count, a weekday's paging hours) is a FieldArray with a
// fixed index range. Each file's header also lists its fields in a
// FieldTable, which checks at compile time that they run in order without
// overlapping, and which the format tests compare with docs/formats.md.
//
// Records are read and written whole as bytes; numbers go through explicit
// little-endian shifts and strings through the PStr helpers, so bytes that
// no field names are carried unchanged.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kf {

// ---- little-endian numbers and PStr strings in a buffer -----------------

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

// ---- layouts and fields -------------------------------------------------

// A record layout: a type with the record's size in bytes.
template <class L>
concept RecordLayout = requires {
  { L::kSize } -> std::convertible_to<size_t>;
} && (L::kSize > 0);

enum class FieldKind : uint8_t { U8, Bool, U16, I16, U32, I32, PStr, Bytes };

// Never defined: a field table that reaches one of these while it is built
// at compile time stops the build, and the compiler's message names it.
void FieldDoesNotFitItsRecord();
void FieldsOverlapOrAreOutOfOrder();
// An index outside a FieldArray's range: not a constant expression, so a
// constant index does not compile; at run time it stops the program.
[[noreturn]] inline void FieldIndexOutOfRange() { __builtin_trap(); }

namespace record_detail {
// The offset of a field of width bytes, when it lies inside the record.
template <RecordLayout L>
consteval size_t Place(size_t off, size_t width) {
  if (width == 0 || off > L::kSize || width > L::kSize - off) FieldDoesNotFitItsRecord();
  return off;
}
struct Unchecked {};
}  // namespace record_detail

template <class F>
class FieldArray;

// A number or flag of a fixed width.
template <RecordLayout L, FieldKind K, size_t W>
class ScalarField {
 public:
  using Layout = L;
  static constexpr FieldKind kKind = K;
  consteval explicit ScalarField(size_t off) : off_(record_detail::Place<L>(off, W)) {}
  constexpr size_t Off() const { return off_; }
  constexpr size_t Width() const { return W; }
  constexpr size_t End() const { return off_ + W; }

 private:
  template <class F>
  friend class FieldArray;
  constexpr ScalarField(size_t off, record_detail::Unchecked) : off_(off) {}
  size_t off_;
};

template <RecordLayout L> using U8Field = ScalarField<L, FieldKind::U8, 1>;
// One byte: 0 false, anything else true; written as 0 or 1.
template <RecordLayout L> using BoolField = ScalarField<L, FieldKind::Bool, 1>;
template <RecordLayout L> using U16Field = ScalarField<L, FieldKind::U16, 2>;
template <RecordLayout L> using I16Field = ScalarField<L, FieldKind::I16, 2>;
template <RecordLayout L> using U32Field = ScalarField<L, FieldKind::U32, 4>;
template <RecordLayout L> using I32Field = ScalarField<L, FieldKind::I32, 4>;

// A PStr[cap]: a length byte and room for cap characters, cap + 1 bytes.
template <RecordLayout L>
class PStrField {
 public:
  using Layout = L;
  static constexpr FieldKind kKind = FieldKind::PStr;
  consteval PStrField(size_t off, size_t cap) : off_(record_detail::Place<L>(off, cap + 1)), cap_(cap) {
    if (cap == 0 || cap > 255) FieldDoesNotFitItsRecord();
  }
  constexpr size_t Off() const { return off_; }
  constexpr size_t Cap() const { return cap_; }
  constexpr size_t Width() const { return cap_ + 1; }
  constexpr size_t End() const { return off_ + cap_ + 1; }

 private:
  template <class F>
  friend class FieldArray;
  constexpr PStrField(size_t off, size_t cap, record_detail::Unchecked) : off_(off), cap_(cap) {}
  size_t off_;
  size_t cap_;
};

// len bytes that the code reads or writes itself (the access flags).
template <RecordLayout L>
class BytesField {
 public:
  using Layout = L;
  static constexpr FieldKind kKind = FieldKind::Bytes;
  consteval BytesField(size_t off, size_t len) : off_(record_detail::Place<L>(off, len)), len_(len) {}
  constexpr size_t Off() const { return off_; }
  constexpr size_t Width() const { return len_; }
  constexpr size_t End() const { return off_ + len_; }

 private:
  size_t off_;
  size_t len_;
};

// Fields first .. last of one kind, stride bytes apart, the first at the
// offset of `element`. Indexing outside the range is a program error: at
// compile time it does not build, at run time it stops the program on the
// spot rather than reach a byte of another field. Callers check numbers
// that come from data (a board number) before they index.
template <class F>
class FieldArray {
 public:
  using Layout = typename F::Layout;
  using Element = F;
  consteval FieldArray(F element, size_t stride, int first, int last)
      : element_(element), stride_(stride), first_(first), last_(last) {
    if (last < first || stride < element.Width()) FieldsOverlapOrAreOutOfOrder();
    record_detail::Place<Layout>(element.Off() + stride * size_t(last - first), element.Width());
  }
  constexpr F operator()(int i) const {
    if (i < first_ || i > last_) FieldIndexOutOfRange();
    return Shift(element_, stride_ * size_t(i - first_));
  }
  constexpr int First() const { return first_; }
  constexpr int Last() const { return last_; }
  constexpr size_t Stride() const { return stride_; }
  constexpr size_t Off() const { return element_.Off(); }
  constexpr size_t Width() const { return element_.Width(); }
  constexpr size_t End() const {
    return element_.Off() + stride_ * size_t(last_ - first_) + element_.Width();
  }
  constexpr const F& FirstElement() const { return element_; }

 private:
  template <FieldKind K, size_t W>
  static constexpr F Shift(ScalarField<Layout, K, W> f, size_t by) {
    return F(f.Off() + by, record_detail::Unchecked{});
  }
  static constexpr F Shift(PStrField<Layout> f, size_t by) {
    return F(f.Off() + by, f.Cap(), record_detail::Unchecked{});
  }
  F element_;
  size_t stride_;
  int first_, last_;
};

// ---- the record ---------------------------------------------------------

template <RecordLayout L>
class Record {
 public:
  using Layout = L;
  static constexpr size_t kSize = L::kSize;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::array<uint8_t, kSize>& bytes() { return bytes_; }
  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }

  uint8_t Get(U8Field<L> f) const { return bytes_[f.Off()]; }
  void Set(U8Field<L> f, uint8_t v) { bytes_[f.Off()] = v; }
  bool Get(BoolField<L> f) const { return bytes_[f.Off()] != 0; }
  void Set(BoolField<L> f, bool v) { bytes_[f.Off()] = v ? 1 : 0; }
  uint16_t Get(U16Field<L> f) const { return GetLe16(At(f.Off())); }
  void Set(U16Field<L> f, uint16_t v) { PutLe16(At(f.Off()), v); }
  int16_t Get(I16Field<L> f) const { return int16_t(GetLe16(At(f.Off()))); }
  void Set(I16Field<L> f, int16_t v) { PutLe16(At(f.Off()), uint16_t(v)); }
  uint32_t Get(U32Field<L> f) const { return GetLe32(At(f.Off())); }
  void Set(U32Field<L> f, uint32_t v) { PutLe32(At(f.Off()), v); }
  int32_t Get(I32Field<L> f) const { return int32_t(GetLe32(At(f.Off()))); }
  void Set(I32Field<L> f, int32_t v) { PutLe32(At(f.Off()), uint32_t(v)); }
  std::string Get(PStrField<L> f) const { return GetPStr(At(f.Off()), f.Cap()); }
  void Set(PStrField<L> f, std::string_view s) { PutPStr(At(f.Off()), f.Cap(), s); }
  uint8_t* Ptr(BytesField<L> f) { return At(f.Off()); }
  const uint8_t* Ptr(BytesField<L> f) const { return At(f.Off()); }

 private:
  // Every field lies inside the record (checked when it was built).
  uint8_t* At(size_t off) { return bytes_.data() + off; }
  const uint8_t* At(size_t off) const { return bytes_.data() + off; }
  std::array<uint8_t, kSize> bytes_{};
};

// ---- field tables -------------------------------------------------------

// One row of a record's field table: what docs/formats.md says of a field.
// For a FieldArray, off is that of element `first`, width that of one
// element, and the elements run first .. last, stride bytes apart.
struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  size_t off;
  size_t width;
  size_t cap = 0;  // PStr only
  bool array = false;
  int first = 0, last = 0;
  size_t stride = 0;

  constexpr size_t End() const {
    return array ? off + stride * size_t(last - first) + width : off + width;
  }
};

// A row that belongs to the fields of layout L.
template <RecordLayout L>
struct FieldRow {
  FieldInfo info;
};

// The row of one field; plain constexpr so that the array form can build on
// it (clang 14 refuses a consteval call on a parameter inside another
// consteval function).
template <RecordLayout L, FieldKind K, size_t W>
constexpr FieldInfo InfoOf(std::string_view name, ScalarField<L, K, W> f) {
  return {name, K, f.Off(), W};
}
template <RecordLayout L>
constexpr FieldInfo InfoOf(std::string_view name, PStrField<L> f) {
  return {name, FieldKind::PStr, f.Off(), f.Width(), f.Cap()};
}
template <RecordLayout L>
constexpr FieldInfo InfoOf(std::string_view name, BytesField<L> f) {
  return {name, FieldKind::Bytes, f.Off(), f.Width()};
}

template <RecordLayout L, FieldKind K, size_t W>
consteval FieldRow<L> Describe(std::string_view name, ScalarField<L, K, W> f) {
  return {InfoOf(name, f)};
}
template <RecordLayout L>
consteval FieldRow<L> Describe(std::string_view name, PStrField<L> f) {
  return {InfoOf(name, f)};
}
template <RecordLayout L>
consteval FieldRow<L> Describe(std::string_view name, BytesField<L> f) {
  return {InfoOf(name, f)};
}
template <class F>
consteval FieldRow<typename F::Layout> Describe(std::string_view name, FieldArray<F> a) {
  FieldInfo i = InfoOf(name, a.FirstElement());
  i.array = true;
  i.first = a.First();
  i.last = a.Last();
  i.stride = a.Stride();
  return {i};
}

// A row of a field table, named as in the code: KF_FIELD(UserName).
#define KF_FIELD(field) ::kf::Describe(#field, field)

// The fields of one record in the order of their offsets.
template <RecordLayout L, size_t N>
struct FieldTable {
  std::array<FieldInfo, N> rows;

  constexpr std::span<const FieldInfo> Rows() const { return rows; }
  // Every byte of the record belongs to exactly one field.
  constexpr bool CoversWholeRecord() const {
    size_t at = 0;
    for (const FieldInfo& r : rows) {
      if (r.off != at || (r.array && r.stride != r.width)) return false;
      at = r.End();
    }
    return at == L::kSize;
  }
};

// Builds the table of layout L; rows of another layout do not compile, and
// rows that overlap or run out of order stop the build.
template <RecordLayout L, class... Row>
  requires(std::same_as<Row, FieldRow<L>> && ...)
consteval FieldTable<L, sizeof...(Row)> MakeFieldTable(Row... row) {
  FieldTable<L, sizeof...(Row)> t{{row.info...}};
  for (size_t i = 1; i < t.rows.size(); ++i)
    if (t.rows[i].off < t.rows[i - 1].End()) FieldsOverlapOrAreOutOfOrder();
  return t;
}

}  // namespace kf
