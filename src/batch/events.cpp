/*
 * Rebuilds the event table of a finished run from the files in its folder. The binary records of
 * events.tem give star, time and place, and the fixed-column lines of tavolmink.out give
 * separation, angles and side; the two are paired by position, so their counts and star names must
 * agree. Separations too wide for the report's field are computed from apul.dat. The precise rows,
 * from precise.jsonl or handed over in memory, are laid over the finished table last, because each
 * one finds its event by sequence number. Inconsistent input ends in a BatchError naming the file
 * and usually the record or line.
 */
#include "batch/events.h"

#include <erfa.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "batch/error.h"
#include "formats/eventrecords.h"
#include "precise/precise.h"
#include "precise/rows.h"
#include "shared/textfmt.h"
#include "time/calendar.h"

namespace {

std::string fmt_g(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Reads a number from a fixed column range. It succeeds only when the whole trimmed field is
// consumed and the value is finite; a blank field leaves v untouched, but a partly numeric one may
// already have changed it, so v counts only when true is returned. The line must reach column at,
// or substr throws.
bool field(const std::string& line, size_t at, size_t width, double& v) {
  std::string t = trim(line.substr(at, width));
  if (t.empty()) return false;
  size_t used = 0;
  v = read_number(t, &used);
  return used == t.size() && std::isfinite(v);
}

std::vector<EventListRecord> read_event_list(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<EventListRecord> out;
  if (!in) return out;  // no events.tem: a run without events may leave none
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each record is framed by a 4-byte length marker before and after it, as Fortran writes
  // unformatted sequential files, hence the 8 extra bytes.
  const size_t rec = EventListRecord::length + 8;
  if (data.size() % rec != 0)
    throw BatchError(path + ": " + std::to_string(data.size()) + " bytes is not a whole number of " + std::to_string(rec) + "-byte records");
  for (size_t k = 0; k < data.size() / rec; ++k) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + k * rec;
    // Copied with memcpy because the records follow each other without padding, so the markers
    // need not be aligned for an int32_t.
    int32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + 4 + EventListRecord::length, 4);
    if (head != static_cast<int32_t>(EventListRecord::length) || tail != head)
      throw BatchError(path + ": record " + std::to_string(k + 1) + " has length markers " + std::to_string(head) + " and " +
                       std::to_string(tail) + ", expected 71");
    EventListRecord r = EventListRecord::unpack(p + 4);
    // The day carries the time as its fraction, so 31.99 is valid and 32.0 is not. The declination
    // is in radians, with 1.6 just beyond a right angle (1.5708). The range tests on day and
    // declination are written negated so that a NaN fails them too.
    if (r.imoo < 1 || r.imoo > 12 || r.iyo < 1000 || r.iyo > 3000 || !(r.fdays >= 1.0 && r.fdays < 32.0) ||
        !(r.decstr >= -1.6 && r.decstr <= 1.6) || !std::isfinite(r.rass) || !std::isfinite(r.vmag))
      throw BatchError(path + ": record " + std::to_string(k + 1) + " holds a date or place out of range");
    out.push_back(r);
  }
  return out;
}

