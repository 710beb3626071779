/*
 * Turns computed site rows into text in two ways: through a table of columns, and as a complete
 * iCalendar text for one site. Each column pairs its name and flags with a function that takes a
 * row and gives the value as text, or nothing for null, so a writer can walk the table without
 * knowing the fields. The calendar is built line by line: values are formatted, free text is
 * escaped, and the finished line is folded last, because escaping changes its length.
 */
#include "sites/rows.h"

#include <cmath>
#include <cstdio>

#include "precise/precise.h"

namespace {

// NaN and infinity become an empty optional, so a quantity that was not computed comes out as null
// and not as the text "nan".
std::optional<std::string> num(double v, int digits) {
  if (!std::isfinite(v)) return std::nullopt;
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return std::string(b);
}
// An empty string is still a value here, while txt_or_null turns it into null.
std::optional<std::string> txt(const std::string& s) { return s; }
std::optional<std::string> txt_or_null(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Text of a UTC Julian date as the calendar writes it, whole seconds: "YYYYMMDDThhmmssZ".
std::string ics_time(double jd_utc) {
  // The milliseconds are cut off below, not rounded, so the time is first brought to the nearest
  // second: 12:00:07.6 gives 120008.
  std::string iso = iso_utc(std::round(jd_utc * 86400.0) / 86400.0);  // whole second
  // "YYYY-MM-DDThh:mm:ss.sssZ"
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "T" + iso.substr(11, 2) + iso.substr(14, 2) +
         iso.substr(17, 2) + "Z";
}

// Puts a backslash before the characters that have a meaning in calendar text and writes a line
// feed as the two characters \n. Other control characters except tab are dropped, so a carriage
// return in a name cannot break the content line. The unsigned comparison keeps the bytes of UTF-8
// characters, which would be negative where char is signed.
std::string ics_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\\' || c == ';' || c == ',') o += '\\', o += c;
    else if (c == '\n') o += "\\n";
    else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') o += c;
  }
  return o;
}

