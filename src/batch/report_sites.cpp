/*
 * Joins the sites of a CSV file with the numbers already stored for them and hands the report one
 * ReportSites. The CSV is read first, then the two tables are looked for, then each site is
 * matched by name and place; rows are fetched only after every site has passed. The ids gathered
 * by that check stand in the order of out.sites, so one index serves both. A site that fails the
 * check ends the call with a BatchError.
 */
#include "batch/report_sites.h"

#include <cmath>

#include "batch/error.h"
#include "sites/rows.h"

namespace {

// Owns one prepared statement, which must be finalized once: hence no copying. If preparing fails
// the constructor throws and the destructor does not run.
struct Query {
  sqlite3_stmt* s = nullptr;
  Query(sqlite3* db, const std::string& sql, const std::string& path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw BatchError(path + ": " + sqlite3_errmsg(db));
  }
  ~Query() { sqlite3_finalize(s); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  std::optional<std::string> text(int k) const {
    if (sqlite3_column_type(s, k) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, k)));
  }
};

}  // namespace

ReportSites read_report_sites(sqlite3* db, const std::string& db_path, const std::string& file, const std::string& dir) {
  ReportSites out;
  try {
    out.sites = read_sites_csv(file);
  } catch (const SiteError& e) {
    throw BatchError(e.what());
  }
  const std::string run = "run tavolmink_batch sites --dir " + dir + " --sites " + file + " first";
  {
    Query t(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('sites', 'site_events')", db_path);
    if (sqlite3_step(t.s) != SQLITE_ROW || sqlite3_column_int(t.s, 0) != 2)
      throw BatchError(db_path + ": holds no sites' numbers (" + run + ")");
  }
  std::vector<long long> ids;
  {
    Query q(db, "SELECT id, lat_deg, lon_deg, alt_m FROM sites WHERE name = ?1", db_path);
    for (const Site& s : out.sites) {
      sqlite3_bind_text(q.s, 1, s.name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(q.s) != SQLITE_ROW)
        throw BatchError(file + ": site \"" + s.name + "\" is not in " + db_path + " (" + run + ")");
      double lat = sqlite3_column_double(q.s, 1), lon = sqlite3_column_double(q.s, 2), alt = sqlite3_column_double(q.s, 3);
      // The longitude difference is taken modulo 360, so 350 in the file and -10 in the database
      // agree: 360 leaves a remainder of 0.
      if (std::fabs(lat - s.lat_deg) > 1e-9 || std::fabs(std::remainder(lon - s.lon_deg, 360.0)) > 1e-9 ||
          std::fabs(alt - s.alt_m) > 1e-6)
        throw BatchError(file + ": site \"" + s.name + "\" stands elsewhere in " + db_path + " (" + run + ")");
      ids.push_back(sqlite3_column_int64(q.s, 0));
      // SQLite refuses a new binding on a statement that is still stepping, so it is reset before
      // the next name.
      sqlite3_reset(q.s);
    }
  }
  std::vector<std::string> names;
  std::string cols;
  for (const SiteColumn& c : site_columns())
    if (c.stored) names.push_back(c.name), cols += std::string(", se.") + c.name;
  Query q(db,
          "SELECT a.key, e.seq" + cols +
              " FROM site_events se JOIN events e ON e.id = se.event_id JOIN asteroids a ON a.id = e.asteroid_id"
              " WHERE se.site_id = ?1 ORDER BY se.jd_tt_site, a.key, e.seq",
          db_path);
  for (size_t k = 0; k < ids.size(); ++k) {
    sqlite3_bind_int64(q.s, 1, ids[k]);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      ReportSiteRow r;
      r.site = k;
      r.asteroid_key = q.text(0).value_or("");
      r.seq = sqlite3_column_int64(q.s, 1);
      // Columns 0 and 1 are the key and the number, so names[0] is column 2.
      for (size_t c = 0; c < names.size(); ++c) r.values[names[c]] = q.text(static_cast<int>(c) + 2);
      out.rows.push_back(std::move(r));
    }
    sqlite3_reset(q.s);
  }
  return out;
}
