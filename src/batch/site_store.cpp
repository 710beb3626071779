/*
 * Keeps the sites and their event rows in SQLite. save_site_rows creates the tables, then in one
 * transaction stores each site, learns its id, deletes its old rows and inserts the new ones. The
 * CREATE statement and the INSERT both take their columns from the stored entries of
 * site_columns(), so no second list is kept here. An exception after BEGIN rolls the data back and
 * is passed on to the caller.
 */
#include "batch/site_store.h"

#include <map>

#include "batch/error.h"

namespace {

void exec(sqlite3* db, const std::string& path, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw BatchError(path + ": " + msg);
  }
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const std::string& sql, const std::string& path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw BatchError(path + ": " + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(s); }
  // Runs the statement once with the values bound beforehand, then resets it and drops them, so
  // that the next round starts with every parameter NULL.
  void run(const std::string& path) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw BatchError(path + ": " + sqlite3_errmsg(sqlite3_db_handle(s)));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

}  // namespace

std::string site_tables_sql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS sites (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  name TEXT NOT NULL UNIQUE,\n"
      "  lat_deg REAL NOT NULL, lon_deg REAL NOT NULL, alt_m REAL NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS site_events (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,\n"
      "  event_id INTEGER NOT NULL REFERENCES events(id) ON DELETE CASCADE,\n";
  // The column named inside is declared INTEGER, so SQLite stores a bound 1.0 there as the integer
  // 1.
  for (const SiteColumn& c : site_columns())
    if (c.stored) sql += std::string("  ") + c.name + (c.text ? " TEXT" : std::string(c.name) == "inside" ? " INTEGER" : " REAL") + ",\n";
  sql +=
      "  UNIQUE (site_id, event_id));\n"
      "CREATE INDEX IF NOT EXISTS site_events_site ON site_events(site_id, jd_tt_site);\n"
      "CREATE INDEX IF NOT EXISTS site_events_event ON site_events(event_id);\n";
  return sql;
}

void save_site_rows(sqlite3* db, const std::string& path, const std::vector<Site>& sites, const std::vector<SiteRow>& rows) {
  exec(db, path, site_tables_sql());
  // Takes the write lock at once, before any row is touched, so another writer is met here and not
  // halfway. It stands outside the try: without a transaction begun there is nothing to roll back.
  exec(db, path, "BEGIN IMMEDIATE");
  try {
    // Updating on a name conflict keeps the row's id; the id is then looked up by name, which
    // works for new and old sites alike.
    Statement up(db,
                 "INSERT INTO sites (name, lat_deg, lon_deg, alt_m) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(name) DO UPDATE SET lat_deg = excluded.lat_deg, lon_deg = excluded.lon_deg, alt_m = excluded.alt_m",
                 path);
    Statement id(db, "SELECT id FROM sites WHERE name = ?1", path);
    Statement del(db, "DELETE FROM site_events WHERE site_id = ?1", path);
    std::map<std::string, long long> ids;
    for (const Site& s : sites) {
      sqlite3_bind_text(up.s, 1, s.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(up.s, 2, s.lat_deg);
      sqlite3_bind_double(up.s, 3, s.lon_deg);
      sqlite3_bind_double(up.s, 4, s.alt_m);
      up.run(path);
      sqlite3_bind_text(id.s, 1, s.name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(id.s) != SQLITE_ROW) throw BatchError(path + ": site " + s.name + " not stored");
      ids[s.name] = sqlite3_column_int64(id.s, 0);
      sqlite3_reset(id.s);
      sqlite3_bind_int64(del.s, 1, ids[s.name]);
      del.run(path);
    }
    std::string cols = "site_id, event_id", marks = "?1, ?2";
    // Parameters 1 and 2 are the ids, so the first stored column gets ?3; k below counts the same
    // way.
    int n = 2;
    std::vector<const SiteColumn*> stored;
    for (const SiteColumn& c : site_columns())
      if (c.stored) {
        stored.push_back(&c);
        cols += std::string(", ") + c.name;
        marks += ", ?" + std::to_string(++n);
      }
    Statement ins(db, "INSERT INTO site_events (" + cols + ") VALUES (" + marks + ")", path);
    for (const SiteRow& r : rows) {
      auto it = ids.find(r.site);
      if (it == ids.end()) throw BatchError(path + ": a row names site " + r.site + ", which is not among the sites");
      sqlite3_bind_int64(ins.s, 1, it->second);
      sqlite3_bind_int64(ins.s, 2, r.event_id);
      int k = 2;
      for (const SiteColumn* c : stored) {
        ++k;
        std::optional<std::string> v = c->value(r);
        if (!v) sqlite3_bind_null(ins.s, k);
        else if (c->text) sqlite3_bind_text(ins.s, k, v->c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_double(ins.s, k, std::stod(*v));
      }
      ins.run(path);
    }
    exec(db, path, "COMMIT");
  } catch (...) {
    // The statements above went out of scope during unwinding, so none of them is open when the
    // rollback runs; its own result is ignored to keep the first error.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}
