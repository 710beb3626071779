/*
 * Keeps a batch's parameters, asteroids and events in one SQLite database and brings finished
 * asteroid folders into it. Opening the store checks the application id and layout version, then
 * creates or upgrades the tables before other work is done. load_batch compares each asteroid's
 * result stamp with the one in its row, reads the event files of those that differ and hands them
 * over in groups, one transaction a group. The stamp is written in the same transaction as the
 * events, so an interrupted load leaves the old stamp and the asteroid is taken up again next
 * time. SQLite failures met in running SQL surface as BatchError naming the database.
 */
#include "batch/store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "batch/error.h"
#include "batch/site_store.h"
#include "shared/textfmt.h"

namespace {

// The first layout, as databases made before the layout carried a version stamp hold it exactly.
const char* kSchemaV1 = R"SQL(
CREATE TABLE IF NOT EXISTS batch (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  elements TEXT NOT NULL, format TEXT NOT NULL,
  start TEXT NOT NULL, jd_start REAL NOT NULL, days REAL NOT NULL, step REAL NOT NULL, points INTEGER NOT NULL,
  limmag REAL NOT NULL, minsep TEXT NOT NULL,
  selection TEXT NOT NULL, names TEXT NOT NULL, limit_count INTEGER NOT NULL, hmax TEXT NOT NULL,
  kestu_data TEXT NOT NULL, gaia_cat TEXT NOT NULL,
  de_file TEXT NOT NULL, hip2_file TEXT NOT NULL, leapsec_file TEXT NOT NULL, polynomials_file TEXT NOT NULL,
  updated_utc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS asteroids (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  number INTEGER,
  name TEXT NOT NULL,
  designation TEXT,
  line INTEGER NOT NULL,
  epoch_jd REAL,
  h REAL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'done', 'failed')),
  exit_status INTEGER,
  message TEXT,
  events INTEGER,
  seconds REAL,
  finished TEXT);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  asteroid_id INTEGER NOT NULL REFERENCES asteroids(id),
  seq INTEGER NOT NULL,
  star TEXT NOT NULL,
  catalog TEXT NOT NULL,
  jd_tt REAL NOT NULL,
  utc TEXT NOT NULL,
  sep_arcsec REAL NOT NULL,
  pa_report_deg REAL NOT NULL,
  side TEXT NOT NULL,
  mag REAL NOT NULL,
  band TEXT NOT NULL,
  elong_deg REAL NOT NULL,
  ra_deg REAL NOT NULL,
  dec_deg REAL NOT NULL,
  source_id INTEGER,
  jd_tt_precise REAL,
  utc_precise TEXT,
  sep_mas REAL,
  pa_deg REAL,
  UNIQUE (asteroid_id, seq));
CREATE INDEX IF NOT EXISTS events_time ON events(jd_tt);
CREATE INDEX IF NOT EXISTS events_asteroid ON events(asteroid_id, jd_tt);
CREATE INDEX IF NOT EXISTS events_star ON events(catalog, star);
CREATE INDEX IF NOT EXISTS asteroids_number ON asteroids(number);
)SQL";

// One prepared statement, finalized with the object. Parameters are numbered from 1, result
// columns from 0. The connection must outlive it, since step() takes its error text from there.
class Stmt {
 public:
  // When the prepare fails the destructor does not run, but SQLite has then left s_ null and there
  // is nothing to finalize.
  Stmt(sqlite3* db, const std::string& sql, const std::string& path) : path_(path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK)
      throw BatchError(path + ": " + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s_); }
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so temporaries such as std::string(1,
  // e.side) or now_utc() may be bound.
  Stmt& bind(int k, const std::string& v) { sqlite3_bind_text(s_, k, v.c_str(), -1, SQLITE_TRANSIENT); return *this; }
  // NaN is stored as NULL; in a column declared NOT NULL the step then fails with a constraint
  // error.
  Stmt& bind(int k, double v) {
    if (std::isnan(v)) sqlite3_bind_null(s_, k);
    else sqlite3_bind_double(s_, k, v);
    return *this;
  }
  // An int or long argument would be ambiguous between this overload and the double one, hence the
  // casts to long long at the callers.
  Stmt& bind(int k, long long v) { sqlite3_bind_int64(s_, k, v); return *this; }
  Stmt& null(int k) { sqlite3_bind_null(s_, k); return *this; }
  // True while there is a row to read, false once the statement has finished. Any other code
  // throws, including a lock still busy after the connection's timeout.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw BatchError(path_ + ": " + sqlite3_errmsg(sqlite3_db_handle(s_)));
  }
  // sqlite3_reset alone keeps the bound values. Clearing them lets load_one bind just the optional
  // values an event has: the others go in as NULL, not as the previous event's.
  void reset() { sqlite3_reset(s_); sqlite3_clear_bindings(s_); }
  sqlite3_stmt* get() { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  std::string path_;
};

