// The rows of the sites command: one site and one event, their output columns (CSV header, JSON
// keys, the batch database's site_events columns) defined once here, and the calendar of a site.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sites/circumstances.h"

struct SiteRow {
  std::string site;
  std::string asteroid;      // the asteroid's name as the batch lists it
  std::string asteroid_key;  // its folder key in the batch
  long event = 0;            // the event's number in its asteroid's events.tem, from 1
  long long event_id = 0;    // the event's id in the batch database
  std::string star;          // as events.tem names it
  std::string source_id;     // Gaia source_id, "" when unknown
  double star_mag = NAN;
  double radius_km = NAN, sigma_km = NAN;
  std::string sigma_source;  // "path" (star and orbit combined) or "star" (the star's position alone), "" none
  SiteCircumstances c;
};

struct SiteColumn {
  const char* name;
  bool text;     // a text value (quoted in JSON); else a number or null
  bool stored;   // a column of site_events (the first four name the site and event through its keys)
  std::optional<std::string> (*value)(const SiteRow&);
};

// In output order: site, asteroid, event, star, source_id, utc_site, jd_tt_site, dist_km,
// ground_dist_km, inside, prob, duration_s, time_sigma_s, star_alt_deg, star_az_deg, sun_alt_deg,
// moon_alt_deg, moon_sep_deg, moon_illum, ast_vmag, mag_drop, then the others.
const std::vector<SiteColumn>& site_columns();

// "YYYY-MM-DDThh:mm:ss.sssZ" of the site's closest approach.
std::string site_utc(const SiteRow& r);

// An RFC 5545 calendar of one site's rows: one event each, from the site's closest approach minus
// the larger of 60 s and three time sigmas (start rounded down to the second) to the same after it
// (rounded up). report_base: the web report's address (ending in '/'; "" for a path relative to the
// report's folder) for the link to each event's page. stamp: the DTSTAMP, "YYYYMMDDThhmmssZ".
std::string site_calendar(const Site& site, const std::vector<SiteRow>& rows, const std::string& report_base,
                          const std::string& stamp);

// Half the calendar window of a row, seconds.
double calendar_half_window_s(const SiteRow& r);
