// The site tables of the batch database: sites (one row per named site) and site_events (one row per
// site and event kept by the sites command's filters; its columns are the stored ones of
// site_columns(), sites/rows.h). A site's rows are replaced as a whole each time the command runs for
// it; an event's rows go with the event when its asteroid is loaded again (ON DELETE CASCADE).
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "sites/rows.h"

// The CREATE statements of the two tables and their indexes (IF NOT EXISTS): the step of the
// database's layout to version 3 (batch/store.cpp).
std::string site_tables_sql();

// In one transaction (the database opened by EventStore, so the tables are there), stores the sites (name, place) and
// replaces each one's rows of site_events by `rows` (rows of sites not in `sites` are an error).
// path names the database in messages.
void save_site_rows(sqlite3* db, const std::string& path, const std::vector<Site>& sites,
                    const std::vector<SiteRow>& rows);