std::string now_utc() {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char b[32];
  strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// The stamp of a batch database: SQLite's application id ("TVMK") and the layout's version.
constexpr long kApplicationId = 0x54564D4B;
// Must be one more than the number of steps in upgrades(): check_layout runs steps[v - 1] for v
// from the found version up to kVersion - 1.
constexpr long kVersion = 3;

// Version 2: the further precise values of each event, at the end of the events table.
std::string to_version2() {
  // load_one and each_event name their columns from this same list. A database already stamped 2
  // or later does not pass here again, so a column added to the list later needs an upgrade step
  // of its own.
  std::string sql;
  for (const PreciseExtraColumn& c : precise_extra_columns())
    sql += std::string("ALTER TABLE events ADD COLUMN ") + c.name + (c.text ? " TEXT;\n" : " REAL;\n");
  return sql;
}

// The steps from each version to the next: step k makes version k + 2 from version k + 1. A new
// layout adds a step here (tables and columns added, never changed) and raises kVersion.
// Version 3: the site tables (batch/site_store.h).
std::vector<std::string> upgrades() { return {to_version2(), site_tables_sql()}; }

// The tables and indexes of a database, one line each (type, name, table, SQL), in name order.
std::vector<std::string> schema_of(sqlite3* db) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  // Indexes SQLite makes itself for UNIQUE have a NULL sql; ifnull turns it into an empty text, as
  // a null pointer could not be appended to the string.
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY name, type", -1, &s,
                         nullptr) != SQLITE_OK)
    return out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string r;
    for (int k = 0; k < 4; ++k) r += std::string(k ? "\t" : "") + reinterpret_cast<const char*>(sqlite3_column_text(s, k));
    out.push_back(r);
  }
  sqlite3_finalize(s);
  return out;
}

// The tables and indexes the first layout makes, from an empty database in memory.
std::vector<std::string> schema_v1() {
  // sqlite_master keeps the text of the CREATE statements, so even a change of spacing or comments
  // within a table of kSchemaV1 would make check_layout refuse unstamped databases made before.
  sqlite3* m = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open(":memory:", &m) == SQLITE_OK && sqlite3_exec(m, kSchemaV1, nullptr, nullptr, nullptr) == SQLITE_OK)
    out = schema_of(m);
  sqlite3_close(m);
  return out;
}

}  // namespace

long EventStore::pragma(const char* name) {
  Stmt s(db_, std::string("PRAGMA ") + name, path_);
  return s.step() ? static_cast<long>(sqlite3_column_int64(s.get(), 0)) : 0;
}

// Accepts a current database without a write lock; otherwise creates or upgrades it in one
// transaction, so a failed step leaves the file as it was.
void EventStore::check_layout() {
  if (pragma("application_id") == kApplicationId && pragma("user_version") == kVersion) return;  // nothing to write
  transaction([&] {
    // Read again under the write lock: another process may have created or upgraded the database
    // since the check above.
    long app = pragma("application_id"), version = pragma("user_version");
    std::vector<std::string> schema = schema_of(db_);
    if (app == 0 && version == 0) {
      // empty: made here; the first layout without a stamp: upgraded; anything else is not ours
      if (schema.empty()) exec(kSchemaV1);
      else if (schema != schema_v1())
        throw BatchError(path_ + ": not a tavolmink_batch event database (it has no version stamp and its tables are not "
                         "the batch's): leave it and give the batch another folder");
      // The first layout is now in place, so a new database goes through the same steps as an old
      // one.
      version = 1;
    } else if (app != kApplicationId) {
      throw BatchError(path_ + ": not a tavolmink_batch event database (SQLite application id " + std::to_string(app) + ")");
    } else if (version < 1 || version > kVersion) {
      throw BatchError(path_ + ": event database of layout version " + std::to_string(version) + "; this tavolmink_batch reads " +
                       "versions 1 to " + std::to_string(kVersion) + (version > kVersion ? " (made by a newer one)" : ""));
    }
    std::vector<std::string> steps = upgrades();
    // A database of version 1 runs steps[0] and steps[1]; one of version 2 runs steps[1] alone;
    // one of version 3 runs none.
    for (long v = version; v < kVersion; ++v) exec(steps[static_cast<size_t>(v - 1)]);
    if (version != kVersion || app != kApplicationId) {
      // Both stamps live in the database header and are committed or rolled back with the tables,
      // so the stamp cannot run ahead of the layout.
      exec("PRAGMA application_id = " + std::to_string(kApplicationId));
      exec("PRAGMA user_version = " + std::to_string(kVersion));
    }
  });
}

