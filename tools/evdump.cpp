// evdump: prints the binary files of the program as text, CSV or JSON lines, one record a line,
// every field named as in docs/file-formats.md.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "catalog/gaiafile.h"
#include "catalog/hip2file.h"
#include "common/toolcli.h"
#include "common/zonewrite.h"
#include "driver/ephemfile.h"
#include "driver/records.h"
#include "shared/recfile.h"

namespace {

const char* kHelp =
    "Usage: evdump [--csv | --json] [--kind KIND] [--index] FILE\n"
    "\n"
    "Prints a binary file of the program, one record a line, every field named:\n"
    "  events   events.tem   event list (71-byte records with length markers)\n"
    "  apul     apul.dat     appulse records (87-byte records with length markers)\n"
    "  ephem    ephem.tem    asteroid ephemeris: the header (records 2 to 5), then the points\n"
    "  zone     zoneNNNN.cat with its index zoneNNNN.acc (either name may be given): the star\n"
    "           records with their record number and right-ascension bin (and, when the\n"
    "           sidecar zoneNNNN.sid is beside them, each star's source_id and ruwe); --index\n"
    "           prints the 96 index lines instead\n"
    "  hip2     hip2.cat     HIP2 catalog records with their record number and zone\n"
    "The kind comes from the file name (events.tem, apul.dat, ephem.tem, zoneNNNN.cat/.acc,\n"
    "hip2.cat) or from --kind.\n"
    "\n"
    "Formats: text (default) as name=value pairs, character fields in double quotes; --csv a\n"
    "header line of field names, then one line a record (an ephem.tem header as a '#' line);\n"
    "--json one JSON object a line. Reals are printed with the fewest digits that read back to\n"
    "the same value; a NaN is printed as nan (null in JSON).\n"
    "\n"
    "A truncated final record, a bad length marker, a record of the wrong length, or (zone and\n"
    "hip2 files) records out of order or not matching their index, are reported on the error\n"
    "stream with their byte offset or record number; the whole records before a truncation are\n"
    "still printed. Exit status 0 when the file is sound, 1 otherwise.\n";

enum class Format { Text, Csv, Json };

using Value = std::variant<std::string, int64_t, double, float>;
struct Field {
  const char* name;
  Value value;
};

std::string chars(const char* p, size_t n) { return std::string(p, n); }

std::string real_text(double v, bool is_float) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::to_chars_result r = is_float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                    : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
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

std::string csv_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

class Printer {
 public:
  explicit Printer(Format f) : f_(f) {}
  void record(const std::vector<Field>& fields) {
    std::string line;
    if (f_ == Format::Csv && !header_done_) {
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + std::string(fields[i].name);
      std::printf("%s\n", line.c_str());
      line.clear();
      header_done_ = true;
    }
    if (f_ == Format::Json) line = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& fd = fields[i];
      std::string v;
      bool nan = false;
      if (auto s = std::get_if<std::string>(&fd.value)) {
        v = f_ == Format::Csv ? csv_quoted(*s) : quoted(*s);
      } else if (auto n = std::get_if<int64_t>(&fd.value)) {
        v = std::to_string(*n);
      } else if (auto d = std::get_if<double>(&fd.value)) {
        v = real_text(*d, false);
        nan = !std::isfinite(*d);
      } else {
        float x = std::get<float>(fd.value);
        v = real_text(x, true);
        nan = !std::isfinite(x);
      }
      if (f_ == Format::Json) {
        if (nan) v = "null";
        line += (i ? "," : "") + quoted(fd.name) + ":" + v;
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
    Printer text(Format::Text);
    std::printf("# ");
    text.record(fields);
  }

 private:
  Format f_;
  bool header_done_ = false;
};

// Problems found in a file; reported on the error stream, they make the exit status 1.
struct Problems {
  std::string file;
  int count = 0;
  void add(const std::string& what) {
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

// Sequential files: events.tem and apul.dat.
void dump_sequential(const std::string& path, bool events, Printer& out, Problems& probs) {
  SequentialReader in(path);
  std::string data;
  int64_t n = 0;
  size_t want = events ? EventListRecord::length : AppulseRecord::length;
  while (true) {
    int64_t at = in.offset();
    if (!in.next(data)) break;  // a bad marker or a truncated record throws, naming the offset
    ++n;
    if (data.size() != want) {
      probs.add("record " + std::to_string(n) + " at byte " + std::to_string(at) + " holds " +
                std::to_string(data.size()) + " bytes, expected " + std::to_string(want));
      return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    if (events) {
      EventListRecord r = EventListRecord::unpack(p);
      out.record({{"record", n},
                  {"catcode", chars(r.catcode, 4)},
                  {"strname", chars(r.strname, 13)},
                  {"rass", r.rass},
                  {"decstr", r.decstr},
                  {"iyo", static_cast<int64_t>(r.iyo)},
                  {"imoo", static_cast<int64_t>(r.imoo)},
                  {"fdays", r.fdays},
                  {"vmag", r.vmag},
                  {"magtype", chars(&r.magtype, 1)},
                  {"avflg", chars(&r.avflg, 1)},
                  {"dra", r.dra},
                  {"ddec", r.ddec}});
    } else {
      AppulseRecord r = AppulseRecord::unpack(p);
      out.record({{"record", n},
                  {"name", chars(r.name, 25)},
                  {"strname", chars(r.strname, 13)},
                  {"jds", r.jds},
                  {"rastr", r.rastr},
                  {"decstr", r.decstr},
                  {"raast", r.raast},
                  {"decast", r.decast},
                  {"vmag", r.vmag},
                  {"magtype", chars(&r.magtype, 1)},
                  {"catcode", chars(r.catcode, 4)}});
    }
  }
}

// Reports a final partial record of a direct-access file.
void check_tail(const std::string& path, int64_t size, size_t reclen, Problems& probs) {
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
  EphemHeader h = read_ephem_header(f);
  out.comment({{"kind", std::string("header")},
               {"name", chars(h.name, 25)},
               {"iden", chars(h.iden, 80)},
               {"batch", static_cast<int64_t>(h.batch)},
               {"outmode", chars(&h.outmode, 1)},
               {"fdisp", chars(&h.fdisp, 1)},
               {"jd0", h.jd0},
               {"numeph", static_cast<int64_t>(h.numeph)},
               {"units", h.units},
               {"ref", chars(h.ref, 7)},
               {"diam", h.diam},
               {"hcoef", h.hcoef},
               {"gcoef", h.gcoef},
               {"bmv", h.bmv}});
  int64_t whole = f.records();
  int64_t last = static_cast<int64_t>(h.numeph) + 5;
  if (h.numeph < 1) probs.add("numeph " + std::to_string(h.numeph) + " is below 1: the program would read past the end");
  unsigned char rec[ephem_reclen];
  // Record 6 is printed when it holds a point (the tools write the first point there); a blank
  // record 6 is left out.
  int64_t first = 7;
  if (whole >= 6 && f.try_read(6, rec)) {
    bool blank = true;
    for (unsigned char c : rec) blank = blank && (c == ' ' || c == 0);
    if (!blank) first = 6;
  }
  for (int64_t n = first; n <= last; ++n) {
    if (n > whole) {
      if (n == whole + 1 && size % static_cast<int64_t>(ephem_reclen) != 0) check_tail(path, size, ephem_reclen, probs);
      probs.add("record " + std::to_string(n) + " is missing: numeph " + std::to_string(h.numeph) +
                " asks for records up to " + std::to_string(last) + ", the file holds " + std::to_string(whole));
      return;
    }
    EphemPoint p = read_ephem_point(f, n);
    out.record({{"kind", std::string("point")},
                {"record", n},
                {"jd", p.jd},
                {"ra", p.ra},
                {"dec", p.dec},
                {"rg", p.rg},
                {"sel", p.sel}});
  }
}

void dump_zone(const std::string& path, bool index_only, Printer& out, Problems& probs) {
  std::string base = path.substr(0, path.size() - 4);
  std::string cat = base + ".cat", acc = base + ".acc";
  std::smatch m;
  std::string leaf = base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
  int nz = -1;
  if (std::regex_match(leaf, m, std::regex("zone([0-9]{4})"))) nz = std::stoi(m[1]);
  std::vector<ZoneBin> index = read_zone_index(acc);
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
  Problems catp{cat};
  Problems accp{acc};
  int64_t expect = 1;
  for (size_t b = 0; b < index.size(); ++b) {
    if (index[b].istart != expect || index[b].count < 0)
      accp.add("line " + std::to_string(b + 1) + ": istart " + std::to_string(index[b].istart) + " count " +
               std::to_string(index[b].count) + ", expected istart " + std::to_string(expect));
    expect = index[b].istart + index[b].count;
  }
  if (expect - 1 != whole)
    accp.add("the index covers records 1 to " + std::to_string(expect - 1) + ", the star file holds " +
             std::to_string(whole));
  // zoneNNNN.sid beside the pair: its source_id and ruwe join each record
  DirectFile sidf;
  const std::string sid = base + ".sid";
  if (struct stat st; ::stat(sid.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    sidf = DirectFile(sid, GaiaSidecar::length, DirectFile::Mode::Read);
    if (sidf.records() != whole)
      catp.add("the sidecar " + sid + " holds " + std::to_string(sidf.records()) + " records, the star file " +
               std::to_string(whole));
  }
  unsigned char rec[GaiaRecord::length];
  size_t bin = 0;
  double prev = -1.0;
  for (int64_t n = 1; n <= whole; ++n) {
    f.read(n, rec);
    GaiaRecord r = GaiaRecord::unpack(rec);
    while (bin < index.size() && n >= index[bin].istart + index[bin].count) ++bin;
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
    std::vector<Field> fields{{"record", n},
                {"bin", b},
                {"ra", r.ra},
                {"dec", r.dec},
                {"epoch", r.epoch},
                {"plx", r.plx},
                {"rapm", r.rapm},
                {"decpm", r.decpm},
                {"sigra", r.sigra},
                {"sigdec", r.sigdec},
                {"sigplx", r.sigplx},
                {"sigrapm", r.sigrapm},
                {"sigdecpm", r.sigdecpm},
                {"gmag", r.gmag},
                {"siggmag", r.siggmag},
                {"bpmag", r.bpmag},
                {"sigbpmag", r.sigbpmag},
                {"rpmag", r.rpmag},
                {"sigrpmag", r.sigrpmag}};
    if (sidf.is_open()) {  // the star's identity from the zone's sidecar
      unsigned char sr[GaiaSidecar::length];
      GaiaSidecar ids;
      if (sidf.try_read(n, sr)) ids = GaiaSidecar::unpack(sr);
      fields.push_back({"source_id", static_cast<int64_t>(ids.source_id)});
      fields.push_back({"ruwe", ids.ruwe});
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
    int z0 = zone;
    while (zone < 18 && n >= nstct[zone]) ++zone;
    if (zone != z0) prev = -1.0;
    int64_t tz = n < nstct[18] ? zone : 0;
    if (tz != 0 && hip2_zone(r.dec) != tz)
      probs.add("record " + std::to_string(n) + ": dec " + real_text(r.dec, false) + " lies in zone " +
                std::to_string(hip2_zone(r.dec)) + ", the zone table puts the record in zone " + std::to_string(tz));
    if (r.ra < prev) probs.add("record " + std::to_string(n) + ": ra below that of the record before in its zone");
    prev = r.ra;
    out.record({{"record", n},
                {"zone", tz},
                {"inum", static_cast<int64_t>(r.inum)},
                {"ra", r.ra},
                {"dec", r.dec},
                {"plx", r.plx},
                {"rapm", r.rapm},
                {"decpm", r.decpm},
                {"vmag", r.vmag}});
  }
  check_tail(path, size, Hip2Record::length, probs);
  if (whole != nstct[18] - 1)
    probs.add(std::to_string(whole) + " whole records, the program's zone table expects " +
              std::to_string(nstct[18] - 1));
}

std::string kind_of(const std::string& path) {
  std::string leaf = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (leaf == "events.tem") return "events";
  if (leaf == "apul.dat") return "apul";
  if (leaf == "ephem.tem") return "ephem";
  if (leaf == "hip2.cat") return "hip2";
  if (std::regex_match(leaf, std::regex("zone[0-9]{4}\\.(cat|acc)"))) return "zone";
  throw ToolError(path + ": cannot tell the kind of file from its name; give --kind events, apul, ephem, zone or hip2");
}

}  // namespace

int main(int argc, char** argv) {
  return run_tool("evdump", argc, argv, [](std::vector<std::string>& args) {
    ArgReader a(args);
    Format fmt = Format::Text;
    std::string kind, path;
    bool index_only = false;
    while (a.more()) {
      if (a.option("--help") || a.option("-h")) {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a.option("--csv")) {
        fmt = Format::Csv;
      } else if (a.option("--json")) {
        fmt = Format::Json;
      } else if (a.option("--kind")) {
        kind = a.value();
      } else if (a.option("--index")) {
        index_only = true;
      } else {
        std::string s = a.next();
        if (s.size() > 1 && s[0] == '-') throw ToolError("unknown option " + s + " (see --help)");
        if (!path.empty()) throw ToolError("more than one file (see --help)");
        path = s;
      }
    }
    if (path.empty()) throw ToolError("no file (see --help)");
    if (kind.empty()) kind = kind_of(path);
    Printer out(fmt);
    Problems probs{path};
    if (kind == "events" || kind == "apul") {
      dump_sequential(path, kind == "events", out, probs);
    } else if (kind == "ephem") {
      dump_ephem(path, out, probs);
    } else if (kind == "zone") {
      if (path.size() < 4 || (path.compare(path.size() - 4, 4, ".cat") != 0 && path.compare(path.size() - 4, 4, ".acc") != 0))
        throw ToolError(path + ": a zone file is named with .cat or .acc");
      dump_zone(path, index_only, out, probs);
    } else if (kind == "hip2") {
      dump_hip2(path, out, probs);
    } else {
      throw ToolError("unknown kind \"" + kind + "\"; use events, apul, ephem, zone or hip2");
    }
    std::fflush(stdout);
    return probs.count > 0 ? 1 : 0;
  });
}
