// docs/file-formats.md against the code. Every record table of the document (offset, width,
// field, type) must be the descriptor table of its layout in src/formats, row for row; and the
// document's tables of the files evdump prints are used to write a record, field by field with a
// distinct value each, which evdump must print by the document's name with the value written
// there, and no field the document lacks. A third check writes each record with the program's
// pack and reads it back through the descriptors, so that pack, unpack, the tables, evdump and
// the document all tell the same layout.
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/deheader.h"
#include "formats/ephemfile.h"
#include "formats/eventrecords.h"
#include "formats/gaiafile.h"
#include "formats/hip2file.h"
#include "formats/sidecar.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Row {
  size_t offset, width;
  std::string field, type;
  std::string record;  // the Record column, where the table has one (blank: as the row before)
};

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '`')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '`')) s.pop_back();
  return s;
}

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream ss(line.substr(1));
  std::string cell;
  while (std::getline(ss, cell, '|')) cells.push_back(trim(cell));
  return cells;
}

// The first table with the columns Offset, Width, Field and Type after the heading (and before
// the next heading of any level); rows without an offset or a field are left out (records the
// layout does not describe), except padding (a width and no field).
std::vector<Row> table_after(const std::string& doc, const std::string& heading) {
  std::vector<Row> rows;
  size_t at = doc.find("\n" + heading + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(doc.substr(at + heading.size() + 2));
  std::string line;
  std::map<std::string, size_t> col;
  while (std::getline(in, line) && line.rfind("#", 0) != 0) {
    if (line.rfind("| ", 0) != 0 || line.find("| Offset |") == std::string::npos) continue;
    std::vector<std::string> head = cells_of(line);
    for (size_t i = 0; i < head.size(); ++i) col[head[i]] = i;
    break;
  }
  if (!col.count("Offset") || !col.count("Field") || !col.count("Type")) return rows;
  std::getline(in, line);  // rule
  std::string record;
  while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
    std::vector<std::string> cells = cells_of(line);
    if (cells.size() < col.size()) break;
    if (col.count("Record") && !cells[col["Record"]].empty()) record = cells[col["Record"]];
    if (cells[col["Offset"]].empty()) continue;
    if (cells[col["Field"]].empty() && cells[col["Type"]] != "") continue;  // described in words only
    rows.push_back({std::stoul(cells[col["Offset"]]), std::stoul(cells[col["Width"]]), cells[col["Field"]],
                    cells[col["Type"]], record});
  }
  return rows;
}

// The rows of one record of a table with a Record column.
std::vector<Row> of_record(const std::vector<Row>& rows, const std::string& record) {
  std::vector<Row> out;
  for (const Row& r : rows)
    if (r.record == record) out.push_back(r);
  return out;
}

std::string read_doc() {
  std::ifstream in(testsupport::source_dir() + "/docs/file-formats.md");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string shortest(double v, bool f32) {
  char b[64];
  auto r = f32 ? std::to_chars(b, b + sizeof b, static_cast<float>(v)) : std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// A record written from the table; expected maps each field to evdump's JSON text of its value.
std::string build(const std::vector<Row>& rows, std::map<std::string, std::string>& expected) {
  size_t len = rows.back().offset + rows.back().width;
  Bytes r(len, ' ');
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& w = rows[k];
    if (w.type == "f64") {
      double v = 1000.0 + static_cast<double>(k) + 0.5;
      r.at(w.offset, v);
      expected[w.field] = shortest(v, false);
    } else if (w.type == "f32") {
      float v = 100.0f + static_cast<float>(k) + 0.25f;
      r.at(w.offset, v);
      expected[w.field] = shortest(v, true);
    } else if (w.type == "i32") {
      int32_t v = 10 + static_cast<int32_t>(k);
      r.at(w.offset, v);
      expected[w.field] = std::to_string(v);
    } else {  // chars, char
      std::string s(w.width, static_cast<char>('A' + k));
      r.text(w.offset, s);
      expected[w.field] = "\"" + s + "\"";
    }
  }
  return r.b;
}

// The members of evdump's first JSON line, in order.
std::vector<std::pair<std::string, std::string>> members(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> m;
  std::string line = out.substr(0, out.find('\n'));
  size_t p = 1;
  while (p < line.size() && line[p] == '"') {
    size_t q = line.find('"', p + 1);
    std::string name = line.substr(p + 1, q - p - 1);
    size_t v = q + 2, e = v;
    if (line[v] == '"') e = line.find('"', v + 1) + 1;
    else e = line.find_first_of(",}", v);
    m.push_back({name, line.substr(v, e - v)});
    p = e + 1;
  }
  return m;
}

}  // namespace