// Fills the precise columns of rows from one row of precise.jsonl (line of file: its place, named
// in a message).
void apply_precise_row(const PreciseRow& row, const std::string& file, size_t line, std::vector<EventRow>& rows) {
  // The event number picks the row to fill, and star and time are then checked against it. Fields
  // are stored as they are read, so a throw can leave the row partly filled. If two rows name the
  // same event, the later one replaces the precise time, UTC, separation and angle even where it
  // lacks them, while source_id and the further columns change only when given.
  const auto where = [&] { return file + ":" + std::to_string(line) + ": "; };
  {
    // the members read, by name: the row's member of each (a name given twice: its last value)
    static const std::vector<std::string_view> names = [] {
      // The order of these seven names must match the enum below, and the further columns must
      // follow in table order, since a slot is an index into this list.
      std::vector<std::string_view> v = {"event", "star", "source_id", "jd_tt", "utc", "sep_mas", "pa_deg"};
      for (const PreciseExtraColumn& c : precise_extra_columns()) v.push_back(c.name);
      return v;
    }();
    static const std::unordered_map<std::string_view, size_t> slot_of = [] {
      std::unordered_map<std::string_view, size_t> m;
      for (size_t k = 0; k < names.size(); ++k) m.emplace(names[k], k);
      return m;
    }();
    constexpr size_t kNone = static_cast<size_t>(-1);
    // For each slot, the index in row of the member that fills it, or kNone when the row lacks it.
    std::vector<size_t> at(names.size(), kNone);
    // the members of one row stand where those of the row before stood (the writer's order):
    // each name is first compared with the slot its place held then
    thread_local std::vector<size_t> slot_at;
    if (slot_at.size() < row.size()) slot_at.resize(row.size(), kNone);
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string& name = row[i].first;
      size_t slot = slot_at[i];
      // The remembered slot is only a guess, and the name comparison confirms it. If the first row
      // opens with "event", slot 0 is stored for place 0, and a next row opening the same way
      // skips the map. Unknown names are stored as kNone and looked up again each time.
      if (slot == kNone || names[slot] != name) {
        auto it = slot_of.find(name);
        slot = it == slot_of.end() ? kNone : it->second;
        slot_at[i] = slot;
      }
      // A repeated name overwrites the earlier index, which is what makes its last value count.
      if (slot != kNone) at[slot] = i;
    }
    // the members by their slots in names: the seven first, then the further columns in order
    enum : size_t { kEvent, kStar, kSourceId, kJdTt, kUtc, kSepMas, kPaDeg, kExtra };
    auto get = [&](size_t slot) -> std::optional<std::string> {
      const size_t i = at[slot];
      return i == kNone ? std::nullopt : std::optional<std::string>(row[i].second);
    };
    // An absent member gives an empty optional, while one that is present but not wholly a finite
    // number throws. Callers can therefore treat empty as "not given".
    auto number = [&](size_t slot) -> std::optional<double> {
      auto v = get(slot);
      if (!v) return std::nullopt;
      size_t used = 0;
      const double x = read_number(*v, &used);
      if (used != v->size() || !std::isfinite(x))
        throw BatchError(where() + std::string(names[slot]) + " \"" + *v + "\" is not a number");
      return x;
    };
    auto event = number(kEvent);
    // The bounds are checked before the conversion to an index, so 0, 2.5 or a number beyond the
    // last event never reaches rows. Event 1 is rows[0].
    if (!event || *event < 1 || *event > static_cast<double>(rows.size()) || *event != std::floor(*event))
      throw BatchError(where() + "\"event\" is not the number of an event of the run (1 to " + std::to_string(rows.size()) + ")");
    EventRow& r = rows[static_cast<size_t>(*event) - 1];
    // Guards against a precise row that carries a valid event number but belongs to another star.
    if (auto star = get(kStar); star && trim(*star) != r.star)
      throw BatchError(where() + "event " + std::to_string(r.seq) + " names star \"" + *star + "\", the report \"" + r.star + "\"");
    if (auto sid = get(kSourceId)) {
      char* end = nullptr;
      // Parsed as an integer and not through number(), because a double cannot hold every whole
      // number above 2^53 exactly. The end pointer must reach the end of the text, so trailing
      // characters are refused.
      long long v = std::strtoll(sid->c_str(), &end, 10);
      if (end != sid->c_str() + sid->size() || v < 0) throw BatchError(where() + "source_id \"" + *sid + "\" is not a whole number");
      r.source_id = v;
    }
    r.jd_tt_precise = number(kJdTt);
    r.utc_precise = get(kUtc);
    r.sep_mas = number(kSepMas);
    r.pa_deg = number(kPaDeg);
    const auto& extra = precise_extra_columns();
    for (size_t k = 0; k < extra.size(); ++k) {
      const PreciseExtraColumn& c = extra[k];
      // Column k of the table sits in slot kExtra + k and in r.extra[k]; orbit_sigma_along_mas, at
      // index 5, has slot 12. An absent column keeps what the row already holds.
      auto v = get(kExtra + k);
      if (!v) continue;
      if (c.text) {
        bool known = false;
        for (const char* w : c.words) known = known || *v == w;
        if (!known) {
          std::string allowed;
          for (const char* w : c.words) allowed += (allowed.empty() ? "" : ", ") + std::string(w);
          throw BatchError(where() + c.name + " \"" + *v + "\" is none of " + allowed);
        }
      } else {
        // The dereference relies on get having just found this same slot: number() then either
        // returns a value or throws.
        double x = *number(kExtra + k);
        if (!(x >= c.lo && x <= c.hi))
          throw BatchError(where() + c.name + " " + *v + " lies outside " + fmt_g(c.lo) + " to " + fmt_g(c.hi));
      }
      // The checked value is kept as the text of the row, not as the parsed number.
      r.extra[k] = v;
    }
    // A star can match while the time belongs to another event, so the two times must also agree
    // to within a day.
    if (r.jd_tt_precise && std::fabs(*r.jd_tt_precise - r.jd_tt) > 1.0)
      throw BatchError(where() + "event " + std::to_string(r.seq) + " is more than a day from the report's time");
  }
}

