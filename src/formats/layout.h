// Descriptor tables of the binary record layouts: one table per record, each row a field with its
// name, offset, type, count and meaning. Code takes every offset from its table through at<T>(),
// which the compiler evaluates: a field name that is not in the table, or a member whose type or
// width differs from the table's, does not compile, and the offsets cost nothing at run time. A
// record lists its members once, with their offsets, in a static fields(r, f); pack_record and
// unpack_record go through that list. evdump prints records field by field from the same tables,
// and the tests check docs/file-formats.md against them.
//
// To add a record layout: write its table with make_layout(...) in the formats header of its
// file, check it with static_assert(table.valid()), list the record's members with
// at<T>(table, "name") in its fields() and check the list with lists_every_field, pack and unpack
// with pack_record and unpack_record, and give it a table in docs/file-formats.md (the formats
// test of tests/tools compares the two).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <cstring>
#include <variant>

#include "shared/recfile.h"

enum class FieldType {
  chars,    // characters, count of them
  ch,       // one character
  logical,  // one byte, 0 false
  i8,
  i16,
  i32,
  i64,
  f32,
  f64,
  pad,      // bytes of no meaning (count of them)
};

constexpr size_t type_width(FieldType t) {
  switch (t) {
    case FieldType::i16: return 2;
    case FieldType::i32:
    case FieldType::f32: return 4;
    case FieldType::i64:
    case FieldType::f64: return 8;
    default: return 1;
  }
}

// The type's name as docs/file-formats.md writes it.
constexpr std::string_view type_name(FieldType t) {
  switch (t) {
    case FieldType::chars: return "chars";
    case FieldType::ch: return "char";
    case FieldType::logical: return "1-byte logical";
    case FieldType::i8: return "i8";
    case FieldType::i16: return "i16";
    case FieldType::i32: return "i32";
    case FieldType::i64: return "i64";
    case FieldType::f32: return "f32";
    case FieldType::f64: return "f64";
    case FieldType::pad: return "";
  }
  return "";
}

struct FieldDesc {
  std::string_view name;  // empty for padding
  size_t offset;          // bytes from the record's start
  FieldType type;
  size_t count;           // values of the type (characters, for chars and pad)
  std::string_view meaning;
  constexpr size_t width() const { return type_width(type) * count; }
  constexpr size_t end() const { return offset + width(); }
};

// The fields of a record, by name, in file order; length: the record's length in bytes (the fields
// may end before it: the rest is padding the layout leaves blank or zero).
struct LayoutView {
  std::string_view record;
  size_t length;
  const FieldDesc* first;
  size_t size;
  const FieldDesc* begin() const { return first; }
  const FieldDesc* end() const { return first + size; }
  // The field of that name, or null.
  const FieldDesc* find(std::string_view name) const {
    for (const FieldDesc& f : *this)
      if (f.name == name) return &f;
    return nullptr;
  }
};

template <size_t N>
struct Layout {
  std::string_view record;
  size_t length;
  std::array<FieldDesc, N> fields;

  constexpr const FieldDesc& field(std::string_view name) const {
    for (const FieldDesc& f : fields)
      if (!f.name.empty() && f.name == name) return f;
    throw "no field of that name in the layout";
  }
  // Where the last field ends.
  constexpr size_t end() const { return fields[N - 1].end(); }
  // Fields back to back from offset 0, each of a known type and a count of at least 1, ending
  // within the record, and named once each.
  constexpr bool valid() const {
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
      const FieldDesc& f = fields[i];
      if (f.offset != at || f.count < 1) return false;
      if (f.name.empty() != (f.type == FieldType::pad)) return false;
      for (size_t k = 0; k < i; ++k)
        if (!f.name.empty() && fields[k].name == f.name) return false;
      at = f.end();
    }
    return at <= length;
  }
  constexpr LayoutView view() const { return {record, length, fields.data(), N}; }
};

