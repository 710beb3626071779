// The sites of the web report (report --sites FILE.csv): the observers' places and, for each event
// of the report, the numbers the sites command stored for it in the batch database (the tables
// sites and site_events; the columns as src/sites/rows.h defines them).
#pragma once
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sites/site.h"

struct ReportSiteRow {
  size_t site = 0;                                              // index in ReportSites::sites
  std::string asteroid_key;                                     // the event: its asteroid and number
  long seq = 0;
  std::map<std::string, std::optional<std::string>> values;    // site_events' stored columns, as text
};

struct ReportSites {
  std::vector<Site> sites;          // in the file's order
  std::vector<ReportSiteRow> rows;  // every row of site_events of those sites, by the site's time
};

// Reads the sites of FILE.csv and their rows of site_events. Each site must be in the database's
// table sites at the same place (the sites command stored it): else a BatchError naming the file,
// the site and the command to run. db_path and dir name the database and the batch in messages.
ReportSites read_report_sites(sqlite3* db, const std::string& db_path, const std::string& file, const std::string& dir);