// Fills the precise columns of rows from precise.jsonl when there is one.
void read_precise(const std::string& path, std::vector<EventRow>& rows) {
  std::ifstream in(path);
  // A missing file is not an error: the rows simply keep their precise columns unfilled.
  if (!in) return;
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted before they are skipped, so that messages name the true line of the
    // file.
    ++n;
    if (trim(line).empty()) continue;
    PreciseRow row;
    try {
      row = parse_precise_row(line, "the line");
    } catch (const PreciseRowError& e) {
      throw BatchError(path + ":" + std::to_string(n) + ": not a flat JSON object (" + e.what() + ")");
    }
    apply_precise_row(row, path, static_cast<size_t>(n), rows);
  }
}

// The report's separation of an event whose field is too narrow for it (Fortran's asterisks:
// 1,000 arcseconds and more, as for an asteroid passing close to the Earth): the angle between the
// star's and the asteroid's places of its record in apul.dat (the last of the star at the event's
// time, the latest run's), rounded as the report rounds it (0.1 arcsecond); false without one.
class WideSeparations {
 public:
  explicit WideSeparations(std::string path) : path_(std::move(path)) {}
  bool of(const EventListRecord& r, double jd_tt, double& sep_arcsec) {
    if (!read_) {
      // Set before the read, so the file is read at most once per object, and not at all for a run
      // whose separations all fit the report.
      read_ = true;
      try {
        records_ = read_appulse_file(path_);
      } catch (const std::exception& e) {  // a file error naming the file and the record
        throw BatchError(e.what());
      }
    }
    bool found = false;
    // The loop runs to the end without a break, so that the last matching record wins.
    for (const AppulseRecord& a : records_) {
      // Star and catalog code must match byte for byte, and the times to 1e-7 day, about 9
      // milliseconds. The negated comparison also drops a record whose time is NaN.
      if (std::memcmp(a.catcode, r.catcode, 4) != 0 || std::memcmp(a.strname, r.strname, 13) != 0 ||
          !(std::fabs(a.jds - jd_tt) <= 1e-7))
        continue;
      // the places as unit vectors (radians in the record)
      const double u[3] = {std::cos(a.decstr) * std::cos(a.rastr), std::cos(a.decstr) * std::sin(a.rastr), std::sin(a.decstr)};
      const double v[3] = {std::cos(a.decast) * std::cos(a.raast), std::cos(a.decast) * std::sin(a.raast), std::sin(a.decast)};
      // Radians to arcseconds: an angle of 0.005 gives 1031.32, which the next rounding turns into
      // 1031.3.
      const double sep = separation(u, v) * 180.0 / M_PI * 3600.0;
      if (!std::isfinite(sep)) continue;
      sep_arcsec = std::round(sep * 10.0) / 10.0;
      found = true;
    }
    return found;
  }

