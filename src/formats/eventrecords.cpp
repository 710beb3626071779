// Packing and unpacking of the event records at the offsets of their layouts.
#include "formats/eventrecords.h"

void AppulseRecord::pack(unsigned char* out) const {
  constexpr const auto& L = apul_layout;
  put_field(out, at<char[25]>(L, "name"), name);
  put_field(out, at<char[13]>(L, "strname"), strname);
  put_field(out, at<double>(L, "jds"), jds);
  put_field(out, at<double>(L, "rastr"), rastr);
  put_field(out, at<double>(L, "decstr"), decstr);
  put_field(out, at<double>(L, "raast"), raast);
  put_field(out, at<double>(L, "decast"), decast);
  put_field(out, at<float>(L, "vmag"), vmag);
  put_field(out, at<char>(L, "magtype"), magtype);
  put_field(out, at<char[4]>(L, "catcode"), catcode);
}

AppulseRecord AppulseRecord::unpack(const unsigned char* in) {
  constexpr const auto& L = apul_layout;
  AppulseRecord a;
  get_into(in, at<char[25]>(L, "name"), a.name);
  get_into(in, at<char[13]>(L, "strname"), a.strname);
  get_into(in, at<double>(L, "jds"), a.jds);
  get_into(in, at<double>(L, "rastr"), a.rastr);
  get_into(in, at<double>(L, "decstr"), a.decstr);
  get_into(in, at<double>(L, "raast"), a.raast);
  get_into(in, at<double>(L, "decast"), a.decast);
  get_into(in, at<float>(L, "vmag"), a.vmag);
  get_into(in, at<char>(L, "magtype"), a.magtype);
  get_into(in, at<char[4]>(L, "catcode"), a.catcode);
  return a;
}

void EventListRecord::pack(unsigned char* out) const {
  constexpr const auto& L = events_layout;
  put_field(out, at<char[4]>(L, "catcode"), catcode);
  put_field(out, at<char[13]>(L, "strname"), strname);
  put_field(out, at<double>(L, "rass"), rass);
  put_field(out, at<double>(L, "decstr"), decstr);
  put_field(out, at<int32_t>(L, "iyo"), iyo);
  put_field(out, at<int32_t>(L, "imoo"), imoo);
  put_field(out, at<double>(L, "fdays"), fdays);
  put_field(out, at<float>(L, "vmag"), vmag);
  put_field(out, at<char>(L, "magtype"), magtype);
  put_field(out, at<char>(L, "avflg"), avflg);
  put_field(out, at<double>(L, "dra"), dra);
  put_field(out, at<double>(L, "ddec"), ddec);
}

EventListRecord EventListRecord::unpack(const unsigned char* in) {
  constexpr const auto& L = events_layout;
  EventListRecord r;
  get_into(in, at<char[4]>(L, "catcode"), r.catcode);
  get_into(in, at<char[13]>(L, "strname"), r.strname);
  get_into(in, at<double>(L, "rass"), r.rass);
  get_into(in, at<double>(L, "decstr"), r.decstr);
  get_into(in, at<int32_t>(L, "iyo"), r.iyo);
  get_into(in, at<int32_t>(L, "imoo"), r.imoo);
  get_into(in, at<double>(L, "fdays"), r.fdays);
  get_into(in, at<float>(L, "vmag"), r.vmag);
  get_into(in, at<char>(L, "magtype"), r.magtype);
  get_into(in, at<char>(L, "avflg"), r.avflg);
  get_into(in, at<double>(L, "dra"), r.dra);
  get_into(in, at<double>(L, "ddec"), r.ddec);
  return r;
}
