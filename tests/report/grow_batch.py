#!/usr/bin/env python3
"""Makes a batch database the size of a service's: replaces the events of DB by EVENTS generated
ones, spread over ASTEROIDS new asteroids and a year from the batch's start, with varied magnitudes
(some of them on a 3-decimal boundary, such as 16.3250008), times, separations and sides.

  grow_batch.py DB EVENTS [ASTEROIDS]      (default: EVENTS / 100 asteroids)

The events are the database's rows only (no run folder holds them): a report of them is made with
--db-only. When the database has the tables sites and site_events, they are filled too: SITES sites
(default 20), and for each event the sites within reach of its (made-up) path, as a service's
`sites` run would list them, and the sites are written as a sites file (name, lat_deg, lon_deg,
alt_m) to sites.csv beside DB. Prints the counts on standard error.
"""
import math
import os
import sqlite3
import sys


def main():
    db_path, events = sys.argv[1], int(sys.argv[2])
    asteroids = int(sys.argv[3]) if len(sys.argv) > 3 else max(1, events // 100)
    db = sqlite3.connect(db_path)
    jd0 = db.execute("SELECT jd_start FROM batch WHERE id = 1").fetchone()[0]
    db.execute("DELETE FROM events")
    db.execute("DELETE FROM asteroids")
    db.executemany(
        "INSERT INTO asteroids (id, key, number, name, line, status, events) VALUES (?, ?, ?, ?, ?, 'done', ?)",
        [(a + 1, str(20001 + a), 20001 + a, "Gen%d" % (a + 1), a + 1, 0) for a in range(asteroids)])
    rows = []
    for k in range(events):
        a = k % asteroids
        seq = k // asteroids + 1
        jd = jd0 + 365.25 * ((k * 7919) % events) / events
        # magnitudes 9 to 18 in steps of a thousandth, every 97th on a boundary that rounds up only
        # from its full value
        mag = 9 + ((k * 104729) % 9000) / 1000.0
        if k % 97 == 0:
            mag = round(mag, 2) + 0.0050008
        u = jd - 69.184 / 86400
        rows.append((a + 1, seq, "%04d:%07d" % (k % 1000, k), "G", jd, u, (k % 5000) / 1000.0, (k * 37) % 360,
                     "N" if k % 2 else "S", mag, "G", 40 + (k % 140), (k * 0.37) % 360, ((k * 0.11) % 170) - 85))
    db.executemany(
        "INSERT INTO events (asteroid_id, seq, star, catalog, jd_tt, utc, sep_arcsec, pa_report_deg, side, mag, band,"
        " elong_deg, ra_deg, dec_deg) VALUES (?, ?, ?, 'Gaia', ?, strftime('%Y-%m-%dT%H:%M:%fZ', ?), ?, ?, ?, ?, ?, ?, ?, ?)",
        [(r[0], r[1], r[2], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]) for r in rows])
    db.execute("UPDATE asteroids SET events = (SELECT count(*) FROM events e WHERE e.asteroid_id = asteroids.id)")
    tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    if {"sites", "site_events"} <= tables:
        grow_sites(db, os.path.join(os.path.dirname(os.path.abspath(db_path)), "sites.csv"))
    db.commit()
    print("events %d, asteroids %d" % (db.execute("SELECT count(*) FROM events").fetchone()[0], asteroids),
          file=sys.stderr)


def grow_sites(db, csv_path):
    """Sites and their events, in the columns the sites command writes (those the table has)."""
    nsites = 20
    with open(csv_path, "w") as f:
        f.write("name,lat_deg,lon_deg,alt_m\n")
        for s in range(nsites):
            f.write("Site %02d,%d,%d,%d\n" % (s + 1, -60 + 6 * s, -170 + 17 * s, 10 * s))
    scols = [r[1] for r in db.execute("PRAGMA table_info(sites)")]
    ecols = [r[1] for r in db.execute("PRAGMA table_info(site_events)")]
    db.execute("DELETE FROM site_events")
    db.execute("DELETE FROM sites")
    for s in range(nsites):
        vals = {"id": s + 1, "name": "Site %02d" % (s + 1), "lat_deg": -60 + 6 * s, "lon_deg": -170 + 17 * s,
                "alt_m": 10 * s}
        cols = [c for c in scols if c in vals]
        db.execute("INSERT INTO sites (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))),
                   [vals[c] for c in cols])
    out = []
    for eid, jd, utc in db.execute("SELECT id, jd_tt, utc FROM events ORDER BY id").fetchall():
        for s in range(nsites):
            if (eid * 31 + s * 17) % 23 >= 2:  # about one event in twelve for each site
                continue
            d = ((eid * 131 + s * 71) % 4001) / 10.0 - 200.0
            vals = {"site_id": s + 1, "event_id": eid, "dist_km": d, "ground_dist_km": d * 1.1,
                    "inside": 1 if abs(d) < 50 else 0, "prob": math.exp(-d * d / 5000.0),
                    "duration_s": 3.5, "time_sigma_s": 1.2, "jd_tt_site": jd, "utc_site": utc,
                    "star_alt_deg": 40.0, "star_az_deg": 180.0, "sun_alt_deg": -30.0, "moon_alt_deg": -5.0,
                    "moon_sep_deg": 90.0, "moon_illum": 0.5, "ast_vmag": 15.0, "mag_drop": 1.5}
            cols = [c for c in ecols if c in vals]
            out.append([vals[c] for c in cols])
    if out:
        db.executemany("INSERT INTO site_events (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))), out)


if __name__ == "__main__":
    main()
