// docs/file-formats.md against the code: every record table of the document (offset, width,
// field, type) is used to write a record, field by field with a distinct value each, and evdump
// (which reads through the program's own unpacking) must print each field by the document's
// name with the value written there, and no field the document lacks.
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Row {
  size_t offset, width;
  std::string field, type;
};

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '`')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '`')) s.pop_back();
  return s;
}

// The first "| Offset | Width | Field | Type |" table after the heading.
std::vector<Row> table_after(const std::string& doc, const std::string& heading) {
  std::vector<Row> rows;
  size_t at = doc.find("\n" + heading + "\n");
  if (at == std::string::npos) return rows;
  at = doc.find("| Offset | Width | Field | Type |", at);
  if (at == std::string::npos) return rows;
  std::istringstream in(doc.substr(at));
  std::string line;
  std::getline(in, line);  // header
  std::getline(in, line);  // rule
  while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
    std::vector<std::string> cells;
    std::stringstream ss(line.substr(1));
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(trim(cell));
    if (cells.size() < 4) break;
    rows.push_back({std::stoul(cells[0]), std::stoul(cells[1]), cells[2], cells[3]});
  }
  return rows;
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

TEST(FormatsDocument, RecordTablesMatchTheCode) {
  std::ifstream in(testsupport::source_dir() + "/docs/file-formats.md");
  ASSERT_TRUE(in) << "docs/file-formats.md";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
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
