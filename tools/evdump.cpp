// evdump: prints the binary files of the program as text, CSV or JSON lines, one record a line,
// every field named as in docs/file-formats.md.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "common/toolcli.h"
#include "common/zonewrite.h"
#include "formats/ephemfile.h"
#include "formats/eventrecords.h"
#include "precise/rows.h"
#include "shared/failure.h"
#include "shared/recfile.h"

namespace {

// Decodes fixed-layout binary files into named fields and prints them in one of three formats,
// checking the structure on the way. main hands each argument to dump_file, which settles the
// kind, picks the matching dump function and turns exceptions into a count of problems. The dump
// functions build a list of Field values for each record from the layout tables and pass it to one
// shared Printer, which holds the format and the state of the current file. start_file must come
// before a file's first record, since it resets that state. Problems go to the error stream and
// their total decides the exit status.
const char* kHelp =
    "Prints a binary file of the program, one record a line, every field named:\n"
    "  events   events.tem   event list (71-byte records with length markers); with evprecise's\n"
    "           JSON lines (--precise FILE, else precise.jsonl beside events.tem) each record also\n"
    "           carries its precise source_id, utc, jd_tt, sep_mas, pa_deg, report_dt_s and\n"
    "           report_dsep_mas (unknown when no row of that event is of the record's star)\n"
    "  apul     apul.dat     appulse records (87-byte records with length markers)\n"
    "  ephem    ephem.tem    asteroid ephemeris: the header (records 2 to 5), then the points\n"
    "  zone     zoneNNNN.cat with its index zoneNNNN.acc (either name may be given): the star\n"
    "           records with their record number and right-ascension bin (and, when the\n"
    "           sidecar zoneNNNN.sid is beside them, each star's source_id and ruwe); --index\n"
    "           prints the 96 index lines instead\n"
    "  hip2     hip2.cat     HIP2 catalog records with their record number and zone\n"
    "The kind comes from --kind, else from the file name (events.tem, apul.dat, ephem.tem,\n"
    "zoneNNNN.cat/.acc, hip2.cat), else from the file's layout (the length markers of events and\n"
    "apul, the size of hip2, the header of ephem). FILE - is standard input (any kind but zone).\n"
    "With several files, each file's output starts with a line \"# file: NAME\" (JSON: the\n"
    "records carry a \"file\" member instead).\n"
    "\n"
    "Formats: text (default) as name=value pairs, character fields in double quotes; --csv a\n"
    "header line of field names, then one line a record (an ephem.tem header as a '#' line);\n"
    "--json one JSON object a line (text in UTF-8 kept as it is). Reals are printed with the fewest digits that read back to\n"
    "the same value; a NaN is printed as nan (null in JSON).\n"
    "\n"
    "A truncated final record, a bad length marker, a record of the wrong length, or (zone and\n"
    "hip2 files) records out of order or not matching their index, are reported on the error\n"
    "stream with their byte offset or record number; the whole records before a truncation are\n"
    "still printed; the next file is then read. Exit status 0 when every file is sound, 1\n"
    "otherwise, 2 on a usage error.\n";

enum class Format { Text, Csv, Json };

// A number kept as the text it was read as (the precise values); empty when unknown.
struct Raw {
  // Printed without conversion, so a long number such as a 19-digit source_id keeps all its
  // digits, which a double could not hold.
  std::string text;
};
using Value = std::variant<std::string, int64_t, double, float, Raw>;
struct Field {
  // A view, not a copy: the name must outlive the Field. The names used here are string literals
  // or come from the layout tables.
  std::string_view name;
  Value value;
};

std::string chars(const char* p, size_t n) { return std::string(p, n); }

// Gives the shortest text that reads back to the same value. is_float matters because the shortest
// form depends on the type: 0.1f gives 0.1 as a float, but 0.10000000149011612 once widened to
// double.
std::string real_text(double v, bool is_float) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::to_chars_result r = is_float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                    : std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating NUL, so the end of the text is taken from r.ptr.
  return std::string(buf, r.ptr);
}

