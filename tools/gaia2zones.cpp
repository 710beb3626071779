// gaia2zones: turns Gaia archive CSV files into the program's 90 declination zone file pairs.
//
// The input is streamed: each row is packed into its 76-byte record and spilled to a scratch run
// of its zone; afterwards each zone alone is read back, sorted by right ascension and written with
// its index. Memory is bounded by the largest zone, not by the catalog.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/gaiafile.h"
#include "shared/csvtable.h"
#include "common/outfile.h"
#include "common/toolcli.h"
#include "common/zonewrite.h"
#include "formats/sidecar.h"

namespace {

// One Converter carries the whole job. Its read is called for each input file: it looks up the
// columns, checks each row and passes the good ones to add, which appends them to the scratch run
// of their zone; its write then turns the runs into zone files, one zone at a time, and renames
// them together. read must be finished for all inputs before write, which closes the runs. Bad
// rows do not stop the run: they are counted and their messages kept, and main prints them last
// and derives the exit status from the count.
const char* kHelp =
    "Reads Gaia archive CSV files (a header line naming the columns as the archive writes them;\n"
    "columns in any order, other columns ignored) and writes the 90 Gaia zone file pairs\n"
    "zoneNNNN.cat (76-byte records sorted by right ascension) and zoneNNNN.acc (96-bin index)\n"
    "into DIR (default: the working directory). Every zone pair is written, empty zones included.\n"
    "Beside each pair goes zoneNNNN.sid, record-aligned with zoneNNNN.cat: each star's identity and\n"
    "quality, the columns the zone records have no room for (docs/file-formats.md). Files compressed\n"
    "with gzip (FILE.csv.gz) are read as they are.\n"
    "\n"
    "Columns used:\n"
    "  ra, dec, phot_g_mean_mag                  required in every row\n"
    "  ref_epoch                                 epoch of ra/dec (years); when the file has no such\n"
    "                                            column every row is taken at 2016.0 (Gaia DR3)\n"
    "  parallax, pmra, pmdec                     empty (two-parameter solutions) read as 0\n"
    "  ra_error, dec_error, parallax_error, pmra_error, pmdec_error   empty read as 0\n"
    "  phot_bp_mean_mag, phot_rp_mean_mag        empty written as NaN (missing magnitude)\n"
    "  phot_g_mean_mag_error (and _bp_, _rp_)    used when present; otherwise the uncertainty is\n"
    "                                            1.0857 * phot_X_mean_flux_error / phot_X_mean_flux\n"
    "                                            when both flux columns are there, else 0\n"
    "  source_id, ruwe, astrometric_params_solved, duplicated_source, ipd_frac_multi_peak,\n"
    "  non_single_star, phot_variable_flag       kept in the sidecar; unknown where the file lacks\n"
    "                                            the column or the field is empty\n"
    "\n"
    "A row without a G magnitude (Gaia has sources without photometry) is skipped and counted,\n"
    "not a bad row. Bad rows (a field that is not a number, a declination outside -90..90, a right\n"
    "ascension outside 0..360, a missing ra or dec, a value of a sidecar column out of its range, a\n"
    "wrong number of fields) are skipped and never written; they are listed on the error stream as\n"
    "FILE:LINE: reason after the one-line summary.\n"
    "\n"
    "Exit status: 0 when no row was bad; 2 when bad rows were skipped (the zone files are still\n"
    "written, with the good rows; --allow-bad makes this 0, the rows are still reported); 1 on\n"
    "any other failure (a file that cannot be read, a missing\n"
    "required column, a file that cannot be written), in which case no zone file is replaced;\n"
    "also 2 on a usage error.\n"
    "\n"
    "Memory: the rows are spilled to one scratch file per zone (in --tmpdir, default $TMPDIR or\n"
    "/tmp; 96 bytes a star, removed at the end), then each zone is sorted alone in memory, about\n"
    "100 bytes a star: 1 GB for a zone of 10 million stars. Outputs are written under temporary\n"
    "names and renamed when all 90 zones are complete.\n";

// One column of the input, by name; index -1 when absent.
struct Col {
  const char* name;
  int idx = -1;
};

// Scratch run of one zone: an unlinked file of packed records.
struct Spill {
  std::FILE* f = nullptr;
  // Number of records in f; write sizes its vector from it and reads exactly that many.
  int64_t count = 0;
};

// mkstemp overwrites the X characters in place, so it needs a writable, null-terminated copy of
// the name. The name is unlinked as soon as the file is open: the space is then freed when the
// stream is closed, even if the program is killed.
std::FILE* scratch_file(const std::string& tmpdir) {
  std::string tmpl = dir_prefix(tmpdir) + "gaia2zones-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) throw ToolError(tmpl + ": cannot create a scratch file: " + std::strerror(errno));
  ::unlink(buf.data());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) throw ToolError(std::string(buf.data()) + ": cannot open scratch file");
  return f;
}

