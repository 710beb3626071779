// Writing and checking Gaia zone file pairs.
#include "common/zonewrite.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/toolcli.h"

// Turns Gaia star records into the files of one zone: a star file, its index of 96 right-ascension
// bins and, for stars with identities, a sidecar. Records are first put in a total order, then
// streamed through ZoneStream, which packs them into a buffer and counts them per bin; finish
// turns the counts into the index. The same order underlies the index, the streaming and the
// sidecar, so sorting has to come first. Finished files are only appended to the pending list, and
// the caller commits them.
int zone_bin(double ra_deg) { return gaia_bin(ra_deg / 15.0); }

// One cursor k walks the records once, so they must be sorted: a record out of bin order would
// stop the walk and the rest would go uncounted. With 3, 0 and 2 records in the first bins, istart
// is 1, 4, 4 and count 3, 0, 2.
std::vector<ZoneBin> build_zone_index(const std::vector<GaiaRecord>& sorted) {
  std::vector<ZoneBin> index(96);
  size_t k = 0;
  for (int b = 1; b <= 96; ++b) {
    ZoneBin& z = index[static_cast<size_t>(b - 1)];
    z.ralow = (b - 1) * 0.25;
    z.istart = static_cast<int64_t>(k) + 1;
    while (k < sorted.size() && zone_bin(sorted[k].ra) == b) ++k;
    z.count = static_cast<int64_t>(k) + 1 - z.istart;
  }
  return index;
}

std::string format_zone_index(const std::vector<ZoneBin>& index) {
  std::string out;
  // Room enough: 5 characters for ralow (at most 23.75), two integers of up to 20, two blanks and
  // a newline make 48.
  char line[80];
  for (const ZoneBin& z : index) {
    std::snprintf(line, sizeof line, "%5.2f %lld %lld\n", z.ralow, static_cast<long long>(z.istart),
                  static_cast<long long>(z.count));
    out += line;
  }
  return out;
}

std::vector<ZoneBin> read_zone_index(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw ToolError(path + ": cannot open: " + std::strerror(errno));
  std::vector<ZoneBin> index;
  char buf[512];
  long line = 0;
  // Reading stops at the 96th entry, so anything after it in the file is ignored.
  while (index.size() < 96 && std::fgets(buf, sizeof buf, f)) {
    ++line;
    std::string s(buf);
    for (char& c : s)
      if (c == ',' || c == '\t' || c == '\r' || c == '\n') c = ' ';
    // Blank lines are skipped but still counted in line, so an error names the line as an editor
    // shows it.
    if (s.find_first_not_of(' ') == std::string::npos) continue;
    double v[3];
    const char* p = s.c_str();
    int got = 0;
    for (; got < 3; ++got) {
      char* end;
      v[got] = std::strtod(p, &end);
      // strtod leaves end at p when it finds no number; text after the third number is not looked
      // at.
      if (end == p) break;
      p = end;
    }
    if (got < 3) {
      std::fclose(f);
      throw ToolError(path + ": line " + std::to_string(line) + ": expected three numbers (ralow, istart, count)");
    }
    index.push_back({v[0], static_cast<int64_t>(v[1]), static_cast<int64_t>(v[2])});
  }
  std::fclose(f);
  if (index.size() < 96)
    throw ToolError(path + ": " + std::to_string(index.size()) + " index lines, expected 96");
  return index;
}

void sort_zone_records(std::vector<GaiaRecord>& recs) {
  std::sort(recs.begin(), recs.end(), [](const GaiaRecord& a, const GaiaRecord& b) {
    if (a.ra != b.ra) return a.ra < b.ra;
    if (a.dec != b.dec) return a.dec < b.dec;
    // The packed bytes are compared only on equal ra and dec, which keeps the costly packing rare.
    unsigned char pa[GaiaRecord::length], pb[GaiaRecord::length];
    a.pack(pa);
    b.pack(pb);
    return std::memcmp(pa, pb, sizeof pa) < 0;
  });
}

ZoneStream::ZoneStream(const std::string& dir, int32_t nz)
    : cat_(gaia_star_name(dir, nz)), index_name_(gaia_index_name(dir, nz)) {
  buf_.reserve(GaiaRecord::length * 4096);
}

