/*
 * Keeps the state of a batch in plain text files, so that a later run can pick it up again.
 * Parameters and completion markers are key=value lines read back through parse_pairs, and the
 * asteroid list is a table separated by tabs; one_line keeps free text from breaking either
 * format. Writing goes through write_file_atomic and reading through read_file, with numbers
 * checked by to_double on the way in. The folder object holds nothing but its path, so each call
 * sees the files as they are on disk. A batch exists once its parameter file does, and an asteroid
 * counts as finished once its marker does.
 */
#include "batch/folder.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/error.h"
#include "shared/outfile.h"
#include "time/calendar.h"

namespace fs = std::filesystem;

namespace {

// Seventeen significant digits bring a double back bit for bit when it is read again, so a
// continued batch computes with the same values: 0.25 stays "0.25", 0.1 becomes
// "0.10000000000000001".
std::string fmt(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Accepts a string only when all of it is one finite number in range; empty text, "12x", "nan" and
// "1e999" fail. Empty text returns before v is touched, which result() relies on to keep its
// defaults.
bool to_double(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && errno == 0 && std::isfinite(v);
}

std::map<std::string, std::string> parse_pairs(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first '=', so a value may itself contain one. Lines without '=' are
    // skipped, which is how the heading of batch.params passes; a repeated key keeps its last
    // value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// A line break inside a value would start a new key=value line, and a tab would add a field to the
// asteroid list, so both become blanks.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

}  // namespace

long BatchParams::points() const {
  // The small subtractions stop a quotient that rounding left a hair above a whole number from
  // adding a step or window. For 31 days at 0.25 there are 124 steps, so 13 windows and 132
  // points: 130 steps have 131 ends, plus the point before the start.
  double steps = std::ceil(days / step - 1e-9);
  long windows = static_cast<long>(std::ceil(steps / 10.0 - 1e-12));
  if (windows < 1) windows = 1;
  return 10 * windows + 2;
}

std::string BatchParams::data_path(const std::string& rel) const {
  return (kestu_data.empty() ? std::string("/kestu/data") : kestu_data) + "/" + rel;
}

// The keys here must match those from_map asks for, because a missing one other than albedo makes
// the saved batch unreadable.
std::map<std::string, std::string> BatchParams::to_map() const {
  return {{"elements", elements}, {"format", format},   {"start", start},       {"jd_start", fmt(jd_start)},
          {"days", fmt(days)},     {"step", fmt(step)},  {"limmag", fmt(limmag)}, {"albedo", fmt(albedo)}, {"minsep", minsep},
          {"select", select},      {"names", names},     {"limit", std::to_string(limit)},
          {"hmax", hmax},          {"kestu_data", kestu_data}, {"gaia_cat", gaia_cat}};
}

BatchParams BatchParams::from_map(const std::map<std::string, std::string>& m, const std::string& file) {
  auto get = [&](const char* k) {
    auto it = m.find(k);
    if (it == m.end()) throw BatchError(file + ": no value for " + k);
    return it->second;
  };
  auto num = [&](const char* k) {
    double v;
    if (!to_double(get(k), v)) throw BatchError(file + ": " + k + " \"" + get(k) + "\" is not a number");
    return v;
  };
  BatchParams p;
  p.elements = get("elements");
  p.format = get("format");
  p.start = get("start");
  p.jd_start = num("jd_start");
  p.days = num("days");
  p.step = num("step");
  p.limmag = num("limmag");
  // An absent key leaves the member's initial value of 0.15 in place.
  if (m.count("albedo")) p.albedo = num("albedo");  // batches begun before it: the default
  p.minsep = get("minsep");
  p.select = get("select");
  p.names = get("names");
  p.limit = static_cast<long>(num("limit"));
  p.hmax = get("hmax");
  p.kestu_data = get("kestu_data");
  p.gaia_cat = get("gaia_cat");
  if (!(p.days > 0.0 && p.days <= 36600.0) || !(p.step > 0.0 && p.step <= 10.0) || p.limit < 0 ||
      !(p.albedo > 0.0 && p.albedo <= 2.0))
    throw BatchError(file + ": days, step, limit or albedo out of range");
  return p;
}

double parse_date(const std::string& text, const std::string& what) {
  double jd;
  // A plain number is tried first. "2025-04-07" is not taken for one, because strtod stops at the
  // first '-' and to_double demands the whole text.
  if (to_double(text, jd)) {
    if (jd < 2000000.0 || jd > 2800000.0) throw BatchError(what + " " + text + " is not a Julian date of 763 to 2953");
    return jd;
  }
  int y, mo, d, h = 0, mi = 0, consumed = 0;
  double sec = 0.0;
  // %n stores how many characters were read and does not add to the returned count, so 3 means a
  // full date. The stored length shows where a time part must begin; text left over after the time
  // makes the date invalid.
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed);
  bool ok = n == 3;
  if (ok && static_cast<size_t>(consumed) < text.size()) {
    int c2 = 0;
    const char* rest = text.c_str() + consumed;
    if (std::sscanf(rest, "T%2d:%2d%n", &h, &mi, &c2) == 2) {
      rest += c2;
      if (*rest == ':') {
        int c3 = 0;
        if (std::sscanf(rest, ":%lf%n", &sec, &c3) != 1) ok = false;
        rest += c3;
      }
      if (*rest != '\0') ok = false;
    } else {
      ok = false;
    }
  }
  // The test on the seconds is negated so that a NaN, which %lf can read, is refused.
  if (!ok || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || !(sec >= 0.0 && sec < 60.0) ||
      y < 1000 || y > 3000)
    throw BatchError(what + " \"" + text + "\" is neither YYYY-MM-DD[Thh:mm[:ss]] nor a Julian date");
  // the calendar carries a day past the month's end into the next month: refuse it instead
  // (TT has no leap seconds, so a minute's seconds end below 60)
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int last = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  if (d > last)
    throw BatchError(what + " \"" + text + "\": " + std::to_string(y) + "-" + (mo < 10 ? "0" : "") + std::to_string(mo) + " has " +
                     std::to_string(last) + " days");
  return julian(y, mo, d, h, mi, sec);
}

std::string date_text(double jd) {
  // whole milliseconds first, so that 59.9996 s becomes the next minute
  double ms = std::round((jd - 0.5 - std::floor(jd - 0.5)) * 86400000.0);
  double day0 = std::floor(jd - 0.5) + 0.5;
  int32_t y, mo, d, h, mi;
  double s;
  // The nudge of 1e-9 day, about 0.09 ms, keeps rounding inside the conversion from landing on the
  // day before. Only the year, month and day are used from this call; the time of day is printed
  // from t.
  calen(day0 + 1e-9, y, mo, d, h, mi, s);
  long t = static_cast<long>(ms);
  // A time within half a millisecond of midnight rounds up to a full day, so the date moves on by
  // one and the time becomes 00:00:00.000.
  if (t >= 86400000L) {
    calen(day0 + 1.0 + 1e-9, y, mo, d, h, mi, s);
    t -= 86400000L;
  }
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02ld:%02ld:%02ld.%03ld", y, mo, d, t / 3600000L, t / 60000L % 60,
                t / 1000L % 60, t % 1000L);
  return b;
}