// Every record table of the document is the descriptor table of its layout, row for row.
TEST(FormatsDocument, TablesAreTheDescriptorTables) {
  const std::string doc = read_doc();
  ASSERT_FALSE(doc.empty()) << "docs/file-formats.md";
  const std::vector<Row> ephem = table_after(doc, "## ephem.tem");
  struct Case {
    std::string heading;
    std::vector<Row> rows;
    LayoutView layout;
  } cases[] = {
      {"ephem.tem record 2", of_record(ephem, "2"), ephem_name_layout.view()},
      {"ephem.tem record 3", of_record(ephem, "3"), ephem_ident_layout.view()},
      {"ephem.tem record 4", of_record(ephem, "4"), ephem_start_layout.view()},
      {"ephem.tem record 5", of_record(ephem, "5"), ephem_body_layout.view()},
      {"ephem.tem points", of_record(ephem, "7 … `numeph` + 5"), ephem_point_layout.view()},
      {"## events.tem", table_after(doc, "## events.tem"), events_layout.view()},
      {"## apul.dat", table_after(doc, "## apul.dat"), apul_layout.view()},
      {"### zoneNNNN.cat", table_after(doc, "### zoneNNNN.cat"), gaia_layout.view()},
      {"### zoneNNNN.sid", table_after(doc, "### zoneNNNN.sid"), sidecar_layout.view()},
      {"## hip2.cat", table_after(doc, "## hip2.cat"), hip2_layout.view()},
      {"## de440.dat", table_after(doc, "## de440.dat"), de_header_layout.view()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    ASSERT_EQ(c.rows.size(), c.layout.size) << "rows of the document's table, fields of the layout";
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Row& r = c.rows[i];
      const FieldDesc& f = c.layout.first[i];
      EXPECT_EQ(r.field, std::string(f.name)) << "row " << i + 1;
      EXPECT_EQ(r.offset, f.offset) << r.field;
      EXPECT_EQ(r.width, f.width()) << r.field;
      EXPECT_EQ(r.type, std::string(type_name(f.type))) << r.field;
    }
  }
  // The header records of ephem.tem are the ones the tables give, in the reader's order.
  std::vector<int> records;
  for (const EphemRecordLayout& r : ephem_header_layouts) records.push_back(r.record);
  EXPECT_EQ(records, (std::vector<int>{2, 3, 4, 5}));
}

