// Packing and unpacking of the event records at the offsets of their layouts.
#include "formats/eventrecords.h"

#include <cstdio>

#include "shared/failure.h"
#include "shared/recfile.h"

// Packing and unpacking both walk the struct's single fields() list, so the two directions share
// their offsets; the file reader unpacks one framed record at a time.
void AppulseRecord::pack(unsigned char* out) const {
  pack_record(*this, out);
}

AppulseRecord AppulseRecord::unpack(const unsigned char* in) { return unpack_record<AppulseRecord>(in); }

void EventListRecord::pack(unsigned char* out) const {
  pack_record(*this, out);
}

EventListRecord EventListRecord::unpack(const unsigned char* in) { return unpack_record<EventListRecord>(in); }

std::vector<AppulseRecord> read_appulse_file(const std::string& path) {
  std::vector<AppulseRecord> out;
  // Probes the path first, so that one fopen cannot open gives an empty list before the reader is
  // built.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
  else return out;
  SequentialReader r(path);
  std::string data;
  while (r.next(data)) {
    // Must come before unpack, which copies up to byte 87 (catcode, 83 + 4) without knowing the
    // size of data.
    if (data.size() != AppulseRecord::length)
      file_error(path, "record at byte " + std::to_string(r.offset()) + ": " + std::to_string(data.size()) +
                           " bytes, expected " + std::to_string(AppulseRecord::length));
    out.push_back(AppulseRecord::unpack(reinterpret_cast<const unsigned char*>(data.data())));
  }
  return out;
}
