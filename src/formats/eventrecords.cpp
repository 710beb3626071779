// Packing and unpacking of the event records at the offsets of their layouts.
#include "formats/eventrecords.h"

void AppulseRecord::pack(unsigned char* out) const {
  pack_record(*this, out);
}

AppulseRecord AppulseRecord::unpack(const unsigned char* in) { return unpack_record<AppulseRecord>(in); }

void EventListRecord::pack(unsigned char* out) const {
  pack_record(*this, out);
}

EventListRecord EventListRecord::unpack(const unsigned char* in) { return unpack_record<EventListRecord>(in); }
