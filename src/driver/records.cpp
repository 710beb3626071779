// Packing and unpacking of the event records at the offsets of their layouts.
#include "driver/records.h"

#include <cstring>

#include "shared/recfile.h"

// Writes exactly 72 bytes, so out must have room for them. The fields go in one by one because the
// packed form has no gaps: strname ends at 20 + 13 = 33, which leaves each later double at an odd
// offset, while the object in memory may be padded.
void RefinedEvent::pack(unsigned char* out) const {
  put_field(out, 0, jds);
  put_field(out, 8, dis);
  put_chars(out, 16, catcode, 4);
  put_chars(out, 20, strname, 13);
  put_field(out, 33, rastr);
  put_field(out, 41, decstr);
  put_field(out, 49, selm);
  put_field(out, 57, vmag);
  out[61] = static_cast<unsigned char>(magtype);
  out[62] = static_cast<unsigned char>(dcode);
  put_field(out, 63, angmin);
  out[71] = static_cast<unsigned char>(avflg);
}

// Mirrors pack offset for offset, so a change in one must be made in both; in must hold 72 bytes.
// The 13 bytes of strname are copied raw and gain no terminator, so they are to be used with their
// length.
RefinedEvent RefinedEvent::unpack(const unsigned char* in) {
  RefinedEvent e;
  e.jds = get_field<double>(in, 0);
  e.dis = get_field<double>(in, 8);
  std::memcpy(e.catcode, in + 16, 4);
  std::memcpy(e.strname, in + 20, 13);
  e.rastr = get_field<double>(in, 33);
  e.decstr = get_field<double>(in, 41);
  e.selm = get_field<double>(in, 49);
  e.vmag = get_field<float>(in, 57);
  e.magtype = static_cast<char>(in[61]);
  e.dcode = static_cast<char>(in[62]);
  e.angmin = get_field<double>(in, 63);
  e.avflg = static_cast<char>(in[71]);
  return e;
}

void AppulseRecord::pack(unsigned char* out) const {
  put_chars(out, 0, name, 25);
  put_chars(out, 25, strname, 13);
  put_field(out, 38, jds);
  put_field(out, 46, rastr);
  put_field(out, 54, decstr);
  put_field(out, 62, raast);
  put_field(out, 70, decast);
  put_field(out, 78, vmag);
  out[82] = static_cast<unsigned char>(magtype);
  // Here catcode closes the record instead of opening it: 83 + 4 = 87, the length.
  put_chars(out, 83, catcode, 4);
}

AppulseRecord AppulseRecord::unpack(const unsigned char* in) {
  AppulseRecord a;
  std::memcpy(a.name, in, 25);
  std::memcpy(a.strname, in + 25, 13);
  a.jds = get_field<double>(in, 38);
  a.rastr = get_field<double>(in, 46);
  a.decstr = get_field<double>(in, 54);
  a.raast = get_field<double>(in, 62);
  a.decast = get_field<double>(in, 70);
  a.vmag = get_field<float>(in, 78);
  a.magtype = static_cast<char>(in[82]);
  std::memcpy(a.catcode, in + 83, 4);
  return a;
}

void EventListRecord::pack(unsigned char* out) const {
  put_chars(out, 0, catcode, 4);
  put_chars(out, 4, strname, 13);
  put_field(out, 17, rass);
  put_field(out, 25, decstr);
  put_field(out, 33, iyo);
  // Two 32-bit integers sit between the doubles, so fdays starts at 33 + 4 + 4 = 41; a wider type
  // would shift each later offset and the length.
  put_field(out, 37, imoo);
  put_field(out, 41, fdays);
  put_field(out, 49, vmag);
  out[53] = static_cast<unsigned char>(magtype);
  out[54] = static_cast<unsigned char>(avflg);
  put_field(out, 55, dra);
  put_field(out, 63, ddec);
}

EventListRecord EventListRecord::unpack(const unsigned char* in) {
  EventListRecord r;
  std::memcpy(r.catcode, in, 4);
  std::memcpy(r.strname, in + 4, 13);
  r.rass = get_field<double>(in, 17);
  r.decstr = get_field<double>(in, 25);
  // The type must match the member's: a double read at 33 would take in iyo and imoo together.
  r.iyo = get_field<int32_t>(in, 33);
  r.imoo = get_field<int32_t>(in, 37);
  r.fdays = get_field<double>(in, 41);
  r.vmag = get_field<float>(in, 49);
  r.magtype = static_cast<char>(in[53]);
  r.avflg = static_cast<char>(in[54]);
  r.dra = get_field<double>(in, 55);
  r.ddec = get_field<double>(in, 63);
  return r;
}
