// The events of a run and the binary records it writes for them, host byte order, fields back to
// back:
//   RefinedEvent: one event of a window, made by the refinement, reordered and thinned by the
//     sort and de-duplication, read by the report; held in memory (its 72-byte packed form is
//     kept for tools and tests).
//   AppulseRecord: one record of apul.dat (87 bytes of data, framed by length markers).
//   EventListRecord: one record of events.tem (71 bytes of data, framed by length markers).
#pragma once
#include <cstddef>
#include <cstdint>

// Refined event:
//    0 jds (f64, Julian date) | 8 dis (f64, arcsec) | 16 catcode[4] | 20 strname[13]
//   | 33 rastr (f64, rad, not reduced) | 41 decstr (f64, rad) | 49 selm (f64, deg) | 57 vmag (f32)
//   | 61 magtype | 62 dcode ('N' or 'S') | 63 angmin (f64, deg) | 71 avflg
struct RefinedEvent {
  static constexpr size_t length = 72;
  double jds = 0.0;
  double dis = 0.0;
  char catcode[4] = {' ', ' ', ' ', ' '};
  char strname[13] = {};
  double rastr = 0.0;
  double decstr = 0.0;
  double selm = 0.0;
  float vmag = 0.0f;
  char magtype = ' ';
  char dcode = ' ';
  double angmin = 0.0;
  char avflg = ' ';
  void pack(unsigned char* out) const;
  static RefinedEvent unpack(const unsigned char* in);
};

// Appulse record:
//    0 name[25] (asteroid) | 25 strname[13] | 38 jds (f64) | 46 rastr (f64, rad, not reduced)
//   | 54 decstr (f64, rad) | 62 raast (f64, rad, not reduced) | 70 decast (f64, rad)
//   | 78 vmag (f32) | 82 magtype | 83 catcode[4]
struct AppulseRecord {
  static constexpr size_t length = 87;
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
};

// Event list record:
//    0 catcode[4] | 4 strname[13] | 17 rass (f64, rad, 0 to below 2 pi) | 25 decstr (f64, rad)
//   | 33 iyo (i32) | 37 imoo (i32) | 41 fdays (f64, day of month with fraction) | 49 vmag (f32)
//   | 53 magtype | 54 avflg | 55 dra (f64, always 0) | 63 ddec (f64, always 0)
struct EventListRecord {
  static constexpr size_t length = 71;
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
};