// A layout from its rows: make_layout("events.tem", 71, {{"catcode", 0, FieldType::chars, 4, "..."}, ...}).
template <size_t N>
consteval Layout<N> make_layout(std::string_view record, size_t length, const FieldDesc (&rows)[N]) {
  Layout<N> l{record, length, {}};
  for (size_t i = 0; i < N; ++i) l.fields[i] = rows[i];
  return l;
}

namespace layout_detail {

template <class T>
struct TypeOf;
template <> struct TypeOf<char> { static constexpr FieldType type = FieldType::ch; };
template <> struct TypeOf<uint8_t> { static constexpr FieldType type = FieldType::logical; };
template <> struct TypeOf<int8_t> { static constexpr FieldType type = FieldType::i8; };
template <> struct TypeOf<int16_t> { static constexpr FieldType type = FieldType::i16; };
template <> struct TypeOf<int32_t> { static constexpr FieldType type = FieldType::i32; };
template <> struct TypeOf<int64_t> { static constexpr FieldType type = FieldType::i64; };
template <> struct TypeOf<float> { static constexpr FieldType type = FieldType::f32; };
template <> struct TypeOf<double> { static constexpr FieldType type = FieldType::f64; };

}  // namespace layout_detail

// The offset of field `name`, whose values are of type T: a scalar, an array of them (a field of
// that count), or char[N] (chars of width N). Evaluated by the compiler: a missing name or another
// type or width is a compile error.
template <class T, size_t N>
consteval size_t at(const Layout<N>& layout, std::string_view name) {
  const FieldDesc& f = layout.field(name);
  using E = std::remove_all_extents_t<T>;
  constexpr size_t count = sizeof(T) / sizeof(E);
  FieldType want = layout_detail::TypeOf<E>::type;
  if (std::is_same_v<E, char> && std::is_array_v<T>) want = FieldType::chars;
  if (f.type != want) throw "the field is of another type";
  if (f.count != count) throw "the field holds another count of values";
  return f.offset;
}

// Reads the field at offset of record in into v (a scalar or an array such as char[N]); put_field
// of shared/recfile.h writes one.
template <class T>
inline void get_into(const unsigned char* in, size_t offset, T& v) {
  std::memcpy(&v, in + offset, sizeof v);
}

// Packing and unpacking through a record's list of fields: Rec::fields(r, f) calls
// f(offset, member) for each member of r in file order, the offset from the record's table
// (at<T>), so that one list serves both directions.
template <class Rec>
inline void pack_record(const Rec& r, unsigned char* out) {
  Rec::fields(r, [out](size_t offset, const auto& member) { put_field(out, offset, member); });
}
template <class Rec>
inline Rec unpack_record(const unsigned char* in) {
  Rec r;
  Rec::fields(r, [in](size_t offset, auto& member) { get_into(in, offset, member); });
  return r;
}

// Whether Rec::fields lists every field of the layout but padding once, each member as wide as
// its field: static_assert(lists_every_field<Rec>(table)) after the record's struct.
template <class Rec, size_t N>
consteval bool lists_every_field(const Layout<N>& layout) {
  size_t seen[N] = {};
  bool ok = true;
  Rec r{};
  Rec::fields(r, [&](size_t offset, const auto& member) {
    size_t k = 0;
    while (k < N && layout.fields[k].offset != offset) ++k;
    if (k == N || layout.fields[k].width() != sizeof member) ok = false;
    else ++seen[k];
  });
  for (size_t k = 0; k < N; ++k)
    if (seen[k] != (layout.fields[k].type == FieldType::pad ? 0u : 1u)) ok = false;
  return ok;
}

// One value of a field read from a record: text for chars and char, whole numbers as int64_t,
// reals as they are stored.
using FieldValue = std::variant<std::string, int64_t, double, float>;

// Element i (from 0) of field f of the record rec: a chars field is read whole (i ignored); pad
// gives its bytes as text.
FieldValue read_value(const unsigned char* rec, const FieldDesc& f, size_t i = 0);
