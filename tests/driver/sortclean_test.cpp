// Sorting and cleaning of a window's events: the list in memory of the run, checked against the
// same rules worked record by record on an event scratch file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/sortclean.h"

namespace {

struct Ev {
  double t;        // event time, days
  const char* cat; // "GA  " or "HP  "
  char id;         // tag kept in the star name, to follow each record
};

// An element of the list in memory: time, catalog code and the tag.
struct Mem {
  double jds;
  char catcode[4];
  char id;
};

std::string run_in_memory(const std::vector<Ev>& in) {
  std::vector<Mem> v;
  for (const Ev& e : in) {
    Mem m{e.t, {}, e.id};
    std::memcpy(m.catcode, e.cat, 4);
    v.push_back(m);
  }
  sort_events(v);
  clean_events(v);
  std::string kept;
  for (const Mem& m : v) kept += m.id;
  return kept;
}

// The file reference; the list in memory must keep the same records in the same order.
std::string run_sort_clean(const std::vector<Ev>& in, EventCleaner& cleaner, int32_t& n) {
  DirectFile f = DirectFile::temporary("sctest", event_reclen);
  unsigned char rec[event_reclen];
  for (size_t k = 0; k < in.size(); ++k) {
    std::memset(rec, 0, sizeof rec);
    put_field(rec, 0, in[k].t);
    put_chars(rec, 16, in[k].cat, 4);
    rec[20] = static_cast<unsigned char>(in[k].id);
    f.write(static_cast<int64_t>(k + 1), rec);
  }
  n = static_cast<int32_t>(in.size());
  sort(f, n);
  cleaner.clean(f, n);
  std::string kept;
  for (int32_t k = 1; k <= n; ++k) {
    f.read(k, rec);
    kept += static_cast<char>(rec[20]);
  }
  EXPECT_EQ(run_in_memory(in), kept);
  return kept;
}

// The cases of sorting and cleaning: the tags of the records kept, in their final order.
TEST(SortClean, Table) {
  struct Case {
    const char* what;
    std::vector<Ev> events;
    std::string kept;
  } cases[] = {
      {"one event stays", {{1.0, "HP  ", 'a'}}, "a"},
      {"out of order", {{2.0, "GA  ", 'b'}, {1.0, "GA  ", 'a'}, {3.0, "GA  ", 'c'}}, "abc"},
      {"equal times keep their order and form one group; the last Gaia stays",
       {{1.0, "GA  ", 'a'}, {1.0, "GA  ", 'b'}}, "b"},
      {"HIP2 and Gaia 0.001 apart: the Gaia event", {{1.0, "HP  ", 'h'}, {1.001, "GA  ", 'g'}}, "g"},
      {"Gaia found first, HIP2 later at an earlier time", {{1.001, "GA  ", 'g'}, {1.0, "HP  ", 'h'}}, "g"},
      {"two HIP2 0.001 apart: both go", {{1.0, "HP  ", 'a'}, {1.001, "HP  ", 'b'}, {2.0, "HP  ", 'c'}}, "c"},
      {"two Gaia 0.001 apart: the later record", {{1.0, "GA  ", 'a'}, {1.001, "GA  ", 'b'}}, "b"},
      {"exactly 0.0035 apart: two groups of one", {{1.0, "HP  ", 'a'}, {1.0035, "HP  ", 'b'}}, "ab"},
      {"Gaia at 0, 3 and 6 thousandths: three passes leave the last",
       {{0.0, "GA  ", 'a'}, {0.003, "GA  ", 'b'}, {0.006, "GA  ", 'c'}}, "c"},
      {"HIP2, Gaia, HIP2 within 0.002: the Gaia event alone",
       {{0.0, "HP  ", 'a'}, {0.001, "GA  ", 'b'}, {0.002, "HP  ", 'c'}}, "b"},
  };
  EventCleaner cleaner;  // one cleaner for every case: its scratch file is reused from record 1
  for (const Case& k : cases) {
    int32_t n = 0;
    EXPECT_EQ(run_sort_clean(k.events, cleaner, n), k.kept) << k.what;
    EXPECT_EQ(n, static_cast<int32_t>(k.kept.size())) << k.what;
  }
}

// A Gaia record between two HIP2 records, within 0.0035 day of both but the HIP2 records 0.005
// apart: the groups of the first and the third record both keep it; the next pass merges the copies.
TEST(SortClean, GaiaRecordKeptByTwoGroupsIsMerged) {
  EventCleaner cleaner;
  int32_t n = 0;
  // Groups: record 1 {1, 2}, keeps 2; then i = 3: group {2, 3}, keeps 2 again. Pass 2: {2, 2'} is
  // one group of two Gaia records, which keeps the second copy.
  std::string kept =
      run_sort_clean({{0.0, "HP  ", 'a'}, {0.0025, "GA  ", 'g'}, {0.005, "HP  ", 'c'}}, cleaner, n);
  EXPECT_EQ(kept, "g");
  EXPECT_EQ(n, 1);
}

// Random lists with crowded times, both catalogs and a time that is not a number now and then:
// the list in memory keeps exactly what the file reference keeps.
TEST(SortClean, ListAgreesWithFileOnRandomLists) {
  uint64_t state = 11;
  struct {
    uint64_t& s;
    double next() {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
  } rng{state};
  EventCleaner cleaner;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Ev> in;
    const int n = 1 + static_cast<int>(rng.next() * 25);
    for (int k = 0; k < n; ++k) {
      double t = std::floor(rng.next() * 40.0) * 0.0005;  // many within 0.0035 of each other
      if (rng.next() < 0.02) t = std::nan("");
      in.push_back({t, rng.next() < 0.6 ? "GA  " : "HP  ", static_cast<char>('A' + k)});
    }
    int32_t m = 0;
    run_sort_clean(in, cleaner, m);  // compares the two
  }
}

// Sorting moves whole records and leaves the rest of every record as it was.
TEST(SortClean, SortMovesWholeRecords) {
  DirectFile f = DirectFile::temporary("sctest", event_reclen);
  unsigned char rec[event_reclen];
  for (int k = 1; k <= 3; ++k) {
    for (size_t b = 0; b < event_reclen; ++b) rec[b] = static_cast<unsigned char>(k * 16 + b % 7);
    put_field(rec, 0, 4.0 - k);
    f.write(k, rec);
  }
  sort(f, 3);
  for (int k = 1; k <= 3; ++k) {
    f.read(k, rec);
    EXPECT_EQ(get_field<double>(rec, 0), static_cast<double>(k));
    int orig = 4 - k;
    for (size_t b = 8; b < event_reclen; ++b) ASSERT_EQ(rec[b], static_cast<unsigned char>(orig * 16 + b % 7));
  }
}

}  // namespace