EventStore::EventStore(const std::string& path) : path_(path) {
  // SQLite usually gives a handle even when opening fails. Its message has to be read before the
  // close, and the handle closed all the same; closing a null one does nothing.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw BatchError(path + ": cannot open the database: " + msg);
  }
  // Milliseconds: a statement that meets another process's lock waits up to 30 s before it fails.
  sqlite3_busy_timeout(db_, 30000);
  // SQLite has foreign keys off unless each connection asks, and ignores the request inside a
  // transaction. Without it, deleting events would not take their site_events rows along.
  exec("PRAGMA foreign_keys = ON");
  // Pages of 64 KiB for a database made here (one made before keeps its own) and a cache of 16 MiB:
  // a load writes thousands of rows a transaction, whose index entries fall all over the indexes,
  // and every page written is a system call of its own.
  exec("PRAGMA page_size = 65536");
  // A negative size is in KiB, not pages, so the cache is the same for databases of either page
  // size.
  exec("PRAGMA cache_size = -16384");
  try {
    // Comes after the page size is set, which takes effect only while the database is still empty.
    check_layout();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the connection is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

EventStore::~EventStore() { sqlite3_close(db_); }

// Runs one or more statements separated by semicolons. Outside transaction() each one commits by
// itself, so a failure in the middle keeps those before it.
void EventStore::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw BatchError(path_ + ": " + msg);
  }
}

// The table holds one row, id 1, replaced on each call. The VALUES go by position: the 20
// parameters must follow the order of the columns after id in kSchemaV1, and a column added to the
// table must be added here too.
void EventStore::save_batch(const BatchParams& p, const std::string& de_file) {
  Stmt s(db_,
         "INSERT OR REPLACE INTO batch VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
         "?18, ?19, ?20)",
         path_);
  s.bind(1, p.elements).bind(2, p.format).bind(3, p.start).bind(4, p.jd_start).bind(5, p.days).bind(6, p.step);
  s.bind(7, static_cast<long long>(p.points())).bind(8, p.limmag).bind(9, p.minsep).bind(10, p.select).bind(11, p.names);
  s.bind(12, static_cast<long long>(p.limit)).bind(13, p.hmax).bind(14, p.kestu_data).bind(15, p.gaia_cat);
  s.bind(16, de_file).bind(17, p.data_path("catalogs/hip2.cat")).bind(18, p.data_path("vondata/leapsec.dat"));
  s.bind(19, p.data_path("vondata/polynomials.dat")).bind(20, now_utc());
  s.step();
}