 private:
  std::string path_;
  bool read_ = false;
  std::vector<AppulseRecord> records_;
};

bool asterisks(const std::string& line, size_t at, size_t width) {
  return line.compare(at, width, std::string(width, '*')) == 0;
}

}  // namespace

// The position of a column is its identity: apply_precise_row uses it for the slot and for
// EventRow::extra, so reordering moves the values. Number columns are checked against lo and hi,
// both inclusive; text columns ignore these and must equal one of their words.
const std::vector<PreciseExtraColumn>& precise_extra_columns() {
  constexpr double kBig = 1e12;  // uncertainties: any finite size at or above 0
  static const std::vector<PreciseExtraColumn> cols = {
      {"diameter_km", false, 0.0, 10000.0, {}},
      {"diameter_source", true, 0, 0, {"list", "estimated", "given", "none"}},
      {"ast_vmag", false, -30.0, 50.0, {}},
      {"combined_mag", false, -30.0, 50.0, {}},
      {"mag_drop", false, 0.0, 80.0, {}},
      {"orbit_sigma_along_mas", false, 0.0, kBig, {}},
      {"orbit_sigma_across_mas", false, 0.0, kBig, {}},
      {"orbit_sigma_time_s", false, 0.0, kBig, {}},
      {"orbit_sigma_source", true, 0, 0, {"covariance", "ceu", "none"}},
      {"path_sigma_km", false, 0.0, kBig, {}},
      {"time_sigma_s", false, 0.0, kBig, {}},
      {"star_ra_deg", false, 0.0, 360.0, {}},
      {"star_dec_deg", false, -90.0, 90.0, {}},
      {"star_sigma_mas", false, 0.0, kBig, {}},
      {"sigma_km", false, 0.0, kBig, {}},
  };
  return cols;
}

std::string utc_of_tt(double jd_tt) {
  double tai1, tai2, u1, u2;
  int iy, im, id, ihmsf[4];
  // Goes from TT through TAI to UTC, with the date split in two parts as ERFA takes it. Only
  // negative statuses count as failure and give an empty string; the positive one, ERFA's warning
  // of a dubious year, is accepted. The 3 asks for milliseconds, which ERFA rounds, carrying into
  // the larger fields.
  if (eraTttai(2400000.5, jd_tt - 2400000.5, &tai1, &tai2) != 0 || eraTaiutc(tai1, tai2, &u1, &u2) < 0 ||
      eraD2dtf("UTC", 3, u1, u2, &iy, &im, &id, ihmsf) < 0)
    return "";
  // "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", the fields written digit by digit (a year beyond four
  // digits through snprintf itself)
  if (iy < 0 || iy > 9999) {
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", iy, im, id, ihmsf[0], ihmsf[1], ihmsf[2], ihmsf[3]);
    return b;
  }
  char b[24];
  // Writes v from its last digit leftwards, padding with zeros: 7 in width 3 becomes "007".
  auto put = [&](int at, int v, int width) {
    for (int k = width - 1; k >= 0; --k, v /= 10) b[at + k] = static_cast<char>('0' + v % 10);
  };
  put(0, iy, 4);
  b[4] = '-';
  put(5, im, 2);
  b[7] = '-';
  put(8, id, 2);
  b[10] = 'T';
  put(11, ihmsf[0], 2);
  b[13] = ':';
  put(14, ihmsf[1], 2);
  b[16] = ':';
  put(17, ihmsf[2], 2);
  b[19] = '.';
  put(20, ihmsf[3], 3);
  b[23] = 'Z';
  // The buffer has no terminating null, so the length must be given.
  return std::string(b, 24);
}

// The null pointer makes the other overload read precise.jsonl from the folder.
std::vector<EventRow> read_run_events(const std::string& folder) { return read_run_events(folder, nullptr); }

