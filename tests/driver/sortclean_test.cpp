// Sorting and de-duplication of a window's events: only reports of the same star are grouped
// (same catalog and name, or a Gaia and a HIP2 star within 1"), and within a star's reports the
// grouping rule keeps the last Gaia report of a group and drops a group without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/sortclean.h"
#include "driver/event.h"

namespace {

constexpr double kArcsec = 4.84813681109536e-6;

struct Ev {
  double t;          // event time, days
  const char* cat;   // "GA  " or "HP  "
  const char* star;  // star name (up to 13 characters)
  double offset;     // star place: arcseconds north of a fixed place
  char id;           // tag, to follow each record
};

// The tags of the events kept, in their final order.
std::string kept_of(const std::vector<Ev>& in) {
  std::vector<RefinedEvent> v;
  for (const Ev& e : in) {
    RefinedEvent r;
    r.jds = e.t;
    std::memcpy(r.catcode, e.cat, 4);
    std::memset(r.strname, ' ', 13);
    std::memcpy(r.strname, e.star, std::strlen(e.star));
    r.rastr = 1.2;
    r.decstr = 0.3 + e.offset * kArcsec;
    r.avflg = e.id;
    v.push_back(r);
  }
  sort_events(v);
  clean_events(v);
  std::string kept;
  for (const RefinedEvent& r : v) kept += r.avflg;
  return kept;
}

TEST(SortClean, Table) {
  struct Case {
    const char* what;
    std::vector<Ev> events;
    std::string kept;
  } cases[] = {
      {"one event stays", {{1.0, "HP  ", "7", 0, 'a'}}, "a"},
      {"out of order", {{2.0, "GA  ", "B", 9, 'b'}, {1.0, "GA  ", "A", 0, 'a'}, {3.0, "GA  ", "C", 20, 'c'}}, "abc"},
      // reports of one star: the rule of the groups
      {"one star at equal times: the last", {{1.0, "GA  ", "A", 0, 'a'}, {1.0, "GA  ", "A", 0, 'b'}}, "b"},
      {"one star 0.001 apart from two segments: the later",
       {{1.0, "GA  ", "A", 0, 'a'}, {1.001, "GA  ", "A", 0, 'b'}}, "b"},
      {"one HIP2 star twice 0.001 apart: both go, as a group without Gaia",
       {{1.0, "HP  ", "7", 0, 'a'}, {1.001, "HP  ", "7", 0, 'b'}, {2.0, "HP  ", "7", 0, 'c'}}, "c"},
      {"one star exactly 0.0035 apart: two groups of one",
       {{1.0, "GA  ", "A", 0, 'a'}, {1.0035, "GA  ", "A", 0, 'b'}}, "ab"},
      {"one star at 0, 3 and 6 thousandths: three passes leave the last",
       {{0.0, "GA  ", "A", 0, 'a'}, {0.003, "GA  ", "A", 0, 'b'}, {0.006, "GA  ", "A", 0, 'c'}}, "c"},
      {"one star in both catalogs (places 0.5\" apart): the Gaia report",
       {{1.0, "HP  ", "7", 0.5, 'h'}, {1.001, "GA  ", "A", 0, 'g'}}, "g"},
      {"Gaia found first, HIP2 of the same star later at an earlier time",
       {{1.001, "GA  ", "A", 0, 'g'}, {1.0, "HP  ", "7", 0.9, 'h'}}, "g"},
      {"a Gaia report kept by two groups of one star is merged",
       {{0.0, "HP  ", "7", 0.2, 'a'}, {0.0025, "GA  ", "A", 0, 'g'}, {0.005, "HP  ", "7", 0.2, 'c'}}, "g"},
      // distinct stars always stay
      {"two Gaia stars 0.001 apart", {{1.0, "GA  ", "A", 0, 'a'}, {1.001, "GA  ", "B", 0, 'b'}}, "ab"},
      {"a HIP2 and a Gaia star 1.5\" apart, 0.001 day apart",
       {{1.0, "HP  ", "7", 1.5, 'h'}, {1.001, "GA  ", "A", 0, 'g'}}, "hg"},
      {"two HIP2 stars 0.001 apart", {{1.0, "HP  ", "7", 0, 'a'}, {1.001, "HP  ", "8", 0, 'b'}}, "ab"},
      {"a star between two reports of another: the other's later report stays, in time order",
       {{0.0, "GA  ", "A", 0, 'a'}, {0.001, "GA  ", "B", 0, 'b'}, {0.002, "GA  ", "A", 0, 'c'}}, "bc"},
  };
  for (const Case& k : cases) EXPECT_EQ(kept_of(k.events), k.kept) << k.what;
}

// Close pairs of distinct stars at several gaps all stay; the same star reported twice at the
// same gaps from two segments is reported once below 0.0035 day.
TEST(SortClean, ClosePairsAtSeveralGaps) {
  for (double gap : {0.0, 0.0001, 0.0005, 0.001, 0.002, 0.003, 0.00349, 0.0035, 0.004}) {
    EXPECT_EQ(kept_of({{0.0, "GA  ", "0900:00000001", 0, 'a'}, {gap, "GA  ", "0900:00000002", 3, 'b'}}), "ab")
        << gap;
    EXPECT_EQ(kept_of({{0.0, "GA  ", "0900:00000001", 0, 'a'}, {gap, "GA  ", "0900:00000001", 0, 'b'}}),
              gap < 0.0035 ? "b" : "ab")
        << gap;
  }
}

// Sorting moves whole events: every field travels with its time.
TEST(SortClean, SortMovesWholeEvents) {
  std::vector<RefinedEvent> v(3);
  for (int k = 0; k < 3; ++k) {
    v[k].jds = 3.0 - k;
    v[k].dis = 10.0 + k;
    v[k].angmin = 100.0 + k;
  }
  sort_events(v);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v[k].jds, 1.0 + k);
    EXPECT_EQ(v[k].dis, 12.0 - k);
    EXPECT_EQ(v[k].angmin, 102.0 - k);
  }
}

}  // namespace
