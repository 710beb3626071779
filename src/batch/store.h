// The event database of a batch, DIR/events.sqlite (SQLite): the tables batch, asteroids and
// events (layout in docs/batch.md), stamped with the layout's version (upgraded in place when
// older, refused when foreign or newer). Loading an asteroid is one transaction keyed on the asteroid:
// its events are replaced, never added twice.
#pragma once
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/elements.h"
#include "batch/events.h"
#include "batch/folder.h"

class EventStore {
 public:
  // Opens (creating when missing) the database and its tables and indexes.
  explicit EventStore(const std::string& path);
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Replaces the batch row: the parameters and the data files they name.
  void save_batch(const BatchParams& p, const std::string& de_file);
  // Adds the asteroids not yet in the table (status pending); keeps the others as they are.
  void add_asteroids(const std::vector<AsteroidEntry>& list);
  // The marker stamp of the result last loaded for an asteroid ("" when none).
  std::string loaded_stamp(const std::string& key);
  // One transaction: the asteroid's status from its result and, when done, its events replacing
  // any loaded before.
  void load(const std::string& key, const AsteroidResult& r, const std::vector<EventRow>& events);
  // Many asteroids loaded as load() loads each, in one transaction (the shared engine loads a group
  // at once): all or none of them.
  struct Loaded {
    const std::string* key;
    const AsteroidResult* result;
    const std::vector<EventRow>* events;
  };
  void load_many(const std::vector<Loaded>& items);
  // An asteroid without a result: failed with a message (a worker that died), or pending (its
  // events removed) when status is "pending".
  void set_unfinished(const std::string& key, const std::string& status, int exit_status, const std::string& message);

  // The indexes of the events by time and by star take each load's rows all over them, so that
  // every transaction rewrites pages throughout them, more as they grow. A load of many asteroids
  // drops them first (drop_scattered_indexes) and makes them again when it ends (make_indexes:
  // the rows sorted once); make_indexes makes whichever is missing, as a load killed before its
  // end leaves them.
  void drop_scattered_indexes();
  void make_indexes();

  struct Counts { long asteroids = 0, done = 0, failed = 0, pending = 0, events = 0; };
  Counts counts();

  // Export filters: NaN / empty / 0 mean no bound.
  struct Filter {
    double jd_from = NAN, jd_to = NAN, gmax = NAN;
    std::string asteroid;  // number, key or name
  };
  // Calls row for every event that passes, ordered by time then asteroid, with the column names
  // (values as text; null as nullopt). Returns the column names.
  std::vector<std::string> each_event(const Filter& f, const std::function<void(const std::vector<std::string>& names,
                                                             const std::vector<std::optional<std::string>>& values)>& row);

  sqlite3* handle() { return db_; }

 private:
  void exec(const std::string& sql);
  void load_one(const std::string& key, const AsteroidResult& r, const std::vector<EventRow>& events);
  long pragma(const char* name);
  // Makes the tables of an empty database, upgrades a batch database of an earlier layout, and
  // refuses any other database: its layout version is stamped in it (SQLite's application id and
  // user version), and one made before the stamp is recognised by its exact tables.
  void check_layout();
  // Runs body in one write transaction: committed when it returns, rolled back when it throws.
  void transaction(const std::function<void()>& body);
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Loads into the database every asteroid of the batch whose result is newer than what the
// database holds, kLoadedAtOnce to a transaction (the scattered indexes dropped meanwhile when
// load_drops_indexes says so), and marks pending those without a result that were loaded as done.
// Returns the number of asteroids loaded.
long load_batch(const BatchFolder& folder, EventStore& store);

// Asteroids loaded in one transaction (an asteroid whose load fails is then loaded alone).
constexpr size_t kLoadedAtOnce = 32;

// Whether a load of `loading` asteroids into a database of `held` loaded ones drops the scattered
// indexes while it loads: a load of at least 64 that at least doubles the asteroids held.
inline bool load_drops_indexes(long loading, long held) { return loading >= 64 && loading >= held; }

// The scattered indexes of a store dropped for a large load (load_drops_indexes) and made again
// when it ends: by make() (whose errors are the load's; it makes whichever is missing, dropped or
// not), else, when they were dropped, as the object goes (a load that throws), errors ignored.
class ScatteredIndexes {
 public:
  ScatteredIndexes(EventStore& store, bool drop) : store_(store), dropped_(drop) {
    if (drop) store_.drop_scattered_indexes();
  }
  ~ScatteredIndexes() {
    if (made_ || !dropped_) return;
    try {
      store_.make_indexes();
    } catch (...) {
    }
  }
  ScatteredIndexes(const ScatteredIndexes&) = delete;
  ScatteredIndexes& operator=(const ScatteredIndexes&) = delete;
  void make() {
    made_ = true;
    store_.make_indexes();
  }

 private:
  EventStore& store_;
  bool dropped_;
  bool made_ = false;
};