class Converter {
 public:
  explicit Converter(std::string tmpdir) : tmpdir_(std::move(tmpdir)) {}
  // Closes the runs that an exception has left open; those that write has finished are null and
  // passed over.
  ~Converter() {
    for (Spill& s : spill_)
      if (s.f) std::fclose(s.f);
  }

  // Reads one CSV file into the scratch runs; bad rows are reported and counted.
  void read(const std::string& path) {
    CsvTable t(path);
    Col ra{"ra"}, dec{"dec"}, epoch{"ref_epoch"}, plx{"parallax"}, pmra{"pmra"}, pmdec{"pmdec"},
        sra{"ra_error"}, sdec{"dec_error"}, splx{"parallax_error"}, spmra{"pmra_error"},
        spmdec{"pmdec_error"}, g{"phot_g_mean_mag"}, bp{"phot_bp_mean_mag"}, rp{"phot_rp_mean_mag"},
        sg{"phot_g_mean_mag_error"}, sbp{"phot_bp_mean_mag_error"}, srp{"phot_rp_mean_mag_error"},
        fg{"phot_g_mean_flux"}, fbp{"phot_bp_mean_flux"}, frp{"phot_rp_mean_flux"},
        efg{"phot_g_mean_flux_error"}, efbp{"phot_bp_mean_flux_error"}, efrp{"phot_rp_mean_flux_error"},
        sid{"source_id"}, ruwe{"ruwe"}, aps{"astrometric_params_solved"}, dup{"duplicated_source"},
        ipd{"ipd_frac_multi_peak"}, nss{"non_single_star"}, pvf{"phot_variable_flag"};
    // Each column declared above has to be listed here as well: one left out would keep index -1
    // and be read as absent. The lookup is made anew for each file, so inputs may differ in the
    // order and choice of columns.
    Col* all[] = {&ra, &dec, &epoch, &plx, &pmra, &pmdec, &sra, &sdec, &splx, &spmra, &spmdec, &g,
                  &bp, &rp, &sg, &sbp, &srp, &fg, &fbp, &frp, &efg, &efbp, &efrp,
                  &sid, &ruwe, &aps, &dup, &ipd, &nss, &pvf};
    for (Col* c : all) c->idx = t.column(c->name);
    for (Col* c : {&ra, &dec, &g})
      if (c->idx < 0) throw ToolError(path + ": the header has no column \"" + c->name + "\"");

    std::vector<std::string> f;
    while (t.next(f)) {
      std::string why;
      auto bad = [&](const std::string& reason) {
        messages_.push_back(path + ":" + std::to_string(t.line()) + ": " + reason + "; row skipped");
        ++bad_;
      };
      // Comes before any field is read: the column indices count within the header, so a shorter
      // row could be indexed past its end.
      if (f.size() != t.columns()) {
        bad(std::to_string(f.size()) + " fields, the header names " + std::to_string(t.columns()));
        continue;
      }
      // value: required -> missing is bad; otherwise missing gives dflt. Non-numbers are bad.
      bool ok = true;
      // After the first failure val returns 0 without looking further, so why keeps the first
      // reason and the row can be read straight through, with ok tested once at the end. An absent
      // column gives dflt even when required is set; ra, dec and the G magnitude are known to be
      // present from the header check.
      auto val = [&](const Col& c, bool required, double dflt) -> double {
        if (!ok) return 0.0;
        if (c.idx < 0) return dflt;
        const std::string& s = f[static_cast<size_t>(c.idx)];
        if (missing_field(s)) {
          if (required) {
            why = std::string("missing ") + c.name;
            ok = false;
          }
          return dflt;
        }
        double v;
        if (!parse_number(s, v)) {
          why = std::string(c.name) + " \"" + s + "\" is not a number";
          ok = false;
          return 0.0;
        }
        return v;
      };
      const double nan = std::nan("");
      // A source without a G magnitude is no bad row: Gaia has such sources.
      if (missing_field(f[static_cast<size_t>(g.idx)])) {
        // Tested before the other fields, so a row that lacks G and also has a bad declination
        // counts here and not as bad.
        ++no_g_;
        continue;
      }
      double vra = val(ra, true, 0), vdec = val(dec, true, 0);
      // An empty field in a ref_epoch column that exists makes the row bad; the default serves
      // only files without the column.
      double vep = val(epoch, epoch.idx >= 0, 2016.0);
      double vplx = val(plx, false, 0), vpmra = val(pmra, false, 0), vpmdec = val(pmdec, false, 0);
      double vsra = val(sra, false, 0), vsdec = val(sdec, false, 0), vsplx = val(splx, false, 0);
      double vspmra = val(spmra, false, 0), vspmdec = val(spmdec, false, 0);
      double vg = val(g, true, 0), vbp = val(bp, false, nan), vrp = val(rp, false, nan);
      double msig[3];
      const Col* magerr[3] = {&sg, &sbp, &srp};
      const Col* flux[3] = {&fg, &fbp, &frp};
      const Col* fluxerr[3] = {&efg, &efbp, &efrp};
      for (int k = 0; k < 3; ++k) {
        // The choice depends on the column, not on the field: where the error column exists, an
        // empty field gives 0 and the fluxes are not consulted.
        if (magerr[k]->idx >= 0) {
          msig[k] = val(*magerr[k], false, 0);
        } else {
          double fl = val(*flux[k], false, 0), ef = val(*fluxerr[k], false, 0);
          // 1.0857 is 2.5 / ln 10, which turns a relative flux error into magnitudes: a flux of
          // 1000 with an error of 10 gives 0.010857. Absent or empty fluxes were read as 0, and
          // the test then gives 0 and avoids the division.
          msig[k] = (fl > 0.0 && ef > 0.0) ? 1.0857 * ef / fl : 0.0;
        }
      }
      GaiaSidecar ids;
      if (ok) ok = sidecar_fields(f, sid, ruwe, aps, dup, ipd, nss, pvf, ids, why);
      if (!ok) {
        bad(why);
        continue;
      }
      // The negated form also refuses a NaN, which would otherwise reach the zone computation.
      if (!(vdec >= -90.0 && vdec <= 90.0)) {
        bad("declination " + f[static_cast<size_t>(dec.idx)] + " outside -90..90");
        continue;
      }
      // 0 is allowed and 360 is not, so that each direction has one value.
      if (!(vra >= 0.0 && vra < 360.0)) {
        bad("right ascension " + f[static_cast<size_t>(ra.idx)] + " outside 0..360");
        continue;
      }
      GaiaRecord r;
      r.ra = vra;
      r.dec = vdec;
      r.epoch = static_cast<float>(vep);
      r.plx = static_cast<float>(vplx);
      r.rapm = static_cast<float>(vpmra);
      r.decpm = static_cast<float>(vpmdec);
      r.sigra = static_cast<float>(vsra);
      r.sigdec = static_cast<float>(vsdec);
      r.sigplx = static_cast<float>(vsplx);
      r.sigrapm = static_cast<float>(vspmra);
      r.sigdecpm = static_cast<float>(vspmdec);
      r.gmag = static_cast<float>(vg);
      r.siggmag = static_cast<float>(msig[0]);
      r.bpmag = static_cast<float>(vbp);
      r.sigbpmag = static_cast<float>(msig[1]);
      r.rpmag = static_cast<float>(vrp);
      r.sigrpmag = static_cast<float>(msig[2]);
      add(r, ids);
    }
    if (epoch.idx < 0) no_epoch_files_.push_back(path);
  }

