// mkhip2: writes the HIP2 catalog file hip2.cat from a CSV table, or a synthetic one that fills the
// program's fixed zone table exactly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/hip2file.h"
#include "geometry/units.h"
#include "shared/csvtable.h"
#include "common/outfile.h"
#include "common/rng.h"
#include "common/toolcli.h"

namespace {

// Builds a list of stars, from a table or a random generator, and writes it as fixed-length
// records sorted by zone. Either source hands a vector of Hip2Record to order_and_check, which
// sorts it and compares the count in each zone with nstct. That check stands before the output is
// opened, because the reading program finds a zone by its record numbers and a single star too
// many would shift all later zones. The records are then packed into one buffer and written in one
// piece.
const char* kHelp =
    "Writes the HIP2 catalog file (default name hip2.cat): 36-byte records in 18 declination zones\n"
    "of 10 degrees from north to south, each zone sorted by right ascension.\n"
    "\n"
    "TABLE.csv: a header line naming the columns, in any order:\n"
    "  hip                 HIP number (whole number)\n"
    "  ra, dec             right ascension and declination at epoch 2015.5, degrees\n"
    "  parallax (or plx)   mas            (empty or absent: 0)\n"
    "  pmra                mas/yr, multiplied by cos(dec)   (empty or absent: 0)\n"
    "  pmdec               mas/yr         (empty or absent: 0)\n"
    "  vmag                V magnitude\n"
    "Lines starting with '#' are comments. The program's search takes the zone boundaries from a\n"
    "fixed table (zone k holds records nstct(k) to nstct(k+1)-1, 117954 records in all); the\n"
    "table's count of stars in every zone must match it. When a zone differs, every differing zone\n"
    "is named with both counts and nothing is written.\n"
    "\n"
    "--synthetic SEED: generated stars that fill the zone table exactly (117954 records), spread\n"
    "uniformly over each zone's area, V magnitudes from -1.5 to 12.4 (counts rising 0.35 dex a\n"
    "magnitude up to 9, then a thinner tail), parallaxes of a few mas, proper motions of some tens\n"
    "of mas/yr; HIP numbers 1 to 117954 in order of right ascension. The same SEED always gives the\n"
    "same file.\n"
    "\n"
    "Bad rows (missing or non-numeric values, declination outside -90..90, right ascension\n"
    "outside 0..360) are reported as FILE:LINE and nothing is written. Exit status 0 on success,\n"
    "1 on any failure (the file named), 2 a usage error. The output is written under a temporary name and renamed when complete.\n";

// Upper declination of zone k in degrees: zone 1 starts at +90, zone 10 at 0 and zone 18 at -80,
// each reaching 10 degrees further south.
double zone_top(int k) { return 90.0 - 10.0 * (k - 1); }

// Zone of a record's declination; the fixed table's zones are numbered 1 to 18.
int count_of_zone(int k) { return nstct[k] - nstct[k - 1]; }

// Reads the whole table before giving up, so one run reports each bad row with its line. A single
// bad row is enough to make the function throw at the end.
std::vector<Hip2Record> read_table(const std::string& path) {
  CsvTable t(path);
  int hip = t.column("hip"), ra = t.column("ra"), dec = t.column("dec"), vmag = t.column("vmag");
  // A negative index means the column is absent. That is an error for the four names checked
  // below, while parallax and proper motions then read as 0.
  int plx = t.column("parallax");
  if (plx < 0) plx = t.column("plx");
  int pmra = t.column("pmra"), pmdec = t.column("pmdec");
  const char* names[] = {"hip", "ra", "dec", "vmag"};
  int idx[] = {hip, ra, dec, vmag};
  for (int k = 0; k < 4; ++k)
    if (idx[k] < 0) throw ToolError(path + ": the header has no column \"" + names[k] + "\"");
  std::vector<Hip2Record> out;
  std::vector<std::string> f;
  long bad = 0;
  while (t.next(f)) {
    std::string why;
    // Reads one field of the current row. The first fault found stays in why and turns later calls
    // into no-ops, so a row is reported once, with its first fault. An absent column or an empty
    // optional field gives 0.
    auto num = [&](int i, const char* name, bool required) -> double {
      if (!why.empty()) return 0;
      if (i < 0) return 0;
      const std::string& s = f[static_cast<size_t>(i)];
      if (missing_field(s)) {
        if (required) why = std::string("missing ") + name;
        return 0;
      }
      double v;
      if (!parse_number(s, v)) why = std::string(name) + " \"" + s + "\" is not a number";
      return v;
    };
    // This test has to come before any field is read: a row of the wrong length sets why, and the
    // reads below then leave f alone instead of indexing past its end.
    if (f.size() != t.columns()) {
      why = std::to_string(f.size()) + " fields, the header names " + std::to_string(t.columns());
    }
    long inum = 0;
    if (why.empty() && !parse_integer(f[static_cast<size_t>(hip)], inum)) why = "hip \"" + f[static_cast<size_t>(hip)] + "\" is not a whole number";
    Hip2Record r{};
    r.inum = static_cast<int32_t>(inum);
    r.ra = num(ra, "ra", true);
    r.dec = num(dec, "dec", true);
    r.plx = static_cast<float>(num(plx, "parallax", false));
    r.rapm = static_cast<float>(num(pmra, "pmra", false));
    r.decpm = static_cast<float>(num(pmdec, "pmdec", false));
    r.vmag = static_cast<float>(num(vmag, "vmag", true));
    if (why.empty() && !(r.dec >= -90.0 && r.dec <= 90.0)) why = "declination outside -90..90";
    // 0 is accepted and 360 refused, so each direction has one right ascension and sorts to one
    // place. The negated form also refuses NaN.
    if (why.empty() && !(r.ra >= 0.0 && r.ra < 360.0)) why = "right ascension outside 0..360";
    if (!why.empty()) {
      std::fprintf(stderr, "%s:%ld: %s\n", path.c_str(), t.line(), why.c_str());
      ++bad;
      continue;
    }
    out.push_back(r);
  }
  if (bad > 0) throw ToolError(path + ": " + std::to_string(bad) + " bad rows; nothing written");
  return out;
}

// Draws each zone's exact number of stars, then numbers them over the whole sky. All values come
// from one random stream, so adding, removing or reordering a draw changes the file that a given
// seed produces.
std::vector<Hip2Record> synthetic(uint64_t seed) {
  ToolRng rng(seed);
  std::vector<Hip2Record> out;
  // nstct holds 1-based first record numbers, with nstct[k - 1] for zone k, so its last entry is
  // one past the final record: subtracting 1 gives the total.
  out.reserve(static_cast<size_t>(nstct[18] - 1));
  const double drad = geometry::kRadPerDeg;
  for (int k = 1; k <= 18; ++k) {
    double hi = zone_top(k), lo = hi - 10.0;
    // The area of a band on the sphere is proportional to the difference of the sines of its
    // edges, so a uniform draw in the sine spreads stars evenly. Uniform declinations would crowd
    // them towards the poles.
    double slo = std::sin(lo * drad), shi = std::sin(hi * drad);
    for (int n = 0; n < count_of_zone(k); ++n) {
      Hip2Record r{};
      // Converting back from the sine can round onto an edge or into the neighbouring zone. Such
      // draws are repeated, since one misplaced star would make two zone counts wrong.
      do {
        r.dec = std::asin(rng.uniform(slo, shi)) / drad;
      } while (hip2_zone(r.dec) != k || r.dec == lo || r.dec == hi);
      r.ra = rng.uniform(0.0, 360.0);
      // Bright-star magnitudes: 85 % with counts rising 0.35 dex a magnitude from -1.5 to 9,
      // the rest spread evenly from 9 to 12.4.
      if (rng.uniform() < 0.85) {
        double a = 0.35 * std::log(10.0), m0 = -1.5, m1 = 9.0;
        double u = rng.uniform();
        // Inverts the cumulative distribution of a density growing as 10^(0.35 m): u = 0 gives
        // -1.5, u = 1 gives 9, and u = 0.5 gives about 8.14, as half the stars lie in the faintest
        // 0.86 magnitude.
        r.vmag = static_cast<float>(m0 + std::log1p(u * std::expm1(a * (m1 - m0))) / a);
      } else {
        r.vmag = static_cast<float>(rng.uniform(9.0, 12.4));
      }
      // The exponential keeps the parallax positive: the median is 4 mas, and one standard
      // deviation either way gives about 1.8 or 8.9 mas.
      r.plx = static_cast<float>(std::exp(std::log(4.0) + 0.8 * rng.normal()));
      r.rapm = static_cast<float>(25.0 * rng.normal());
      r.decpm = static_cast<float>(25.0 * rng.normal());
      out.push_back(r);
    }
  }
  // Indices are sorted instead of the records, which stay grouped by zone. If order[0] is 500,
  // record 500 has the smallest right ascension and gets number 1.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a].ra < out[b].ra; });
  for (size_t i = 0; i < order.size(); ++i) out[order[i]].inum = static_cast<int32_t>(i + 1);
  return out;
}

// Sorts into file order and checks the zone counts against the fixed table.
void order_and_check(std::vector<Hip2Record>& recs, const std::string& source) {
  // Zone first, then right ascension, with the HIP number settling equal positions so that the
  // result does not depend on the table's row order.
  std::stable_sort(recs.begin(), recs.end(), [](const Hip2Record& a, const Hip2Record& b) {
    int za = hip2_zone(a.dec), zb = hip2_zone(b.dec);
    if (za != zb) return za < zb;
    if (a.ra != b.ra) return a.ra < b.ra;
    return a.inum < b.inum;
  });
  // Indexed by zone number 1 to 18; element 0 is left unused.
  int count[19] = {};
  for (const Hip2Record& r : recs) ++count[hip2_zone(r.dec)];
  std::string diff;
  // Differences are gathered over all zones before throwing, so the message shows where stars are
  // missing and where there are too many.
  for (int k = 1; k <= 18; ++k) {
    if (count[k] == count_of_zone(k)) continue;
    char line[160];
    std::snprintf(line, sizeof line, "\n  zone %d (declination %+.0f to %+.0f): %s, the zone table expects %d",
                  k, zone_top(k), zone_top(k) - 10.0, count_of(count[k], "star", "stars").c_str(), count_of_zone(k));
    diff += line;
  }
  if (!diff.empty())
    throw ToolError(source + ": the zone counts differ from the program's fixed zone table; nothing written:" + diff);
}

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("mkhip2", "Writes the HIP2 catalog file hip2.cat from a CSV table, or a synthetic one.", kHelp);
  std::string out = "hip2.cat", input;
  long seed = 0;
  cli.out(out, "file to write (default hip2.cat)");
  cli.app().add_option("TABLE", input, "CSV table of the stars (see below)");
  CLI::Option* synth_opt = cli.integer("--synthetic", seed, "generated stars from the seed SEED (see below)");
  return cli.run(argc, argv, [&] {
    // Asks whether the option was given, not what it holds, because 0 is a usable seed.
    bool synth = synth_opt->count() > 0;
    // The two sides are equal when both sources are given or when neither is, and both cases are
    // refused.
    if (synth == !input.empty()) throw UsageError("give either one input table or --synthetic SEED");
    std::vector<Hip2Record> recs = synth ? synthetic(static_cast<uint64_t>(seed)) : read_table(input);
    // Generated stars pass through here too: they still need sorting by right ascension within
    // each zone.
    order_and_check(recs, synth ? std::string("synthetic stars") : input);
    PendingFile f(out);
    // Record i starts at i times the record length. With the counts already checked, the 117954
    // records of 36 bytes take 4246344 bytes.
    std::vector<unsigned char> buf(recs.size() * Hip2Record::length);
    for (size_t i = 0; i < recs.size(); ++i) recs[i].pack(buf.data() + i * Hip2Record::length);
    f.write(buf.data(), buf.size());
    f.commit();
    std::fprintf(stderr, "mkhip2: %s written to %s\n", count_of(static_cast<long long>(recs.size()), "record", "records").c_str(), out.c_str());
    return 0;
  });
}
