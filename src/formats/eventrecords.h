// The records the program writes for its events, host byte order, fields back to back, each
// framed by length markers in its sequential file:
//   AppulseRecord: one record of apul.dat (87 bytes of data).
//   EventListRecord: one record of events.tem (71 bytes of data).
#pragma once
#include <string>
#include <vector>
#include <cstddef>
#include <cstdint>

#include "formats/layout.h"

// Sets out two fixed-length records twice, as a table of rows and as a struct, and has the
// compiler hold the two together. Each struct's fields() pairs a member with the offset that
// at<T>() takes from the table; pack and unpack both run through that list, so neither has offsets
// of its own. A new field therefore needs a row, a member and a line in fields(). Unpacking checks
// no value: the ranges in the rows are for the writing code to keep.
inline constexpr auto apul_layout = make_layout(
    "apul.dat", 87,
    {{"name", 0, FieldType::chars, 25, "asteroid name (record 2 of ephem.tem)"},
     {"strname", 25, FieldType::chars, 13, "star name"},
     {"jds", 38, FieldType::f64, 1, "JD of the closest approach, E.T."},
     {"rastr", 46, FieldType::f64, 1, "star right ascension, radians, not reduced to 0 to 2 pi"},
     {"decstr", 54, FieldType::f64, 1, "star declination, radians"},
     {"raast", 62, FieldType::f64, 1, "asteroid right ascension at the event, radians, not reduced"},
     {"decast", 70, FieldType::f64, 1, "asteroid declination at the event, radians"},
     {"vmag", 78, FieldType::f32, 1, "star magnitude"},
     {"magtype", 82, FieldType::ch, 1, "G or V"},
     {"catcode", 83, FieldType::chars, 4, "GA or HP, two blanks after"}});
// valid() accepts a record with an unnamed tail; the second test rules that out: catcode ends at
// 83 + 4 = 87.
static_assert(apul_layout.valid() && apul_layout.end() == apul_layout.length);

// The struct is not the image of the record: the two names fill 38 bytes, and a compiler that
// aligns doubles to 8 puts jds at 40, not 38. Only pack gives the file's bytes, and it needs room
// for length of them.
struct AppulseRecord {
  static constexpr size_t length = apul_layout.length;
  // The text fields have no room set aside for a terminator, so they are read by their width.
  char name[25] = {};
  char strname[13] = {};
  double jds = 0.0;
  double rastr = 0.0;
  double decstr = 0.0;
  double raast = 0.0;
  double decast = 0.0;
  float vmag = 0.0f;
  char magtype = ' ';
  char catcode[4] = {' ', ' ', ' ', ' '};
  void pack(unsigned char* out) const;
  static AppulseRecord unpack(const unsigned char* in);
  // Every member with its offset, in file order.
  template <class Self, class F>
  static constexpr void fields(Self& r, F&& f) {
    // Self is deduced const for packing and plain for unpacking.
    constexpr const auto& L = apul_layout;
    f(at<char[25]>(L, "name"), r.name);
    f(at<char[13]>(L, "strname"), r.strname);
    f(at<double>(L, "jds"), r.jds);
    f(at<double>(L, "rastr"), r.rastr);
    f(at<double>(L, "decstr"), r.decstr);
    f(at<double>(L, "raast"), r.raast);
    f(at<double>(L, "decast"), r.decast);
    f(at<float>(L, "vmag"), r.vmag);
    f(at<char>(L, "magtype"), r.magtype);
    f(at<char[4]>(L, "catcode"), r.catcode);
  }
};
// Catches what at<T>() cannot: a member left out or listed twice. It compares offsets and widths,
// not member names.
static_assert(lists_every_field<AppulseRecord>(apul_layout));

// The records of an apul.dat (sequential records of AppulseRecord::length bytes), in file order;
// none when the file does not exist. A file that cannot be read, or a record of another length, is
// a file error naming the file and the record's byte offset.
std::vector<AppulseRecord> read_appulse_file(const std::string& path);

inline constexpr auto events_layout = make_layout(
    "events.tem", 71,
    {{"catcode", 0, FieldType::chars, 4, "catalog: GA (Gaia) or HP (HIP2), two blanks after"},
     {"strname", 4, FieldType::chars, 13, "star name"},
     {"rass", 17, FieldType::f64, 1, "star right ascension, radians, 0 to below 2 pi"},
     {"decstr", 25, FieldType::f64, 1, "star declination, radians"},
     {"iyo", 33, FieldType::i32, 1, "year of the event"},
     {"imoo", 37, FieldType::i32, 1, "month, 1 to 12"},
     {"fdays", 41, FieldType::f64, 1, "day of the month with its fraction (E.T.)"},
     {"vmag", 49, FieldType::f32, 1, "star magnitude"},
     {"magtype", 53, FieldType::ch, 1, "band: G (Gaia G) or V (HIP2 V)"},
     {"avflg", 54, FieldType::ch, 1, "flag, a blank"},
     {"dra", 55, FieldType::f64, 1, "always 0"},
     {"ddec", 63, FieldType::f64, 1, "always 0"}});
// As above, no tail is left: ddec ends at 63 + 8 = 71.
static_assert(events_layout.valid() && events_layout.end() == events_layout.length);

struct EventListRecord {
  static constexpr size_t length = events_layout.length;
  char catcode[4] = {' ', ' ', ' ', ' '};
  char strname[13] = {};
  double rass = 0.0;
  double decstr = 0.0;
  int32_t iyo = 0;
  int32_t imoo = 0;
  double fdays = 0.0;
  float vmag = 0.0f;
  char magtype = ' ';
  char avflg = ' ';
  double dra = 0.0;
  double ddec = 0.0;
  void pack(unsigned char* out) const;
  static EventListRecord unpack(const unsigned char* in);
  // Every member with its offset, in file order.
  template <class Self, class F>
  static constexpr void fields(Self& r, F&& f) {
    // Some names are in both tables at different offsets. With apul_layout here strname would be
    // found at 25, where this record has the 8-byte decstr, and the check below the struct would
    // fail.
    constexpr const auto& L = events_layout;
    f(at<char[4]>(L, "catcode"), r.catcode);
    f(at<char[13]>(L, "strname"), r.strname);
    f(at<double>(L, "rass"), r.rass);
    f(at<double>(L, "decstr"), r.decstr);
    f(at<int32_t>(L, "iyo"), r.iyo);
    f(at<int32_t>(L, "imoo"), r.imoo);
    f(at<double>(L, "fdays"), r.fdays);
    f(at<float>(L, "vmag"), r.vmag);
    f(at<char>(L, "magtype"), r.magtype);
    f(at<char>(L, "avflg"), r.avflg);
    f(at<double>(L, "dra"), r.dra);
    f(at<double>(L, "ddec"), r.ddec);
  }
};
// The check builds a record at compile time, so the members' defaults must stay constant
// expressions.
static_assert(lists_every_field<EventListRecord>(events_layout));