// Each record packed by the program, from a value with a distinct content in every member, reads
// back through the descriptor table field by field as the member it came from; unpack gives the
// value back.
TEST(FormatsDocument, PackedRecordsReadBackThroughTheTables) {
  auto value = [](const unsigned char* rec, const LayoutView& l, const char* name) {
    const FieldDesc* f = l.find(name);
    EXPECT_TRUE(f) << name;
    return f ? read_value(rec, *f) : FieldValue{};
  };
  {
    EventListRecord e;
    std::memcpy(e.catcode, "GA  ", 4);
    std::memcpy(e.strname, "0900:00000007", 13);
    e.rass = 1.25, e.decstr = -0.5, e.iyo = 2024, e.imoo = 7, e.fdays = 3.75, e.vmag = 15.5f;
    e.magtype = 'G', e.avflg = '*', e.dra = 0.125, e.ddec = -0.0625;
    unsigned char rec[EventListRecord::length];
    e.pack(rec);
    const LayoutView l = events_layout.view();
    EXPECT_EQ(std::get<std::string>(value(rec, l, "catcode")), "GA  ");
    EXPECT_EQ(std::get<std::string>(value(rec, l, "strname")), "0900:00000007");
    EXPECT_EQ(std::get<double>(value(rec, l, "rass")), 1.25);
    EXPECT_EQ(std::get<double>(value(rec, l, "decstr")), -0.5);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "iyo")), 2024);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "imoo")), 7);
    EXPECT_EQ(std::get<double>(value(rec, l, "fdays")), 3.75);
    EXPECT_EQ(std::get<float>(value(rec, l, "vmag")), 15.5f);
    EXPECT_EQ(std::get<std::string>(value(rec, l, "magtype")), "G");
    EXPECT_EQ(std::get<std::string>(value(rec, l, "avflg")), "*");
    EXPECT_EQ(std::get<double>(value(rec, l, "dra")), 0.125);
    EXPECT_EQ(std::get<double>(value(rec, l, "ddec")), -0.0625);
    unsigned char again[EventListRecord::length];
    EventListRecord::unpack(rec).pack(again);
    EXPECT_EQ(std::memcmp(rec, again, sizeof rec), 0);
  }
  {
    AppulseRecord a;
    std::memcpy(a.name, "(433) Eros               ", 25);
    std::memcpy(a.strname, "000009       ", 13);
    a.jds = 2460008.75, a.rastr = 6.5, a.decstr = 0.25, a.raast = -0.02, a.decast = 0.375, a.vmag = 9.25f;
    a.magtype = 'V';
    std::memcpy(a.catcode, "HP  ", 4);
    unsigned char rec[AppulseRecord::length];
    a.pack(rec);
    const LayoutView l = apul_layout.view();
    EXPECT_EQ(std::get<std::string>(value(rec, l, "name")), "(433) Eros               ");
    EXPECT_EQ(std::get<std::string>(value(rec, l, "strname")), "000009       ");
    EXPECT_EQ(std::get<double>(value(rec, l, "jds")), 2460008.75);
    EXPECT_EQ(std::get<double>(value(rec, l, "rastr")), 6.5);
    EXPECT_EQ(std::get<double>(value(rec, l, "decstr")), 0.25);
    EXPECT_EQ(std::get<double>(value(rec, l, "raast")), -0.02);
    EXPECT_EQ(std::get<double>(value(rec, l, "decast")), 0.375);
    EXPECT_EQ(std::get<float>(value(rec, l, "vmag")), 9.25f);
    EXPECT_EQ(std::get<std::string>(value(rec, l, "magtype")), "V");
    EXPECT_EQ(std::get<std::string>(value(rec, l, "catcode")), "HP  ");
    unsigned char again[AppulseRecord::length];
    AppulseRecord::unpack(rec).pack(again);
    EXPECT_EQ(std::memcmp(rec, again, sizeof rec), 0);
  }
  {
    // Every member of the zone and HIP2 records a distinct real, read back by its table's name.
    GaiaRecord g{};
    const char* gnames[] = {"ra", "dec", "epoch", "plx", "rapm", "decpm", "sigra", "sigdec", "sigplx",
                            "sigrapm", "sigdecpm", "gmag", "siggmag", "bpmag", "sigbpmag", "rpmag", "sigrpmag"};
    float* gf[] = {&g.epoch, &g.plx, &g.rapm, &g.decpm, &g.sigra, &g.sigdec, &g.sigplx, &g.sigrapm,
                   &g.sigdecpm, &g.gmag, &g.siggmag, &g.bpmag, &g.sigbpmag, &g.rpmag, &g.sigrpmag};
    g.ra = 1.5, g.dec = 2.5;
    for (size_t k = 0; k < std::size(gf); ++k) *gf[k] = 10.0f + static_cast<float>(k);
    unsigned char rec[GaiaRecord::length];
    g.pack(rec);
    EXPECT_EQ(std::get<double>(value(rec, gaia_layout.view(), "ra")), 1.5);
    EXPECT_EQ(std::get<double>(value(rec, gaia_layout.view(), "dec")), 2.5);
    for (size_t k = 0; k < std::size(gf); ++k)
      EXPECT_EQ(std::get<float>(value(rec, gaia_layout.view(), gnames[k + 2])), 10.0f + static_cast<float>(k))
          << gnames[k + 2];
    unsigned char again[GaiaRecord::length];
    GaiaRecord::unpack(rec).pack(again);
    EXPECT_EQ(std::memcmp(rec, again, sizeof rec), 0);

    Hip2Record h{};
    h.inum = 42, h.ra = 3.5, h.dec = -4.5, h.plx = 5.5f, h.rapm = 6.5f, h.decpm = 7.5f, h.vmag = 8.5f;
    unsigned char hrec[Hip2Record::length];
    h.pack(hrec);
    const LayoutView l = hip2_layout.view();
    EXPECT_EQ(std::get<int64_t>(value(hrec, l, "inum")), 42);
    EXPECT_EQ(std::get<double>(value(hrec, l, "ra")), 3.5);
    EXPECT_EQ(std::get<double>(value(hrec, l, "dec")), -4.5);
    EXPECT_EQ(std::get<float>(value(hrec, l, "plx")), 5.5f);
    EXPECT_EQ(std::get<float>(value(hrec, l, "rapm")), 6.5f);
    EXPECT_EQ(std::get<float>(value(hrec, l, "decpm")), 7.5f);
    EXPECT_EQ(std::get<float>(value(hrec, l, "vmag")), 8.5f);
    unsigned char hagain[Hip2Record::length];
    Hip2Record::unpack(hrec).pack(hagain);
    EXPECT_EQ(std::memcmp(hrec, hagain, sizeof hrec), 0);
  }
  {
    GaiaSidecar s;
    s.source_id = 1234567890123, s.ruwe = 1.25f, s.astrometric_params_solved = 95, s.duplicated_source = 1;
    s.ipd_frac_multi_peak = 7, s.non_single_star = 3, s.phot_variable_flag = 2;
    unsigned char rec[GaiaSidecar::length];
    std::memset(rec, 0xAA, sizeof rec);
    s.pack(rec);
    const LayoutView l = sidecar_layout.view();
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "source_id")), 1234567890123);
    EXPECT_EQ(std::get<float>(value(rec, l, "ruwe")), 1.25f);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "astrometric_params_solved")), 95);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "duplicated_source")), 1);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "ipd_frac_multi_peak")), 7);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "non_single_star")), 3);
    EXPECT_EQ(std::get<int64_t>(value(rec, l, "phot_variable_flag")), 2);
    EXPECT_EQ(rec[18], 0);
    EXPECT_EQ(rec[19], 0);
    unsigned char again[GaiaSidecar::length];
    GaiaSidecar::unpack(rec).pack(again);
    EXPECT_EQ(std::memcmp(rec, again, sizeof rec), 0);
  }
}