  // Writes all 90 zone pairs under dir to temporary names, then renames them all.
  void write(const std::string& dir) {
    std::vector<PendingFile> pending;
    // nz runs in steps of 20, so nz / 20 is the index in spill_: 0 for the first zone and 1780 /
    // 20 = 89 for the last.
    for (int32_t nz = 0; nz <= 1780; nz += 20) {
      // Declared inside the loop so that one zone's stars are freed before the next are loaded.
      std::vector<ZoneStar> stars;
      Spill& s = spill_[static_cast<size_t>(nz / 20)];
      if (s.f) {
        // A stream that was written must be flushed or repositioned before it is read. The flush
        // also brings out a write error that fwrite had left in the buffer, such as a full disk.
        if (std::fflush(s.f) != 0 || std::fseek(s.f, 0, SEEK_SET) != 0)
          throw ToolError("scratch file of zone " + std::to_string(nz) + ": " + std::strerror(errno));
        stars.resize(static_cast<size_t>(s.count));
        unsigned char buf[kSpillLength];
        for (auto& z : stars) {
          if (std::fread(buf, 1, sizeof buf, s.f) != sizeof buf)
            throw ToolError("scratch file of zone " + std::to_string(nz) + ": read error");
          z.rec = GaiaRecord::unpack(buf);
          z.ids = GaiaSidecar::unpack(buf + GaiaRecord::length);
        }
        // The file has no name any more, so closing it frees its disk space; the null keeps the
        // destructor from closing it twice.
        std::fclose(s.f);
        s.f = nullptr;
      }
      if (!stars.empty()) ++nonempty_;
      write_zone_files(dir, nz, stars, pending);
    }
    // Reached only when all the zones have been written, so an error in the last of them leaves
    // the old set untouched.
    for (PendingFile& p : pending) p.commit();
  }