void write_file_atomic(const std::string& path, const std::string& text) {
  // the project's one rule for outputs: a regular file replaced through a temporary file, a link's
  // target written and the link kept, a FIFO or character device written through, others refused
  try {
    OutputFile out(path);
    out.write(text.data(), text.size());
    out.commit();
  } catch (const OutputError& e) {
    throw BatchError(e.what());
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string last_line(const std::string& path, size_t max_chars) {
  // Trailing line ends and blanks are dropped before the search, so "a\nb \n\n" gives "b". A
  // longer line keeps its beginning, not its end.
  auto text = read_file(path);
  if (!text) return "";
  std::string t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  size_t nl = t.find_last_of('\n');
  std::string l = nl == std::string::npos ? t : t.substr(nl + 1);
  return l.size() > max_chars ? l.substr(0, max_chars) : l;
}

std::string absolute_path(const std::string& p) {
  // An empty or already absolute path is returned as it stands, without normalising.
  if (p.empty() || p[0] == '/') return p;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) throw BatchError("cannot read the working folder: " + ec.message());
  return (cwd / p).lexically_normal().string();
}

// The path is made absolute once, so a later change of the working folder does not move the batch.
// Trailing slashes are then removed, except for the root itself, because path() adds its own.
BatchFolder::BatchFolder(std::string dir) : dir_(absolute_path(std::move(dir))) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

bool BatchFolder::exists() const { return fs::exists(path("batch.params")); }

BatchParams BatchFolder::params() const {
  auto text = read_file(path("batch.params"));
  if (!text) throw BatchError(path("batch.params") + ": cannot read: " + dir_ + " holds no batch");
  return BatchParams::from_map(parse_pairs(*text), path("batch.params"));
}

// The folder is created first because the file is written into it; a folder that is already there
// is no error.
void BatchFolder::save_params(const BatchParams& p) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) throw BatchError(dir_ + ": cannot create the folder (" + ec.message() + ")");
  std::string text = "# tavolmink_batch parameters; a run continues the batch only with these\n";
  for (auto& [k, v] : p.to_map()) text += k + "=" + one_line(v) + "\n";
  write_file_atomic(path("batch.params"), text);
}