std::vector<EventRow> read_run_events(const std::string& folder, const std::vector<PreciseRow>* precise) {
  std::string tem = folder + "/events.tem", out = folder + "/tavolmink.out";
  std::vector<EventListRecord> list = read_event_list(tem);
  // Event lines of the report: 125 columns opening with the catalog code. Columns (from 0):
  // star 4-16, separation 20-24, day 43-51, position angle 63-67, side 69, magnitude 111-115,
  // band 116, elongation 120-124.
  std::vector<std::string> lines;
  std::ifstream rep(out, std::ios::binary);
  if (!rep) {
    if (!list.empty()) throw BatchError(out + ": cannot open, while events.tem holds events");
    // No report and no events is a valid empty run; the precise rows are not looked at then.
    return {};
  }
  std::string line;
  while (std::getline(rep, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() == 125 && (line.rfind("GA  ", 0) == 0 || line.rfind("HP  ", 0) == 0)) lines.push_back(line);
  }
  // Record k is paired with line k, so a single missing or extra line would shift the ones after
  // it.
  if (lines.size() != list.size())
    throw BatchError(out + ": " + std::to_string(lines.size()) + " event lines, events.tem holds " + std::to_string(list.size()) +
                     " records");
  std::vector<EventRow> rows;
  WideSeparations wide(folder + "/apul.dat");
  for (size_t k = 0; k < list.size(); ++k) {
    const EventListRecord& r = list[k];
    const std::string& l = lines[k];
    const auto where = [&] { return out + ": event line " + std::to_string(k + 1); };
    EventRow e;
    e.seq = static_cast<long>(k + 1);
    e.star = trim(std::string(r.strname, 13));
    if (trim(l.substr(4, 13)) != e.star)
      throw BatchError(where() + " names star \"" + trim(l.substr(4, 13)) + "\", events.tem record " + std::to_string(k + 1) +
                       " \"" + e.star + "\"");
    std::string cat(r.catcode, 4);
    e.catalog = cat == "GA  " ? "Gaia" : cat == "HP  " ? "HIP2" : trim(cat);
    double day = std::floor(r.fdays);
    // A day of 17.25 becomes the Julian date of day 17 at 0h plus 0.25.
    e.jd_tt = julian(r.iyo, r.imoo, static_cast<int32_t>(day), 0, 0, 0.0) + (r.fdays - day);
    e.utc = utc_of_tt(e.jd_tt);
    e.mag = static_cast<double>(r.vmag);
    e.band = r.magtype;
    e.ra_deg = r.rass * 180.0 / M_PI;
    e.dec_deg = r.decstr * 180.0 / M_PI;
    e.side = l[69];
    const bool sep_read = field(l, 20, 5, e.sep_arcsec);
    // Asterisks are the one unreadable separation that is accepted, provided apul.dat can supply
    // the value. The search needs e.jd_tt, which must therefore be set before this point.
    if (!sep_read && asterisks(l, 20, 5) && !wide.of(r, e.jd_tt, e.sep_arcsec))
      throw BatchError(where() + ": separation of 1000 arcseconds or more (\"*****\"), and apul.dat holds no record of the event to take it from");
    if ((!sep_read && !asterisks(l, 20, 5)) || !field(l, 63, 5, e.pa_report_deg) || !field(l, 120, 5, e.elong_deg) ||
        (e.side != 'N' && e.side != 'S'))
      throw BatchError(where() + ": separation, position angle, side or elongation unreadable");
    rows.push_back(std::move(e));
  }
  // Applied once all rows exist, since a precise row may name any event. Rows passed in replace
  // the file even when there are none of them, and messages still cite precise.jsonl, with the
  // row's position as the line.
  if (!precise) {
    read_precise(folder + "/precise.jsonl", rows);
  } else {
    const std::string jsonl = folder + "/precise.jsonl";
    for (size_t k = 0; k < precise->size(); ++k)
      apply_precise_row((*precise)[k], jsonl, k + 1, rows);
  }
  return rows;
}
