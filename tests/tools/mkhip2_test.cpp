// mkhip2: the synthetic catalog fills the fixed zone table; a table is sorted into zones and
// checked against it, the differing zones named.
#include <cstdio>
#include <sstream>

#include "formats/hip2file.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The zone table of the program, written out here: zone k holds records nstct(k) to nstct(k+1)-1.
static const int kTable[19] = {1,     796,   3199,  7680,   14282,  22072,  30708,  39487,  48413, 57247,
                               65546, 73662, 82292, 91488, 100559, 108444, 114185, 117131, 117955};

// Declination of zone k's limits: zone 1 is +90 to +80 ... zone 18 is -80 to -90; exact multiples
// of ten belong to the zone farther from the equator.
static bool in_zone(double dec, int k) {
  double top = 90.0 - 10.0 * (k - 1), bottom = top - 10.0;
  if (k <= 9) return dec >= bottom && (dec < top || k == 1);
  return dec <= top && (dec > bottom || k == 18) && dec < 0.0;
}

TEST(Mkhip2, SyntheticFillsTheZoneTable) {
  TempDir d;
  auto r = tool("mkhip2", {"--synthetic", "11", "-o", d.file("a.cat")}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string a = read_file(d.file("a.cat"));
  ASSERT_EQ(a.size(), 117954u * 36u);
  int bright = 0, faint = 0;
  std::vector<bool> seen(117955, false);
  for (int k = 1; k <= 18; ++k) {
    double prev = -1;
    for (int n = kTable[k - 1]; n < kTable[k]; ++n) {
      const char* p = a.data() + (n - 1) * 36;
      int32_t inum;
      double ra, dec;
      float plx, vmag;
      std::memcpy(&inum, p, 4);
      std::memcpy(&ra, p + 4, 8);
      std::memcpy(&dec, p + 12, 8);
      std::memcpy(&plx, p + 20, 4);
      std::memcpy(&vmag, p + 32, 4);
      ASSERT_TRUE(in_zone(dec, k)) << "record " << n << " dec " << dec << " zone " << k;
      ASSERT_GE(ra, prev) << "record " << n;
      ASSERT_LT(ra, 360.0);
      prev = ra;
      ASSERT_TRUE(inum >= 1 && inum <= 117954 && !seen[inum]) << inum;
      seen[inum] = true;
      ASSERT_TRUE(vmag > -2.0f && vmag < 12.5f) << vmag;
      ASSERT_GT(plx, 0.0f);
      bright += vmag < 6.0f;
      faint += vmag >= 8.0f;
    }
  }
  // a few thousand naked-eye stars, most of the catalog fainter than 8
  EXPECT_GT(bright, 1000);
  EXPECT_LT(bright, 10000);
  EXPECT_GT(faint, 117954 / 2);
  // same seed, same bytes; another seed, another file
  tool("mkhip2", {"--synthetic", "11", "-o", d.file("b.cat")}, d.path());
  tool("mkhip2", {"--synthetic", "12", "-o", d.file("c.cat")}, d.path());
  EXPECT_TRUE(read_file(d.file("b.cat")) == a);
  EXPECT_FALSE(read_file(d.file("c.cat")) == a);
}

// The synthetic catalog dumped as a table and read back gives the same file byte for byte: the
// reading, zone sorting and record layout of a table agree with the generator's.
TEST(Mkhip2, TableRoundTrip) {
  TempDir d;
  ASSERT_EQ(tool("mkhip2", {"--synthetic", "3", "-o", d.file("syn.cat")}, d.path()).status, 0);
  auto dump = tool("evdump", {"--csv", "--kind", "hip2", d.file("syn.cat")}, d.path());
  ASSERT_EQ(dump.status, 0) << dump.err;
  // record,zone,inum,ra,dec,plx,rapm,decpm,vmag  ->  hip,ra,dec,parallax,pmra,pmdec,vmag (reversed order)
  std::istringstream in(dump.out);
  std::string line, table = "vmag,pmdec,pmra,parallax,dec,ra,hip\n";
  std::getline(in, line);
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    ASSERT_EQ(f.size(), 9u) << line;
    rows.push_back(f[8] + "," + f[7] + "," + f[6] + "," + f[5] + "," + f[4] + "," + f[3] + "," + f[2] + "\n");
  }
  for (size_t i = rows.size(); i-- > 0;) table += rows[i];  // reversed: the tool must sort
  write_file(d.file("hip.csv"), table);
  auto r = tool("mkhip2", {"-o", d.file("back.cat"), d.file("hip.csv")}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(d.file("back.cat")) == read_file(d.file("syn.cat")));
}

// Zone counts that differ from the table: every differing zone named with both counts, nothing
// written; a bad row named by line.
TEST(Mkhip2, RefusedTables) {
  TempDir d;
  write_file(d.file("few.csv"), "hip,ra,dec,parallax,pmra,pmdec,vmag\n1,10,85,1,2,3,5\n2,20,-85,1,2,3,6\n");
  auto r = tool("mkhip2", {"-o", d.file("hip2.cat"), d.file("few.csv")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zone 1 (declination +90 to +80): 1 star, the zone table expects 795"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zone 18 (declination -80 to -90): 1 star, the zone table expects 824"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zone 9 "), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::file_exists(d.file("hip2.cat")));

  write_file(d.file("bad.csv"), "hip,ra,dec,vmag\n1,10,85,5\n2,20,x,6\n3,400,1,6\n");
  r = tool("mkhip2", {"-o", d.file("hip2.cat"), d.file("bad.csv")}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(d.file("bad.csv") + ":3: dec \"x\" is not a number"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(d.file("bad.csv") + ":4: right ascension outside"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::file_exists(d.file("hip2.cat")));
}
