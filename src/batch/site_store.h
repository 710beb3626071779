// The site tables of the batch database: sites (one row per named site) and site_events (one row per
// site and event kept by the sites command's filters; its columns are the stored ones of
// site_columns(), sites/rows.h). A site's rows are replaced as a whole each time the command runs for
// it; an event's rows go with the event when its asteroid is loaded again (ON DELETE CASCADE).
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "sites/rows.h"

// The CREATE statements of the two tables and their indexes (IF NOT EXISTS).
std::string site_tables_sql();

// Creates the tables when missing and, in one transaction, stores the sites (name, place) and
// replaces each one's rows of site_events by `rows` (rows of sites not in `sites` are an error).
// path names the database in messages.
void save_site_rows(sqlite3* db, const std::string& path, const std::vector<Site>& sites,
                    const std::vector<SiteRow>& rows);