// Length of the well-formed UTF-8 sequence of two to four bytes starting at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so these get 0,
  // as do stray continuation bytes and ASCII.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A sequence cut off by the end of the field counts as malformed; this test also keeps the reads
  // below inside the string.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  // Four lead bytes restrict the second byte further than the general continuation test does: E0
  // 80 80, for instance, has the right shape but is an overlong NUL.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return n;
}

// A string in double quotes: well-formed UTF-8 kept; quote and backslash escaped; control bytes
// and bytes that are not UTF-8 as \u00XX.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (size_t n = c >= 0x80 ? utf8_length(s, i) : 0) {
      out.append(s, i, n);
      i += n - 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Quotes are doubled and all other bytes kept: a"b becomes "a""b". Unlike quoted, it escapes
// neither backslashes nor control bytes.
std::string csv_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Formats lists of fields as lines on standard output. In CSV the column names are taken from the
// first record after start_file, so the records of one file must carry the same fields in the same
// order; the dump functions keep to this by adding placeholder values instead of leaving fields
// out.
class Printer {
 public:
  explicit Printer(Format f) : f_(f) {}
  // Starts the output of a file: with several files, a "# file:" line (JSON: a "file" member).
  void start_file(const std::string& name, bool several) {
    // Reset for each file, since files of different kinds have different columns and each needs
    // its own CSV header line.
    header_done_ = false;
    file_member_.clear();
    if (!several) return;
    // The stored text ends with a comma and goes straight after the opening brace, which relies on
    // each record having at least one field.
    if (f_ == Format::Json) file_member_ = quoted("file") + ":" + quoted(name) + ",";
    else std::printf("# file: %s\n", name.c_str());
  }
  void record(const std::vector<Field>& fields) {
    std::string line;
    if (f_ == Format::Csv && !header_done_) {
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + std::string(fields[i].name);
      std::printf("%s\n", line.c_str());
      line.clear();
      header_done_ = true;
    }
    if (f_ == Format::Json) line = "{" + file_member_;
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& fd = fields[i];
      std::string v;
      bool nan = false;
      if (auto s = std::get_if<std::string>(&fd.value)) {
        v = f_ == Format::Csv ? csv_quoted(*s) : quoted(*s);
      } else if (auto n = std::get_if<int64_t>(&fd.value)) {
        v = std::to_string(*n);
      } else if (auto t = std::get_if<Raw>(&fd.value)) {
        v = t->text.empty() ? "nan" : t->text;
        nan = t->text.empty();
      } else if (auto d = std::get_if<double>(&fd.value)) {
        v = real_text(*d, false);
        // Infinities set the flag as well as NaN, because JSON can write neither: both become null
        // there, while text and CSV show inf or nan.
        nan = !std::isfinite(*d);
      } else {
        float x = std::get<float>(fd.value);
        v = real_text(x, true);
        nan = !std::isfinite(x);
      }
      if (f_ == Format::Json) {
        if (nan) v = "null";
        line += (i ? "," : "") + quoted(std::string(fd.name)) + ":" + v;
      } else if (f_ == Format::Csv) {
        line += (i ? "," : "") + v;
      } else {
        line += (i ? " " : "") + std::string(fd.name) + "=" + v;
      }
    }
    if (f_ == Format::Json) line += "}";
    std::printf("%s\n", line.c_str());
  }
  // A line that is not a record (the header of ephem.tem in CSV).
  void comment(const std::vector<Field>& fields) {
    if (f_ != Format::Csv) {
      record(fields);
      return;
    }
    // A separate text printer writes the header fields after the "# ", so this printer's
    // header_done_ stays false and the CSV column names still come from the first point.
    Printer text(Format::Text);
    std::printf("# ");
    text.record(fields);
  }

 private:
  Format f_;
  bool header_done_ = false;
  std::string file_member_;
};

// Field f of the record rec, named as its layout names it.
Field field_of(const unsigned char* rec, const FieldDesc& f) {
  // read_value returns its own variant; the visit moves whichever type it holds into a Value,
  // keeping float apart from double so that real_text can tell them apart.
  return {f.name, std::visit([](auto&& v) -> Value { return v; }, read_value(rec, f))};
}

// The fields of the record rec as its layout names them, in file order (padding left out).
void add_fields(std::vector<Field>& out, const LayoutView& layout, const unsigned char* rec) {
  for (const FieldDesc& f : layout)
    if (f.type != FieldType::pad) out.push_back(field_of(rec, f));
}