void ZoneStream::append(const GaiaRecord* recs, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int b = zone_bin(recs[i].ra);
    // Only the bin is checked, across calls too through last_bin_; a wrong order inside one bin
    // passes unnoticed.
    if (b < last_bin_) throw std::logic_error(cat_.final_path() + ": records appended out of zone order");
    last_bin_ = b;
    ++bins_[static_cast<size_t>(b - 1)];
    size_t at = buf_.size();
    buf_.resize(at + GaiaRecord::length);
    recs[i].pack(buf_.data() + at);
    if (buf_.size() >= GaiaRecord::length * 4096) flush();
  }
  count_ += static_cast<int64_t>(n);
}

void ZoneStream::flush() {
  cat_.write(buf_.data(), buf_.size());
  buf_.clear();
}

// To be called once, as the last call: cat_ is moved into pending and the stream has no star file
// afterwards.
void ZoneStream::finish(std::vector<PendingFile>& pending) {
  flush();
  cat_.close();
  // The index of build_zone_index, from the counts: the bins follow each other through the file.
  std::vector<ZoneBin> index(96);
  int64_t next = 1;
  for (int b = 1; b <= 96; ++b) {
    ZoneBin& z = index[static_cast<size_t>(b - 1)];
    z.ralow = (b - 1) * 0.25;
    z.istart = next;
    z.count = bins_[static_cast<size_t>(b - 1)];
    next += z.count;
  }
  PendingFile acc(index_name_);
  std::string text = format_zone_index(index);
  acc.write(text.data(), text.size());
  acc.close();
  pending.push_back(std::move(cat_));
  pending.push_back(std::move(acc));
}

void write_zone_pair(const std::string& dir, int32_t nz, std::vector<GaiaRecord>& recs,
                     std::vector<PendingFile>& pending) {
  // The caller's vector itself is reordered.
  sort_zone_records(recs);
  ZoneStream zone(dir, nz);
  zone.append(recs.data(), recs.size());
  zone.finish(pending);
}

void write_zone_files(const std::string& dir, int32_t nz, std::vector<ZoneStar>& stars,
                      std::vector<PendingFile>& pending) {
  std::sort(stars.begin(), stars.end(), [](const ZoneStar& a, const ZoneStar& b) {
    if (a.rec.ra != b.rec.ra) return a.rec.ra < b.rec.ra;
    if (a.rec.dec != b.rec.dec) return a.rec.dec < b.rec.dec;
    unsigned char pa[GaiaRecord::length], pb[GaiaRecord::length];
    a.rec.pack(pa);
    b.rec.pack(pb);
    if (int c = std::memcmp(pa, pb, sizeof pa)) return c < 0;
    unsigned char sa[GaiaSidecar::length], sb[GaiaSidecar::length];
    a.ids.pack(sa);
    b.ids.pack(sb);
    return std::memcmp(sa, sb, sizeof sa) < 0;
  });
  // The records are in zone order already; write_zone_pair's sort leaves them so (records out of
  // order in it would be byte-identical ones, which read the same in any order).
  std::vector<GaiaRecord> recs;
  recs.reserve(stars.size());
  for (const ZoneStar& s : stars) recs.push_back(s.rec);
  write_zone_pair(dir, nz, recs, pending);
  PendingFile sid(gaia_sidecar_name(dir, nz));
  std::vector<unsigned char> buf;
  buf.reserve(GaiaSidecar::length * 4096);
  for (const ZoneStar& s : stars) {
    size_t at = buf.size();
    buf.resize(at + GaiaSidecar::length);
    s.ids.pack(buf.data() + at);
    if (buf.size() >= GaiaSidecar::length * 4096) {
      sid.write(buf.data(), buf.size());
      buf.clear();
    }
  }
  // Writes the remainder short of a full 4096 records.
  sid.write(buf.data(), buf.size());
  sid.close();
  pending.push_back(std::move(sid));
}

std::string dir_prefix(const std::string& dir) {
  // An empty name stays empty, meaning the working folder; adding "/" would turn it into the root.
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}