  int64_t stars() const { return stars_; }
  int64_t bad() const { return bad_; }
  int64_t without_g() const { return no_g_; }
  const std::vector<std::string>& messages() const { return messages_; }
  int nonempty() const { return nonempty_; }
  const std::vector<std::string>& no_epoch_files() const { return no_epoch_files_; }

 private:
  static constexpr size_t kSpillLength = GaiaRecord::length + GaiaSidecar::length;

  // The sidecar's fields of a row; false with the reason for a value that cannot be read or lies
  // outside its range.
  static bool sidecar_fields(const std::vector<std::string>& f, const Col& sid, const Col& ruwe, const Col& aps,
                             const Col& dup, const Col& ipd, const Col& nss, const Col& pvf, GaiaSidecar& ids,
                             std::string& why) {
    // An absent column and an empty field both come back as an empty string, which the checks
    // below take as unknown.
    auto field = [&](const Col& c) -> std::string {
      if (c.idx < 0) return "";
      const std::string& v = f[static_cast<size_t>(c.idx)];
      return missing_field(v) ? "" : v;
    };
    // Leaves out as it was when there is no value, so callers set n to -1 first and that becomes
    // the stored mark for unknown.
    auto integer = [&](const Col& c, long lo, long hi, long& out) {
      std::string v = field(c);
      if (v.empty()) return true;
      if (!parse_integer(v, out) || out < lo || out > hi) {
        why = std::string(c.name) + " \"" + v + "\" is not an integer from " + std::to_string(lo) + " to " +
              std::to_string(hi);
        return false;
      }
      return true;
    };
    if (std::string v = field(sid); !v.empty()) {
      char* end = nullptr;
      // strtoll sets errno on overflow but never clears it, so an older error would otherwise
      // count as this one's.
      errno = 0;
      // Read as an integer and not through parse_number, whose double is exact only to 2^53, about
      // 9.0e15, while Gaia identifiers can be longer. Blanks after the digits are accepted; text
      // without digits leaves end at its start and is refused.
      long long id = std::strtoll(v.c_str(), &end, 10);
      while (end && *end == ' ') ++end;
      if (errno != 0 || !end || *end != '\0' || id <= 0) {
        why = "source_id \"" + v + "\" is not a positive integer";
        return false;
      }
      ids.source_id = id;
    }
    if (std::string v = field(ruwe); !v.empty()) {
      double x;
      if (!parse_number(v, x) || x < 0.0) {
        why = "ruwe \"" + v + "\" is not a non-negative number";
        return false;
      }
      ids.ruwe = static_cast<float>(x);
    }
    long n = -1;
    // DR2 files write integers as decimals ("31.0")
    if (std::string v = field(aps); !v.empty()) {
      // Going through a double lets 31.0 pass as 31, while 31.5 fails the floor test.
      double x;
      if (!parse_number(v, x) || x != std::floor(x) || x < 0.0 || x > 127.0) {
        why = "astrometric_params_solved \"" + v + "\" is not an integer from 0 to 127";
        return false;
      }
      ids.astrometric_params_solved = static_cast<int16_t>(x);
    }
    if (std::string v = field(dup); !v.empty()) {
      if (v == "True" || v == "true" || v == "1") ids.duplicated_source = 1;
      else if (v == "False" || v == "false" || v == "0") ids.duplicated_source = 0;
      else {
        why = "duplicated_source \"" + v + "\" is not true or false";
        return false;
      }
    }
    n = -1;
    if (!integer(ipd, 0, 100, n)) return false;
    ids.ipd_frac_multi_peak = static_cast<int8_t>(n);
    n = -1;
    // 127 is the largest value an int8_t holds.
    if (!integer(nss, 0, 127, n)) return false;
    ids.non_single_star = static_cast<int8_t>(n);
    if (std::string v = field(pvf); !v.empty()) {
      ids.phot_variable_flag = variable_flag_code(v);
      if (ids.phot_variable_flag < 0) {
        why = "phot_variable_flag \"" + v + "\" is not NOT_AVAILABLE, CONSTANT or VARIABLE";
        return false;
      }
    }
    return true;
  }