TEST(FormatsDocument, RecordTablesMatchTheCode) {
  const std::string doc = read_doc();
  ASSERT_FALSE(doc.empty()) << "docs/file-formats.md";
  struct Kind {
    const char* heading;
    const char* kind;
    const char* file;
    size_t length;
    bool framed;
  } kinds[] = {{"## events.tem", "events", "events.tem", 71, true},
               {"## apul.dat", "apul", "apul.dat", 87, true},
               {"### zoneNNNN.cat", "zone", "zone0900.cat", 76, false},
               {"## hip2.cat", "hip2", "hip2.cat", 36, false}};
  const std::vector<std::string> added = {"record", "bin", "zone", "file"};  // evdump's own columns
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.heading);
    std::vector<Row> rows = table_after(doc, k.heading);
    ASSERT_FALSE(rows.empty());
    size_t next = 0;
    for (const Row& w : rows) {
      EXPECT_EQ(w.offset, next) << w.field << ": the fields do not follow one another";
      next = w.offset + w.width;
      size_t want = w.type == "f64" ? 8 : (w.type == "f32" || w.type == "i32") ? 4 : w.type == "char" ? 1 : w.width;
      EXPECT_EQ(w.width, want) << w.field << " of type " << w.type;
    }
    EXPECT_EQ(next, k.length);
    std::map<std::string, std::string> expected;
    std::string rec = build(rows, expected);
    TempDir d;
    write_file(d.file(k.file), k.framed ? framed(rec) : rec);
    if (std::string(k.kind) == "zone") {
      std::string acc = "0.0 1 1\n";
      for (int b = 2; b <= 96; ++b) acc += std::to_string((b - 1) * 0.25) + " 2 0\n";
      write_file(d.file("zone0900.acc"), acc);
    }
    auto r = tool("evdump", {"--json", "--kind", k.kind, d.file(k.file)}, d.path());
    auto got = members(r.out);
    ASSERT_FALSE(got.empty()) << r.out << r.err;
    std::vector<std::string> names;
    for (const auto& [name, value] : got) {
      if (std::find(added.begin(), added.end(), name) != added.end()) continue;
      names.push_back(name);
      ASSERT_TRUE(expected.count(name)) << "evdump prints " << name << ", the document has no such field";
      EXPECT_EQ(value, expected[name]) << name;
    }
    std::vector<std::string> doc_names;
    for (const Row& w : rows) doc_names.push_back(w.field);
    EXPECT_EQ(names, doc_names);
  }
}