// Problems found in a file; reported on the error stream, they make the exit status 1.
struct Problems {
  std::string file;
  int count = 0;
  void add(const std::string& what) {
    // Flushing first puts the message after the records already printed when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "evdump: %s: %s\n", file.c_str(), what.c_str());
    ++count;
  }
};

int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw ToolError(path + ": cannot open: " + std::strerror(errno));
  return static_cast<int64_t>(st.st_size);
}

// The precise values an event row carries when evprecise's rows are at hand: numbers and the UTC.
const char* const kPreciseNumbers[] = {"jd_tt", "sep_mas", "pa_deg", "report_dt_s", "report_dsep_mas"};

void add_precise(std::vector<Field>& fields, const PreciseRow* row) {
  // A null row still yields all the fields, with empty values, so the CSV columns stay aligned.
  // Unknown numbers then print as nan or null, but utc is a character field and prints as an empty
  // string.
  auto get = [&](const char* k) { return row ? precise_value(*row, k) : std::string(); };
  fields.push_back({"source_id", Raw{get("source_id")}});
  fields.push_back({"utc", get("utc")});
  for (const char* k : kPreciseNumbers) fields.push_back({k, Raw{get(k)}});
}

// Sequential files: events.tem and apul.dat. precise: evprecise's rows by event (events only), or
// null.
void dump_sequential(const std::string& path, bool events, const std::map<long, PreciseRow>* precise, Printer& out,
                     Problems& probs) {
  SequentialReader in(path);
  std::string data;
  int64_t n = 0;
  size_t want = events ? EventListRecord::length : AppulseRecord::length;
  while (true) {
    // Taken before next() moves on, so a message about the record gives the byte where it starts.
    int64_t at = in.offset();
    if (!in.next(data)) break;  // a bad marker or a truncated record throws, naming the offset
    ++n;
    // The layouts below read fixed offsets, so a record of another length cannot be decoded; the
    // dump of this file ends here.
    if (data.size() != want) {
      probs.add("record " + std::to_string(n) + " at byte " + std::to_string(at) + " holds " +
                std::to_string(data.size()) + " bytes, expected " + std::to_string(want));
      return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::vector<Field> fields{{"record", n}};
    add_fields(fields, events ? events_layout.view() : apul_layout.view(), p);
    if (events) {
      EventListRecord r = EventListRecord::unpack(p);
      if (precise) {  // joined by event number, only when the row is of the record's star
        const std::string star = chars(r.strname, 13);
        const PreciseRow* row = precise_row_for(*precise, static_cast<long>(n), star);
        // A row exists for this event number but names another star, as when the rows belong to a
        // different event list. This is written straight to the error stream, not through
        // probs.add, so it does not change the exit status.
        if (!row && precise->count(static_cast<long>(n))) {
          std::fflush(stdout);
          std::fprintf(stderr, "evdump: %s: record %lld: the precise row names star \"%s\", the record \"%s\": its values are not shown\n",
                       probs.file.c_str(), static_cast<long long>(n),
                       precise_value(precise->at(static_cast<long>(n)), "star").c_str(), star.c_str());
        }
        add_precise(fields, row);
      }
    }
    out.record(fields);
  }
}

// Reports a final partial record of a direct-access file.
void check_tail(const std::string& path, int64_t size, size_t reclen, Problems& probs) {
  // For example, 250 bytes in records of 100 give 2 whole records and a rest of 50, reported as
  // record 3 truncated at byte 200.
  int64_t whole = size / static_cast<int64_t>(reclen);
  int64_t rest = size % static_cast<int64_t>(reclen);
  if (rest != 0)
    probs.add("truncated final record " + std::to_string(whole + 1) + " at byte " +
              std::to_string(whole * static_cast<int64_t>(reclen)) + ": " + std::to_string(rest) + " bytes of " +
              std::to_string(reclen));
  (void)path;
}

void dump_ephem(const std::string& path, Printer& out, Problems& probs) {
  int64_t size = file_size(path);
  DirectFile f(path, ephem_reclen, DirectFile::Mode::Read);
  EphemHeader h = read_ephem_header(f);  // a missing or short header record is an error here
  unsigned char rec[ephem_reclen];
  std::vector<Field> header{{"kind", std::string("header")}};
  for (const EphemRecordLayout& r : ephem_header_layouts) {
    f.read(r.record, rec);
    add_fields(header, r.layout, rec);
  }
  out.comment(header);
  int64_t whole = f.records();
  // The first point sits in record 6, so numeph points end at record numeph + 5: 10 points fill
  // records 6 to 15. Records beyond that are not printed.
  int64_t last = static_cast<int64_t>(h.numeph) + 5;
  if (h.numeph < 1) probs.add("numeph " + std::to_string(h.numeph) + " is below 1: the program would read past the end");
  // Record 6 is printed when it holds a point (the tools write the first point there); a blank
  // record 6 is left out.
  int64_t first = 7;
  if (whole >= 6 && f.try_read(6, rec)) {
    bool blank = true;
    // Both blanks and NULs count as empty, and a single other byte makes the record a point.
    for (unsigned char c : rec) blank = blank && (c == ' ' || c == 0);
    if (!blank) first = 6;
  }
  for (int64_t n = first; n <= last; ++n) {
    if (n > whole) {
      // The tail is reported only when the first missing record is the one that was cut short.
      // With more records lacking, the message below is given once and the loop ends.
      if (n == whole + 1 && size % static_cast<int64_t>(ephem_reclen) != 0) check_tail(path, size, ephem_reclen, probs);
      probs.add("record " + std::to_string(n) + " is missing: numeph " + std::to_string(h.numeph) +
                " asks for records up to " + std::to_string(last) + ", the file holds " + std::to_string(whole));
      return;
    }
    f.read(n, rec);
    std::vector<Field> point{{"kind", std::string("point")}, {"record", n}};
    add_fields(point, ephem_point_layout.view(), rec);
    out.record(point);
  }
}

void dump_zone(const std::string& path, bool index_only, Printer& out, Problems& probs) {
  // Cuts the four-character suffix, which dump_file has checked to be .cat or .acc, so either name
  // leads to the same pair.
  std::string base = path.substr(0, path.size() - 4);
  std::string cat = base + ".cat", acc = base + ".acc";
  std::smatch m;
  std::string leaf = base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
  // Stays -1 when the name is not zone plus four digits; the declination check below is then
  // skipped, as there is no zone number to compare with.
  int nz = -1;
  if (std::regex_match(leaf, m, std::regex("zone([0-9]{4})"))) nz = std::stoi(m[1]);
  std::vector<ZoneBin> index = read_zone_index(acc);
  // Printing the index does not end the work: the star records are still read and checked below,
  // just not printed.
  if (index_only) {
    for (size_t b = 0; b < index.size(); ++b)
      out.record({{"bin", static_cast<int64_t>(b + 1)},
                  {"ralow", index[b].ralow},
                  {"istart", index[b].istart},
                  {"count", index[b].count}});
  }
  int64_t size = file_size(cat);
  DirectFile f(cat, GaiaRecord::length, DirectFile::Mode::Read);
  int64_t whole = f.records();
  // Two separate lists, so that each message names the file of the pair it concerns. Their counts
  // are added to probs at the end.
  Problems catp{cat};
  Problems accp{acc};
  // The record number at which the next bin must start. Counts of 3, 0 and 5 require istart 1, 4
  // and 4, and leave expect at 9, one past the 8 records covered.
  int64_t expect = 1;
  for (size_t b = 0; b < index.size(); ++b) {
    if (index[b].istart != expect || index[b].count < 0)
      accp.add("line " + std::to_string(b + 1) + ": istart " + std::to_string(index[b].istart) + " count " +
               std::to_string(index[b].count) + ", expected istart " + std::to_string(expect));
    // Continues from what the line says rather than from what was expected, so one wrong istart is
    // not reported again on each later line.
    expect = index[b].istart + index[b].count;
  }
  if (expect - 1 != whole)
    accp.add("the index covers records 1 to " + std::to_string(expect - 1) + ", the star file holds " +
             std::to_string(whole));
  // zoneNNNN.sid beside the pair: its source_id and ruwe join each record
  DirectFile sidf;
  const std::string sid = base + ".sid";
  // The sidecar is optional: without a regular file of that name sidf stays closed, no problem is
  // counted and the two extra fields are left out.
  if (struct stat st; ::stat(sid.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    sidf = DirectFile(sid, GaiaSidecar::length, DirectFile::Mode::Read);
    if (sidf.records() != whole)
      catp.add("the sidecar " + sid + " holds " + std::to_string(sidf.records()) + " records, the star file " +
               std::to_string(whole));
  }
  unsigned char rec[GaiaRecord::length];
  // Moves forward only, alongside n, and steps over empty bins. With bins starting at 1, 4 and 4
  // and counts 3, 0 and 5, record 4 passes the first two and lands in bin 3.
  size_t bin = 0;
  // Below any right ascension, so the first record cannot seem out of order.
  double prev = -1.0;
  for (int64_t n = 1; n <= whole; ++n) {
    f.read(n, rec);
    GaiaRecord r = GaiaRecord::unpack(rec);
    while (bin < index.size() && n >= index[bin].istart + index[bin].count) ++bin;
    // 0 means the record lies beyond what the index covers. zone_bin never returns 0, so such a
    // record is always reported.
    int64_t b = bin < index.size() ? static_cast<int64_t>(bin) + 1 : 0;
    if (b != zone_bin(r.ra))
      catp.add("record " + std::to_string(n) + ": ra " + real_text(r.ra, false) + " lies in bin " +
               std::to_string(zone_bin(r.ra)) + ", the index puts it in bin " + std::to_string(b));
    if (r.ra < prev) catp.add("record " + std::to_string(n) + ": ra below that of the record before");
    prev = r.ra;
    if (nz >= 0 && gaia_zone(r.dec) != nz)
      catp.add("record " + std::to_string(n) + ": dec " + real_text(r.dec, false) + " is not in zone " +
               std::to_string(nz));
    if (index_only) continue;
    std::vector<Field> fields{{"record", n}, {"bin", b}};
    add_fields(fields, gaia_layout.view(), rec);
    if (sidf.is_open()) {  // the star's identity from the zone's sidecar (unknown when it lacks the record)
      unsigned char sr[GaiaSidecar::length];
      // A default record stands in when the sidecar is too short, so source_id and ruwe stay
      // present on each line and the CSV columns do not shift.
      if (!sidf.try_read(n, sr)) GaiaSidecar{}.pack(sr);
      for (const char* name : {"source_id", "ruwe"}) fields.push_back(field_of(sr, sidecar_layout.field(name)));
    }
    out.record(fields);
  }
  check_tail(cat, size, GaiaRecord::length, catp);
  probs.count += catp.count + accp.count;
}

void dump_hip2(const std::string& path, Printer& out, Problems& probs) {
  int64_t size = file_size(path);
  DirectFile f(path, Hip2Record::length, DirectFile::Mode::Read);
  int64_t whole = f.records();
  unsigned char rec[Hip2Record::length];
  int zone = 1;
  double prev = -1.0;
  for (int64_t n = 1; n <= whole; ++n) {
    f.read(n, rec);
    Hip2Record r = Hip2Record::unpack(rec);
    // Kept to notice a change of zone. Zone z ends at record nstct[z] - 1, so the loop steps on as
    // soon as n reaches nstct[zone].
    int z0 = zone;
    while (zone < 18 && n >= nstct[zone]) ++zone;
    // Right ascension starts again from its low end in each zone, so the order check must not
    // compare across the boundary.
    if (zone != z0) prev = -1.0;
    // Records from nstct[18] on belong to no zone of the table: they are shown with zone 0 and
    // skip the declination check, and the count test after the loop reports the excess.
    int64_t tz = n < nstct[18] ? zone : 0;
    if (tz != 0 && hip2_zone(r.dec) != tz)
      probs.add("record " + std::to_string(n) + ": dec " + real_text(r.dec, false) + " lies in zone " +
                std::to_string(hip2_zone(r.dec)) + ", the zone table puts the record in zone " + std::to_string(tz));
    if (r.ra < prev) probs.add("record " + std::to_string(n) + ": ra below that of the record before in its zone");
    prev = r.ra;
    std::vector<Field> fields{{"record", n}, {"zone", tz}};
    add_fields(fields, hip2_layout.view(), rec);
    out.record(fields);
  }
  check_tail(path, size, Hip2Record::length, probs);
  if (whole != nstct[18] - 1)
    probs.add(std::to_string(whole) + " whole records, the program's zone table expects " +
              std::to_string(nstct[18] - 1));
}

// The kind of a file from its name, else from its layout; "" when neither tells.
std::string kind_of(const std::string& path, const std::string& shown) {
  // For standard input the caller passes an empty name, so none of the name tests match and the
  // layout decides.
  std::string leaf = shown.substr(shown.find_last_of('/') == std::string::npos ? 0 : shown.find_last_of('/') + 1);
  if (leaf == "events.tem") return "events";
  if (leaf == "apul.dat") return "apul";
  if (leaf == "ephem.tem") return "ephem";
  if (leaf == "hip2.cat") return "hip2";
  if (std::regex_match(leaf, std::regex("zone[0-9]{4}\\.(cat|acc)"))) return "zone";
  // the layout: a first record framed by markers of 71 or 87; the size of hip2.cat; an
  // ephemeris header whose point count fits the file's size
  int64_t size = file_size(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  unsigned char head[ephem_reclen * 2] = {};
  size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  int32_t m1 = 0, m2 = 0;
  // A framed record is a 4-byte length, the data and the length again. For a 71-byte record the
  // second marker is at byte 75 and the first 79 bytes are needed.
  if (got >= 4) std::memcpy(&m1, head, 4);
  for (int32_t len : {static_cast<int32_t>(EventListRecord::length), static_cast<int32_t>(AppulseRecord::length)}) {
    if (m1 != len || size < len + 8 || got < static_cast<size_t>(len) + 8) continue;
    std::memcpy(&m2, head + 4 + len, 4);
    // Both markers must agree, so a file of another kind that happens to begin with the value 71
    // or 87 is not taken for events or apul.
    if (m2 == len) return len == static_cast<int32_t>(EventListRecord::length) ? "events" : "apul";
  }
  if (size == static_cast<int64_t>(nstct[18] - 1) * static_cast<int64_t>(Hip2Record::length)) return "hip2";
  // Five records before the first point plus one point make six the least an ephemeris can hold,
  // and the size must be a whole number of records.
  if (size >= static_cast<int64_t>(6 * ephem_reclen) && size % static_cast<int64_t>(ephem_reclen) == 0) {
    try {
      DirectFile df(path, ephem_reclen, DirectFile::Mode::Read);
      EphemHeader h = read_ephem_header(df);
      if (h.numeph >= 1 && static_cast<int64_t>(h.numeph) + 5 <= df.records() && std::isfinite(h.jd0) &&
          std::isfinite(h.units) && h.units > 0)
        return "ephem";
    } catch (const std::exception&) {
    }
  }
  return "";
}

// Standard input copied to a temporary file (the readers take paths), removed at the end.
class StdinCopy {
 public:
  StdinCopy() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/evdump-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer; the
    // name actually created is read back from it below.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw ToolError(tmpl + ": cannot create a scratch file for standard input: " + std::strerror(errno));
    path_ = name.data();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
      if (::write(fd, buf, n) != static_cast<ssize_t>(n)) {
        ::close(fd);
        throw ToolError(path_ + ": cannot write the copy of standard input: " + std::strerror(errno));
      }
    }
    ::close(fd);
    // fread returns 0 both at the end of input and on an error; without this test a failed read
    // would pass for a complete, shorter file.
    if (std::ferror(stdin)) throw ToolError("standard input: read error");
  }
  // The file goes with the object, so the object must live as long as path() is in use. Copying is
  // deleted because two owners would unlink the same name.
  ~StdinCopy() { ::unlink(path_.c_str()); }
  StdinCopy(const StdinCopy&) = delete;
  StdinCopy& operator=(const StdinCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Prints one file; returns the number of problems found (a failure to read counts as one).
// precise_opt: evprecise's JSON lines given with --precise ("" when none: precise.jsonl beside an
// events.tem is read when it exists).
int dump_file(const std::string& arg, const std::string& kind_opt, bool index_only, bool several,
              const std::string& precise_opt, Printer& out) {
  const bool is_stdin = arg == "-";
  const std::string shown = is_stdin ? "standard input" : arg;
  Problems probs{shown};
  try {
    // Declared at the top of the try block so that the temporary file outlasts the dump functions,
    // and is removed when the block is left, also by an exception.
    std::unique_ptr<StdinCopy> copy;
    if (is_stdin) copy = std::make_unique<StdinCopy>();
    const std::string path = is_stdin ? copy->path() : arg;
    std::string kind = kind_opt.empty() ? kind_of(path, is_stdin ? std::string() : arg) : kind_opt;
    if (kind.empty())
      throw ToolError(shown + ": cannot tell the kind of file from its name or its layout; give --kind events, apul, ephem, zone or hip2");
    // Called once the kind is known, so a file that cannot be identified produces no "# file:"
    // line.
    out.start_file(shown, several);
    if (kind == "events" || kind == "apul") {
      std::map<long, PreciseRow> rows;
      // A name given with --precise wins. Otherwise precise_beside is asked, for a named events
      // file only: the temporary copy of standard input has no meaningful neighbours.
      std::string from = precise_opt.empty() && !is_stdin && kind == "events" ? precise_beside(path) : precise_opt;
      if (kind == "events" && !from.empty()) {
        try {
          rows = read_precise_rows(from);
        } catch (const PreciseRowError& e) {
          // Rethrown as a ToolError so that the handler below counts it and main goes on to the
          // next file.
          throw ToolError(e.what());
        }
      }
      // A null pointer leaves the precise fields out altogether, while an empty map keeps them and
      // shows them as unknown. The test on the kind makes apul ignore a --precise name.
      dump_sequential(path, kind == "events", from.empty() || kind != "events" ? nullptr : &rows, out, probs);
    } else if (kind == "ephem") {
      dump_ephem(path, out, probs);
    } else if (kind == "zone") {
      if (is_stdin) throw ToolError("a zone file is read with its index: give the file's name, not -");
      if (path.size() < 4 || (path.compare(path.size() - 4, 4, ".cat") != 0 && path.compare(path.size() - 4, 4, ".acc") != 0))
        throw ToolError(path + ": a zone file is named with .cat or .acc");
      dump_zone(path, index_only, out, probs);
    } else if (kind == "hip2") {
      dump_hip2(path, out, probs);
    }
  } catch (const RunEnd& e) {
    // Goes through add, which puts the file's name in front of the text. ToolError texts are
    // printed as they stand below, since those raised for a path already begin with it.
    probs.add(e.what());
  } catch (const ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "evdump: %s\n", e.what());
    ++probs.count;
  }
  std::fflush(stdout);
  return probs.count;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("evdump", "Prints the binary files of the program as text, CSV or JSON lines.", kHelp);
  bool csv = false, json = false, index_only = false;
  std::string kind, precise;
  std::vector<std::string> files;
  CLI::Option* c = cli.app().add_flag("--csv", csv, "CSV with a header line of field names");
  cli.app().add_flag("--json", json, "one JSON object a line")->excludes(c);
  cli.app()
      .add_option("--kind", kind, "events, apul, ephem, zone or hip2 (default: from the name or the layout)")
      ->check(CLI::IsMember({"events", "apul", "ephem", "zone", "hip2"}));
  cli.app().add_option("--precise", precise,
                       "evprecise's JSON lines for events.tem (default: precise.jsonl beside it, when it exists)");
  cli.app().add_flag("--index", index_only, "zone files: print the 96 index lines instead of the stars");
  cli.app().add_option("FILE", files, "files to print; - is standard input")->required();
  return cli.run(argc, argv, [&] {
    Printer out(json ? Format::Json : csv ? Format::Csv : Format::Text);
    int problems = 0;
    // One Printer serves all files and carries the format across them. dump_file handles read
    // failures itself, so a bad file adds to the total and the next is still read.
    for (const std::string& f : files) problems += dump_file(f, kind, index_only, files.size() > 1, precise, out);
    return problems > 0 ? 1 : 0;
  });
}