// A content line folded at 75 octets (continuations start with a blank), never inside a UTF-8
// sequence, ended by CRLF.
std::string ics_line(const std::string& line) {
  std::string o;
  // The limit falls to 74 after the first piece because the blank that starts a continuation
  // counts towards its 75 octets. An ASCII line of 200 octets is split into 75, 74 and 51.
  size_t pos = 0, limit = 75;
  while (line.size() - pos > limit) {
    // line[cut] is the first octet of the next piece, and the loop condition keeps it inside the
    // line. While it is a continuation byte the cut moves back, so that the whole character goes
    // to the next piece.
    size_t cut = pos + limit;
    while (cut > pos && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    o += line.substr(pos, cut - pos) + "\r\n ";
    pos = cut;
    limit = 74;
  }
  return o + line.substr(pos) + "\r\n";
}

// The format f must hold exactly one conversion, for a double. Unlike num, this writes a
// non-finite value as text, so optional values are tested before they come here.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// Without a closest approach the result is empty. The utc_site column passes it through txt, so it
// stays an empty text there while jd_tt_site becomes null.
std::string site_utc(const SiteRow& r) { return std::isfinite(r.c.jd_utc) ? iso_utc(r.c.jd_utc) : ""; }

const std::vector<SiteColumn>& site_columns() {
  // Each entry gives name, text, stored and value in that order, and the order of entries is the
  // output order. The lambdas capture nothing, which lets them convert to the plain function
  // pointer in SiteColumn. The table is built on the first call and the returned reference stays
  // valid afterwards.
  static const std::vector<SiteColumn> cols = {
      {"site", true, false, [](const SiteRow& r) { return txt(r.site); }},
      {"asteroid", true, false, [](const SiteRow& r) { return txt(r.asteroid); }},
      {"event", false, false, [](const SiteRow& r) { return std::optional<std::string>(std::to_string(r.event)); }},
      {"star", true, false, [](const SiteRow& r) { return txt(r.star); }},
      {"source_id", false, false, [](const SiteRow& r) { return txt_or_null(r.source_id); }},
      {"utc_site", true, true, [](const SiteRow& r) { return txt(site_utc(r)); }},
      {"jd_tt_site", false, true, [](const SiteRow& r) { return num(r.c.jd_tt, 8); }},
      {"dist_km", false, true, [](const SiteRow& r) { return num(r.c.dist_km, 3); }},
      {"ground_dist_km", false, true, [](const SiteRow& r) { return num(r.c.ground_dist_km, 3); }},
      {"inside", false, true, [](const SiteRow& r) { return std::optional<std::string>(r.c.inside ? "1" : "0"); }},
      {"prob", false, true, [](const SiteRow& r) { return num(r.c.prob, 4); }},
      {"duration_s", false, true, [](const SiteRow& r) { return num(r.c.duration_s, 3); }},
      {"time_sigma_s", false, true, [](const SiteRow& r) { return num(r.c.time_sigma_s, 3); }},
      {"star_alt_deg", false, true, [](const SiteRow& r) { return num(r.c.star_alt_deg, 3); }},
      {"star_az_deg", false, true, [](const SiteRow& r) { return num(r.c.star_az_deg, 3); }},
      {"sun_alt_deg", false, true, [](const SiteRow& r) { return num(r.c.sun_alt_deg, 3); }},
      {"moon_alt_deg", false, true, [](const SiteRow& r) { return num(r.c.moon_alt_deg, 3); }},
      {"moon_sep_deg", false, true, [](const SiteRow& r) { return num(r.c.moon_sep_deg, 3); }},
      {"moon_illum", false, true, [](const SiteRow& r) { return num(r.c.moon_illum, 3); }},
      {"ast_vmag", false, true, [](const SiteRow& r) { return num(r.c.ast_vmag, 3); }},
      {"mag_drop", false, true, [](const SiteRow& r) { return num(r.c.mag_drop, 3); }},
      // the others
      {"asteroid_key", true, false, [](const SiteRow& r) { return txt(r.asteroid_key); }},
      {"star_mag", false, false, [](const SiteRow& r) { return num(r.star_mag, 3); }},
      {"radius_km", false, true, [](const SiteRow& r) { return num(r.radius_km, 3); }},
      {"sigma_km", false, true, [](const SiteRow& r) { return num(r.sigma_km, 3); }},
      {"sigma_source", true, true, [](const SiteRow& r) { return txt_or_null(r.sigma_source); }},
      {"speed_kms", false, true, [](const SiteRow& r) { return num(r.c.speed_kms, 4); }},
  };
  return cols;
}

// A sigma of 30 s gives 90 s, a sigma of 10 s gives the minimum of 60 s, and so does an unknown
// sigma.
double calendar_half_window_s(const SiteRow& r) {
  double s = r.c.time_sigma_s;
  return std::isfinite(s) ? std::max(60.0, 3.0 * s) : 60.0;
}

std::string site_calendar(const Site& site, const std::vector<SiteRow>& rows, const std::string& report_base,
                          const std::string& stamp) {
  // The name and coordinates come from site and r.site is not compared with it, so the caller must
  // pass rows of this site only. Each row also needs a finite jd_utc, because the window is
  // computed from it without a test.
  std::string o;
  o += ics_line("BEGIN:VCALENDAR");
  o += ics_line("VERSION:2.0");
  o += ics_line("PRODID:-//tavolmink//sites//EN");
  o += ics_line("CALSCALE:GREGORIAN");
  o += ics_line("X-WR-CALNAME:" + ics_escape("Occultations at " + site.name));
  for (const SiteRow& r : rows) {
    double half = calendar_half_window_s(r) / 86400.0;
    // Rounding outwards keeps the whole window inside the entry: an approach at 12:00:10.4 with a
    // half window of 60 s runs from 11:59:10 to 12:01:11.
    double start = std::floor((r.c.jd_utc - half) * 86400.0) / 86400.0;
    double end = std::ceil((r.c.jd_utc + half) * 86400.0) / 86400.0;
    std::string page = report_base + "events/" + r.asteroid_key + "-" + std::to_string(r.event) + "/index.html";
    std::string summary = "(" + r.asteroid + ") occults a " + fmt("%.1f", r.star_mag) + " mag star: p=" +
                          fmt("%.0f", 100.0 * r.c.prob) + "%, " + fmt("%.1f", r.c.duration_s) + " s";
    // The description is put together with real line feeds and unescaped text, then escaped once
    // as a whole when its line is written. Escaping a part here would double its backslashes.
    std::string desc = "Site " + site.name + " (" + fmt("%.5f", site.lat_deg) + ", " + fmt("%.5f", site.lon_deg) + ", " +
                       fmt("%.0f", site.alt_m) + " m)\n";
    desc += "Asteroid " + r.asteroid + ", event " + std::to_string(r.event) + ", star " + r.star +
            (r.source_id.empty() ? "" : " (Gaia " + r.source_id + ")") + ", mag " + fmt("%.2f", r.star_mag) + "\n";
    desc += "Closest approach at the site " + site_utc(r) + " UTC";
    if (std::isfinite(r.c.time_sigma_s)) desc += " +- " + fmt("%.1f", r.c.time_sigma_s) + " s (1 sigma)";
    desc += "\nDistance from the centre line " + fmt("%.1f", r.c.dist_km) + " km (fundamental plane), radius " +
            fmt("%.1f", r.radius_km) + " km";
    if (std::isfinite(r.sigma_km)) desc += ", 1 sigma " + fmt("%.1f", r.sigma_km) + " km";
    desc += "\nProbability " + fmt("%.3f", r.c.prob) + ", duration " + fmt("%.2f", r.c.duration_s) + " s\n";
    desc += "Star altitude " + fmt("%.1f", r.c.star_alt_deg) + " deg, azimuth " + fmt("%.1f", r.c.star_az_deg) +
            " deg; Sun altitude " + fmt("%.1f", r.c.sun_alt_deg) + " deg; Moon altitude " + fmt("%.1f", r.c.moon_alt_deg) +
            " deg, " + fmt("%.0f", r.c.moon_sep_deg) + " deg away, " + fmt("%.0f", 100.0 * r.c.moon_illum) + "% lit\n";
    if (std::isfinite(r.c.ast_vmag)) desc += "Asteroid V " + fmt("%.1f", r.c.ast_vmag);
    if (std::isfinite(r.c.mag_drop)) desc += ", magnitude drop " + fmt("%.2f", r.c.mag_drop);
    if (std::isfinite(r.c.ast_vmag) || std::isfinite(r.c.mag_drop)) desc += "\n";
    desc += "Event page: " + page;
    o += ics_line("BEGIN:VEVENT");
    // The identifier holds no time, so a recomputed closest approach keeps it as long as the
    // asteroid key, event number, star and site name stay the same.
    o += ics_line("UID:" + ics_escape(r.asteroid_key + "-" + std::to_string(r.event) + "-" + r.star) + "@" +
                  ics_escape(site.name));
    o += ics_line("DTSTAMP:" + stamp);
    o += ics_line("DTSTART:" + ics_time(start));
    o += ics_line("DTEND:" + ics_time(end));
    o += ics_line("SUMMARY:" + ics_escape(summary));
    o += ics_line("DESCRIPTION:" + ics_escape(desc));
    // The semicolon separates latitude from longitude and is part of the syntax, so this value
    // must not go through ics_escape.
    o += ics_line("GEO:" + fmt("%.6f", site.lat_deg) + ";" + fmt("%.6f", site.lon_deg));
    // With an empty report_base the page is only a relative path. It then appears in the
    // description but not as a URL property.
    if (!report_base.empty()) o += ics_line("URL:" + page);
    o += ics_line("END:VEVENT");
  }
  o += ics_line("END:VCALENDAR");
  return o;
}