// Runs body between BEGIN and COMMIT and undoes its changes on any exception. It cannot be nested,
// as SQLite refuses a BEGIN inside a transaction; code called from body must not open its own.
// IMMEDIATE takes the write lock at the start, so waiting for another writer happens before body
// has read anything.
void EventStore::transaction(const std::function<void()>& body) {
  exec("BEGIN IMMEDIATE");
  try {
    body();
    exec("COMMIT");
  } catch (...) {
    // Called directly, not through exec: SQLite may already have rolled back by itself, and an
    // error here must not replace the one being rethrown.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Adds the asteroids not yet in the table as pending; rows already there keep their status and
// results. A key clash undoes the whole list.
void EventStore::add_asteroids(const std::vector<AsteroidEntry>& list) {
  transaction([&] {
    Stmt s(db_,
           "INSERT OR IGNORE INTO asteroids (key, number, name, designation, line, epoch_jd, h, status) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
           path_);
    for (const AsteroidEntry& e : list) {
      s.bind(1, e.key);
      // A number of 0 or less means unnumbered and is stored as NULL.
      if (e.number > 0) s.bind(2, static_cast<long long>(e.number));
      else s.null(2);
      s.bind(3, e.name);
      if (e.designation.empty()) s.null(4);
      else s.bind(4, e.designation);
      s.bind(5, static_cast<long long>(e.line)).bind(6, e.epoch_jd).bind(7, e.h);
      s.step();
      if (sqlite3_changes(db_) == 0) {
        // already there: from an earlier run of the same list, at the same line; another line
        // under the same key would take this one's folder and results
        Stmt q(db_, "SELECT line FROM asteroids WHERE key = ?1", path_);
        q.bind(1, e.key);
        if (q.step() && sqlite3_column_int64(q.get(), 0) != e.line)
          throw BatchError(path_ + ": asteroid key " + e.key + " of line " + std::to_string(e.line) +
                           " is already the key of line " + std::to_string(sqlite3_column_int64(q.get(), 0)));
      }
      s.reset();
    }
  });
}

// Empty both for a key not in the table and for an asteroid with nothing loaded, whose finished is
// NULL.
std::string EventStore::loaded_stamp(const std::string& key) {
  Stmt s(db_, "SELECT finished FROM asteroids WHERE key = ?1", path_);
  s.bind(1, key);
  if (!s.step()) return "";
  const unsigned char* t = sqlite3_column_text(s.get(), 0);
  return t ? reinterpret_cast<const char*>(t) : "";
}

void EventStore::load(const std::string& key, const AsteroidResult& r, const std::vector<EventRow>& events) {
  transaction([&] { load_one(key, r, events); });
}

// All the items go in or none does. The pointers in each item must stay valid during the call.
void EventStore::load_many(const std::vector<Loaded>& items) {
  transaction([&] {
    for (const Loaded& l : items) load_one(*l.key, *l.result, *l.events);
  });
}

// Replaces an asteroid's events and its outcome. Opens no transaction, so the caller must hold
// one: between the delete and the last insert the rows are incomplete.
void EventStore::load_one(const std::string& key, const AsteroidResult& r, const std::vector<EventRow>& events) {
  {
    Stmt id(db_, "SELECT id FROM asteroids WHERE key = ?1", path_);
    id.bind(1, key);
    if (!id.step()) throw BatchError(path_ + ": asteroid " + key + " is not in the table asteroids");
    long long aid = sqlite3_column_int64(id.get(), 0);
    // The old rows must go first, or the new ones would clash with them on UNIQUE (asteroid_id,
    // seq).
    Stmt del(db_, "DELETE FROM events WHERE asteroid_id = ?1", path_);
    del.bind(1, aid).step();
    Stmt up(db_,
            "UPDATE asteroids SET status = ?2, exit_status = ?3, message = ?4, events = ?5, seconds = ?6, finished = ?7 "
            "WHERE id = ?1",
            path_);
    up.bind(1, aid).bind(2, r.state).bind(3, static_cast<long long>(r.exit_status)).bind(4, r.message);
    // The count is that of the rows given here, not r.events, so it agrees with the events table;
    // it is 0 for a run that is not done.
    up.bind(5, static_cast<long long>(r.state == "done" ? static_cast<long>(events.size()) : 0)).bind(6, r.seconds).bind(7, r.finished);
    up.step();
    const auto& extra = precise_extra_columns();
    std::string names, params;
    for (size_t k = 0; k < extra.size(); ++k) {
      names += std::string(", ") + extra[k].name;
      // The fixed columns take ?1 to ?19, so the first extra column is ?20 and the third ?22; the
      // bind loop below uses the same offset.
      params += ", ?" + std::to_string(20 + k);
    }
    Stmt ins(db_,
             "INSERT INTO events (asteroid_id, seq, star, catalog, jd_tt, utc, sep_arcsec, pa_report_deg, side, mag, band, "
             "elong_deg, ra_deg, dec_deg, source_id, jd_tt_precise, utc_precise, sep_mas, pa_deg" + names + ") "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19" + params + ")",
             path_);
    if (r.state == "done")
      for (const EventRow& e : events) {
        ins.bind(1, aid).bind(2, static_cast<long long>(e.seq)).bind(3, e.star).bind(4, e.catalog).bind(5, e.jd_tt);
        ins.bind(6, e.utc).bind(7, e.sep_arcsec).bind(8, e.pa_report_deg).bind(9, std::string(1, e.side)).bind(10, e.mag);
        ins.bind(11, std::string(1, e.band)).bind(12, e.elong_deg).bind(13, e.ra_deg).bind(14, e.dec_deg);
        if (e.source_id) ins.bind(15, *e.source_id);
        if (e.jd_tt_precise) ins.bind(16, *e.jd_tt_precise);
        if (e.utc_precise) ins.bind(17, *e.utc_precise);
        if (e.sep_mas) ins.bind(18, *e.sep_mas);
        if (e.pa_deg) ins.bind(19, *e.pa_deg);
        // A row may carry fewer extra values than there are columns; those missing or without a
        // value stay NULL.
        for (size_t k = 0; k < extra.size() && k < e.extra.size(); ++k) {
          if (!e.extra[k]) continue;
          int at = static_cast<int>(20 + k);
          // Extra values arrive as text. Those of numeric columns are converted, so that the REAL
          // columns hold numbers.
          if (extra[k].text) ins.bind(at, *e.extra[k]);
          else ins.bind(at, read_number(*e.extra[k]));
        }
        ins.step();
        ins.reset();
      }
  }
}

// Removes an asteroid's events and leaves it pending or failed. With finished NULL, loaded_stamp
// gives an empty text, so load_batch tries the asteroid again while its folder holds a result. An
// unknown key changes nothing and is no error.
void EventStore::set_unfinished(const std::string& key, const std::string& status, int exit_status, const std::string& message) {
  transaction([&] {
    Stmt del(db_, "DELETE FROM events WHERE asteroid_id = (SELECT id FROM asteroids WHERE key = ?1)", path_);
    del.bind(1, key).step();
    Stmt up(db_,
            "UPDATE asteroids SET status = ?2, exit_status = ?3, message = ?4, events = NULL, seconds = NULL, "
            "finished = NULL WHERE key = ?1",
            path_);
    up.bind(1, key).bind(2, status);
    if (status == "pending") up.null(3).null(4);
    else up.bind(3, static_cast<long long>(exit_status)).bind(4, message);
    up.step();
  });
}

// An asteroid's rows lie scattered in these two indexes, by time and by star. events_asteroid
// stays, because load_one's delete finds the old rows by asteroid_id.
void EventStore::drop_scattered_indexes() { exec("DROP INDEX IF EXISTS events_time; DROP INDEX IF EXISTS events_star"); }

void EventStore::make_indexes() {
  // These definitions repeat those of kSchemaV1 and must stay the same as them.
  exec("CREATE INDEX IF NOT EXISTS events_time ON events(jd_tt);\nCREATE INDEX IF NOT EXISTS events_star ON events(catalog, star);");
}

EventStore::Counts EventStore::counts() {
  Counts c;
  // One statement, so the numbers belong to the same state of the database even while another
  // process loads. It yields a row of zeros when the tables are empty.
  Stmt s(db_,
         "SELECT count(*), count(*) FILTER (WHERE status = 'done'), count(*) FILTER (WHERE status = 'failed'), "
         "count(*) FILTER (WHERE status = 'pending'), (SELECT count(*) FROM events) FROM asteroids",
         path_);
  if (s.step()) {
    c.asteroids = sqlite3_column_int64(s.get(), 0);
    c.done = sqlite3_column_int64(s.get(), 1);
    c.failed = sqlite3_column_int64(s.get(), 2);
    c.pending = sqlite3_column_int64(s.get(), 3);
    c.events = sqlite3_column_int64(s.get(), 4);
  }
  return c;
}

// Calls row for each event that passes the filter, in time order, and returns the column names,
// also when no event passes. Both vectors handed to row are reused, so it must copy what it keeps.
std::vector<std::string> EventStore::each_event(const Filter& f, const std::function<void(const std::vector<std::string>&,
                                                                        const std::vector<std::optional<std::string>>&)>& row) {
  std::string sql =
      "SELECT a.number AS asteroid_number, a.name AS asteroid_name, a.key AS asteroid_key, e.seq, e.star, e.catalog, "
      "printf('%.8f', e.jd_tt) AS jd_tt, e.utc, e.sep_arcsec, e.pa_report_deg, e.side, e.mag, "
      "e.band, e.elong_deg, printf('%.8f', e.ra_deg) AS ra_deg, printf('%.8f', e.dec_deg) AS dec_deg, e.source_id, "
      "e.jd_tt_precise, e.utc_precise, e.sep_mas, e.pa_deg";
  for (const PreciseExtraColumn& c : precise_extra_columns()) sql += std::string(", e.") + c.name;
  sql +=
      " FROM events e JOIN asteroids a ON a.id = e.asteroid_id WHERE 1";
  // A NaN limit or an empty asteroid adds no condition. The start is included and the end is not:
  // ranges 2460000 to 2460010 and 2460010 to 2460020 give an event at 2460010 once, in the second.
  if (!std::isnan(f.jd_from)) sql += " AND e.jd_tt >= ?1";
  if (!std::isnan(f.jd_to)) sql += " AND e.jd_tt < ?2";
  if (!std::isnan(f.gmax)) sql += " AND e.mag <= ?3";
  // One text matches a number, a key exactly, or a name whatever the case of its ASCII letters.
  if (!f.asteroid.empty()) sql += " AND (CAST(a.number AS TEXT) = ?4 OR a.key = ?4 OR lower(a.name) = lower(?4))";
  // The prefix e. makes this sort by the stored number, not by the printed text that has the same
  // name jd_tt in the result. Key and seq settle equal times, so the order is repeatable.
  sql += " ORDER BY e.jd_tt, a.key, e.seq";
  Stmt s(db_, sql, path_);
  // The same tests as above: each filter has its own fixed number, and one that is left out must
  // not be bound.
  if (!std::isnan(f.jd_from)) s.bind(1, f.jd_from);
  if (!std::isnan(f.jd_to)) s.bind(2, f.jd_to);
  if (!std::isnan(f.gmax)) s.bind(3, f.gmax);
  if (!f.asteroid.empty()) s.bind(4, f.asteroid);
  std::vector<std::string> names;
  int n = sqlite3_column_count(s.get());
  for (int k = 0; k < n; ++k) names.push_back(sqlite3_column_name(s.get(), k));
  std::vector<std::optional<std::string>> values(static_cast<size_t>(n));
  while (s.step()) {
    for (int k = 0; k < n; ++k) {
      const unsigned char* t = sqlite3_column_text(s.get(), k);
      values[static_cast<size_t>(k)] =
          sqlite3_column_type(s.get(), k) == SQLITE_NULL ? std::nullopt : std::optional<std::string>(reinterpret_cast<const char*>(t));
    }
    row(names, values);
  }
  return names;
}

// Brings the database level with the folders and returns how many asteroids were loaded, failed
// runs included. A second call with unchanged folders loads none, except those whose events could
// not be read, which are tried again.
long load_batch(const BatchFolder& folder, EventStore& store) {
  // the asteroids whose results are newer than their rows, and how many the database holds
  std::vector<std::string> keys;
  std::vector<AsteroidResult> results;
  long held = 0;
  for (const AsteroidEntry& e : folder.asteroids()) {
    auto r = folder.result(e.key);
    const std::string stamp = store.loaded_stamp(e.key);
    if (!r) {
      // a result removed since it was loaded (the asteroid is to be computed again)
      if (!stamp.empty()) store.set_unfinished(e.key, "pending", 0, "");
      continue;
    }
    // Equal stamps mean this very result is already loaded; a computation finished at another time
    // has another stamp and replaces the rows.
    if (stamp == r->finished) {
      ++held;
      continue;
    }
    keys.push_back(e.key);
    results.push_back(*r);
  }
  const bool drop = load_drops_indexes(static_cast<long>(keys.size()), held);
  ScatteredIndexes indexes(store, drop);
  long loaded = 0;
  for (size_t at = 0; at < keys.size(); at += kLoadedAtOnce) {
    const size_t end = std::min(keys.size(), at + kLoadedAtOnce);
    // Sized in full before the loop: batch keeps pointers to its elements, which growing the
    // vector would break. keys and results no longer grow either.
    std::vector<std::vector<EventRow>> rows(end - at);
    std::vector<EventStore::Loaded> batch;
    for (size_t k = at; k < end; ++k) {
      try {
        // A run that is not done keeps an empty list, and its state and message are still loaded.
        if (results[k].state == "done") rows[k - at] = read_run_events(folder.asteroid_dir(keys[k]));
      } catch (const BatchError& err) {
        // Events that cannot be read make this asteroid failed, with the reason as its message,
        // and leave it out of the group; the others go on.
        store.set_unfinished(keys[k], "failed", 1, err.what());
        continue;
      }
      batch.push_back({&keys[k], &results[k], &rows[k - at]});
    }
    try {
      // A failure rolls back the whole group, so loading its members one by one afterwards repeats
      // nothing. Those before the faulty one are then committed, and its exception ends the load.
      store.load_many(batch);
    } catch (const BatchError&) {
      for (const EventStore::Loaded& l : batch) store.load(*l.key, *l.result, *l.events);  // the one that fails, named
    }
    loaded += static_cast<long>(batch.size());
  }
  // Made after the last group, so that the rows of the whole load are indexed in one pass.
  if (drop) indexes.make();
  return loaded;
}