// asteroids.list: "key<TAB>line<TAB>number<TAB>name<TAB>designation<TAB>epoch_jd<TAB>h<TAB>error".
std::vector<AsteroidEntry> BatchFolder::asteroids() const {
  std::string file = path("asteroids.list");
  auto text = read_file(file);
  if (!text) throw BatchError(file + ": cannot read");
  std::vector<AsteroidEntry> out;
  std::istringstream in(*text);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t pos = 0;
    for (;;) {
      // Splitting by hand keeps empty fields, including the last. An entry without an error ends
      // in a tab and still yields eight fields, the eighth empty.
      size_t tab = line.find('\t', pos);
      f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    double line_no, number, epoch, h;
    // The key becomes a folder name under asteroids/, so an empty key, a slash, "." or ".." is
    // refused, as these would lead to another folder.
    if (f.size() != 8 || !to_double(f[1], line_no) || !to_double(f[2], number) || f[0].empty() ||
        f[0].find('/') != std::string::npos || f[0] == "." || f[0] == "..")
      throw BatchError(file + ":" + std::to_string(n) + ": not a line of the asteroid list");
    AsteroidEntry e;
    e.key = f[0];
    e.line = static_cast<long>(line_no);
    e.number = static_cast<long>(number);
    e.name = f[3];
    e.designation = f[4];
    // An empty or unreadable epoch or magnitude becomes NaN, matching save_asteroids, which writes
    // NaN as an empty field.
    e.epoch_jd = to_double(f[5], epoch) ? epoch : NAN;
    e.h = to_double(f[6], h) ? h : NAN;
    e.error = f[7];
    out.push_back(std::move(e));
  }
  return out;
}

void BatchFolder::save_asteroids(const std::vector<AsteroidEntry>& list) const {
  std::string text = "# key\tline\tnumber\tname\tdesignation\tepoch_jd\th\terror\n";
  for (const AsteroidEntry& e : list) {
    std::string dir = asteroid_dir(e.key);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw BatchError(dir + ": cannot create the folder (" + ec.message() + ")");
    // An entry with an error gets its folder, where a marker can be stored, but no elements file.
    if (e.error.empty()) write_file_atomic(dir + "/elements.txt", e.text);
    text += e.key + "\t" + std::to_string(e.line) + "\t" + std::to_string(e.number) + "\t" + one_line(e.name) + "\t" +
            one_line(e.designation) + "\t" + (std::isnan(e.epoch_jd) ? "" : fmt(e.epoch_jd)) + "\t" +
            (std::isnan(e.h) ? "" : fmt(e.h)) + "\t" + one_line(e.error) + "\n";
  }
  // Written last, so when the list appears, the folders and elements it refers to have been
  // written; a failure earlier in the loop leaves any previous list in place.
  write_file_atomic(path("asteroids.list"), text);
}

std::optional<AsteroidResult> BatchFolder::result(const std::string& key) const {
  std::string file = asteroid_dir(key) + "/result";
  auto text = read_file(file);
  // No marker means the asteroid is not finished, which is a normal state and not an error.
  if (!text) return std::nullopt;
  auto m = parse_pairs(*text);
  AsteroidResult r;
  r.state = m["state"];
  if (r.state != "done" && r.state != "failed") throw BatchError(file + ": state \"" + r.state + "\" is neither done nor failed");
  double v;
  // Looking up a missing key in m yields an empty string, which to_double rejects, so these three
  // values are required. Here v is only scratch space; the members are filled below.
  if (!to_double(m["exit_status"], v) || !to_double(m["events"], v) || !to_double(m["seconds"], v))
    throw BatchError(file + ": exit_status, events or seconds is not a number");
  r.exit_status = std::atoi(m["exit_status"].c_str());
  r.events = std::atol(m["events"].c_str());
  to_double(m["seconds"], r.seconds);
  // The two partial times are optional: when the marker lacks them, the members stay at 0.0.
  to_double(m["mkephem_seconds"], r.mkephem_seconds);
  to_double(m["program_seconds"], r.program_seconds);
  r.message = m["message"];
  r.finished = m["finished"];
  return r;
}

void BatchFolder::save_result(const std::string& key, const AsteroidResult& r) const {
  std::string text = "state=" + r.state + "\nexit_status=" + std::to_string(r.exit_status) + "\nmessage=" +
                     one_line(r.message) + "\nevents=" + std::to_string(r.events) + "\nseconds=" + fmt(r.seconds) +
                     "\nmkephem_seconds=" + fmt(r.mkephem_seconds) + "\nprogram_seconds=" + fmt(r.program_seconds) +
                     "\nfinished=" + one_line(r.finished) + "\n";
  // The marker is replaced as a whole and its presence is what result() goes by, so it should be
  // saved after the asteroid's other outputs are complete.
  write_file_atomic(asteroid_dir(key) + "/result", text);
}

void BatchFolder::clear_result(const std::string& key) const {
  std::string file = asteroid_dir(key) + "/result";
  // A marker that is already gone counts as success, so clearing twice does no harm. Any other
  // failure is reported, since a marker left behind would still present the asteroid as finished.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw BatchError(file + ": cannot remove (" + std::strerror(errno) + ")");
}