  // Runs are opened on first use, so a zone without stars costs no file; up to 90 can be open at
  // once.
  void add(const GaiaRecord& r, const GaiaSidecar& ids) {
    int32_t nz = gaia_zone(r.dec);
    Spill& s = spill_[static_cast<size_t>(nz / 20)];
    if (!s.f) s.f = scratch_file(tmpdir_);
    unsigned char buf[kSpillLength];
    r.pack(buf);
    ids.pack(buf + GaiaRecord::length);
    if (std::fwrite(buf, 1, sizeof buf, s.f) != sizeof buf)
      throw ToolError("scratch file of zone " + std::to_string(nz) + ": write error: " + std::strerror(errno));
    // Raised only after a full record was written, so that count matches what write will read
    // back.
    ++s.count;
    ++stars_;
  }

  std::string tmpdir_;
  Spill spill_[90];
  // Rows without G are counted apart from bad ones because only bad_ affects the exit status.
  int64_t stars_ = 0, bad_ = 0, no_g_ = 0;
  std::vector<std::string> messages_;
  int nonempty_ = 0;
  std::vector<std::string> no_epoch_files_;
};

}  // namespace

int main(int argc, char** argv) {
  ToolCli cli("gaia2zones", "Writes the 90 Gaia zone file pairs from Gaia archive CSV files.", kHelp);
  std::string out, tmpdir;
  // A TMPDIR that is set but empty falls through to /tmp, and --tmpdir, parsed later, replaces
  // either.
  if (const char* t = std::getenv("TMPDIR")) tmpdir = t;
  if (tmpdir.empty()) tmpdir = "/tmp";
  std::vector<std::string> inputs;
  bool allow_bad = false;
  cli.out(out, "folder of the zone files, with or without a final '/' (default: the working folder)");
  cli.app().add_option("--tmpdir", tmpdir, "folder of the scratch files (default $TMPDIR or /tmp)");
  cli.app().add_flag("--allow-bad", allow_bad, "exit status 0 even when bad rows were skipped");
  cli.app().add_option("FILE", inputs, "Gaia archive CSV files")->required();
  return cli.run(argc, argv, [&] {
    // The output folder is made (or found unwritable) before any input is read.
    if (!out.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(out, ec);
      if (ec) throw ToolError(out + ": cannot create the folder: " + ec.message());
      if (!std::filesystem::is_directory(out)) throw ToolError(out + ": is not a folder");
    }
    // Creating and renaming files in a folder needs both write and search permission on it.
    if (::access(out.empty() ? "." : out.c_str(), W_OK | X_OK) != 0)
      throw ToolError((out.empty() ? std::string("the working folder") : out) + ": cannot write in it: " + std::strerror(errno));
    Converter c(tmpdir);
    for (const std::string& in : inputs) c.read(in);
    c.write(dir_prefix(out));
    for (const std::string& p : c.no_epoch_files())
      std::fprintf(stderr, "gaia2zones: %s has no ref_epoch column: epoch 2016.0 written\n", p.c_str());
    std::fprintf(stderr, "gaia2zones: %s written to 90 zone pairs (%d not empty) with their sidecars",
                 count_of(c.stars(), "star", "stars").c_str(), c.nonempty());
    if (c.without_g() > 0)
      std::fprintf(stderr, "; %s without a G magnitude skipped", count_of(c.without_g(), "row", "rows").c_str());
    if (c.bad() > 0) std::fprintf(stderr, "; %s skipped", count_of(c.bad(), "bad row", "bad rows").c_str());
    std::fputc('\n', stderr);
    for (const std::string& m : c.messages()) std::fprintf(stderr, "%s\n", m.c_str());
    // By now the zone files are in place: 2 tells of skipped rows, not of a missing result.
    return c.bad() > 0 && !allow_bad ? 2 : 0;
  });
}
