// Reading one field of a record by its descriptor.
#include "formats/layout.h"

#include <cstring>

namespace {

// Turns one field of a packed record into a FieldValue by its descriptor alone, without the
// record's struct; get copies the bytes out because packed offsets, such as 17 for a double, need
// not be aligned.
template <class T>
T get(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

FieldValue read_value(const unsigned char* rec, const FieldDesc& f, size_t i) {
  // i is not compared with f.count, so the caller keeps it below that.
  const unsigned char* p = rec + f.offset + type_width(f.type) * i;
  switch (f.type) {
    case FieldType::chars:
    case FieldType::pad: return std::string(reinterpret_cast<const char*>(rec + f.offset), f.count);
    case FieldType::ch: return std::string(1, static_cast<char>(*p));
    case FieldType::logical: return static_cast<int64_t>(*p);
    case FieldType::i8: return static_cast<int64_t>(get<int8_t>(p));
    case FieldType::i16: return static_cast<int64_t>(get<int16_t>(p));
    case FieldType::i32: return static_cast<int64_t>(get<int32_t>(p));
    case FieldType::i64: return get<int64_t>(p);
    case FieldType::f32: return get<float>(p);
    case FieldType::f64: return get<double>(p);
  }
  return std::string();
}
