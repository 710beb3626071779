// The style sheet and the scripts of the web report. They use only what the site carries: jQuery,
// DataTables and Leaflet (copied from Debian's packages) and the report's own data files.
#include "batch/report_assets.h"

// Carries the report's style sheet and its two page scripts as constant text. Nothing is filled in
// at run time, so whatever differs between batches, sites and events reaches the scripts through
// globals such as window.REPORT_EVENTS and window.REPORT_PATH. The three texts depend on one
// another: the style sheet selects class names and aria-sort values that the scripts write, and
// the table script counts on the row height set in the style sheet. Both scripts wait for
// DOMContentLoaded before reading their globals, build their view once, and set
// window.REPORT_READY as the last step.
const std::string& report_css() {
  // The 22px height of #events tr.ev must stay equal to ROW_PX in the table script, which turns
  // scroll positions into row numbers by that figure; nowrap keeps a long cell from making its row
  // taller. #events-wrap needs its bounded height because the script draws as many rows as fit its
  // clientHeight: without a limit the box would grow with the table. #map likewise needs a height
  // of its own, since Leaflet sizes the map from its container. The .legend colours repeat those
  // of lineStyle in the event script and must change together with them.
  static const std::string s = R"CSS(/* The web report of a batch of occultation predictions. */
body { font: 14px/1.4 system-ui, sans-serif; margin: 1em 2em; color: #1c1c1c; }
h1 { font-size: 1.5em; margin: 0.2em 0; }
.lead { color: #444; margin-top: 0; }
.note { background: #fff6d8; border-left: 4px solid #e0b100; padding: 0.3em 0.6em; }
.params, .row { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; margin: 0.8em 0; }
table.kv { border-collapse: collapse; font-size: 0.92em; }
table.kv caption { text-align: left; font-weight: bold; padding-bottom: 0.2em; }
table.kv th { text-align: left; font-weight: normal; color: #555; padding: 1px 1em 1px 0; vertical-align: top; }
table.kv td { padding: 1px 0; font-variant-numeric: tabular-nums; word-break: break-all; }
#filters { display: flex; flex-wrap: wrap; gap: 1em; align-items: center; margin: 1em 0 0.5em; padding: 0.5em;
           background: #f2f5f9; border: 1px solid #d5dde8; }
#f-count { margin-left: auto; color: #333; font-weight: bold; }
#events-wrap { height: 70vh; min-height: 300px; overflow: auto; border: 1px solid #d5dde8; }
#events { border-collapse: collapse; width: 100%; font-size: 0.92em; }
#events th { position: sticky; top: 0; background: #e8edf4; text-align: left; padding: 3px 6px; white-space: nowrap;
             border-bottom: 1px solid #b8c4d4; }
#events th.sortable { cursor: pointer; }
#events th[aria-sort="ascending"]::after { content: " \25b2"; }
#events th[aria-sort="descending"]::after { content: " \25bc"; }
#events tr.ev { height: 22px; }
#events tr.ev:nth-child(even) { background: #f7f9fc; }
#events td { font-variant-numeric: tabular-nums; white-space: nowrap; padding: 0 6px; overflow: hidden;
             max-width: 28em; text-overflow: ellipsis; }
#events td.flags { color: #8a3b00; font-size: 0.9em; }
.yes { color: #0a7a22; font-weight: bold; }
.foot { color: #555; font-size: 0.9em; }
.mapbox { flex: 1 1 640px; min-width: 320px; }
#map { height: 460px; background: #dfe9f3; border: 1px solid #99a; }
.chartbox img { max-width: 560px; width: 100%; border: 1px solid #ccc; background: #fff; }
.legend { font-size: 0.9em; color: #444; }
.legend .k { display: inline-block; width: 22px; height: 0; vertical-align: middle; margin-left: 0.6em; }
.legend .centre { border-top: 3px solid #1748a8; }
.legend .limit { border-top: 2px solid #2f7de1; }
.legend .sigma { border-top: 2px dashed #d0402a; }
.links a { margin-right: 0.8em; }
.leaflet-tooltip.tick-label { background: rgba(255, 255, 255, 0.7); border: none; box-shadow: none; font-size: 11px;
                              color: #123; padding: 0 2px; }
.leaflet-tooltip.tick-label::before { display: none; }
.credit { font-size: 0.85em; color: #666; }
table.kv.sites td, table.kv.sites th { padding: 1px 0.6em; }
.leaflet-tooltip.site-label { font-size: 12px; }
)CSS";
  // The string is a function-local static: it is built once, at the first call, even if several
  // threads make that call together, and later calls return the same object. The reference
  // therefore stays valid after the function returns, and a caller can write the text out without
  // copying it. The same holds for the two script functions below.
  return s;
}

// Sorting, filtering and drawing are separate stages, so that a user action repeats only what it
// must. update() calls sort() when sorted is null, as a header click leaves it, then filter()
// picks row numbers from sorted into shown, and draw() writes the part in view; scrolling calls
// draw() alone. Cells are found by column name through the map c, so the data may order its
// columns freely, and a column whose name is absent is left out of the table. Each show function
// returns HTML, not plain text: a new column of free text must go through esc, as text() does.
const std::string& report_index_js() {
  // draw() keeps the scroll bar true with two padding rows as tall as the rows left out. With 1000
  // rows shown, scrollTop 2200 and clientHeight 660, first is 100 - 12 = 88 and last is 88 + 30 +
  // 24 = 142: 54 rows are written, between paddings of 88 * 22 = 1936 and 858 * 22 = 18876 pixels.
  // The EXTRA rows cover small scrolls until the next animation frame redraws. The raw literal
  // needs its delimiter JS, since the script contains a parenthesis followed by a quote, as in
  // "Sep (mas)", which would end a plain one.
  static const std::string s = R"JS(// The table of events, of the index and of a site's page. window.REPORT_EVENTS (data/events.js, or
// the site's events.js) holds {kind, base, columns: [names], rows: [[values]], sites: [names]}, one
// array per event in the order of `columns`. The table draws only the rows in view (a few dozen),
// however many events there are: sorting and filtering work on arrays of row numbers.
"use strict";
(function () {
  var ROW_PX = 22, EXTRA = 12;
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
  function fixed(d) {
    return function (v) { return v === null || v === undefined ? "" : Number(v).toFixed(d); };
  }
  function text(v) { return v === null || v === undefined ? "" : esc(v); }

  // The columns shown: title, the data's column, how a value is written, and optional class.
  var base = "", siteNames = [];
  function link(v, r, c) {
    return '<a href="' + base + "events/" + encodeURIComponent(r[c.id]) + '/index.html">' + esc(v.replace("T", " ")) + "</a>";
  }
  function mag(v, r, c) { return v === null ? "" : Number(v).toFixed(2) + " " + esc(r[c.band]); }
  function diameter(v, r, c) {
    return v === null ? "" : Number(v).toFixed(1) + (r[c.diameter_source] ? " " + esc(r[c.diameter_source]) : "");
  }
  var COLUMNS = [
    { title: "UTC", key: "utc", show: link },
    { title: "Asteroid", key: "asteroid", show: text },
    { title: "Star", key: "star", show: text },
    { title: "Gaia source_id", key: "source_id", show: text },
    { title: "Mag", key: "mag", show: mag },
    { title: "Sep (\u2033)", key: "sep_arcsec", show: fixed(1) },
    { title: "Sep (mas)", key: "sep_mas", show: fixed(1) },
    { title: "Max dur. (s)", key: "max_duration_s", show: fixed(2) },
    { title: "Width (km)", key: "shadow_width_km", show: fixed(1) },
    { title: "Speed (km/s)", key: "shadow_kms", show: fixed(2) },
    { title: "Sun elong. (\u00b0)", key: "sun_elong_deg", show: fixed(1) },
    { title: "Moon sep. (\u00b0)", key: "moon_sep_deg", show: fixed(1) },
    { title: "Moon illum.", key: "moon_illum", show: fixed(2) },
    { title: "On Earth", key: "touches_earth", show: function (v) {
        return v === 1 ? '<span class="yes">yes</span>' : v === 0 ? "no" : ""; } },
    { title: "RUWE", key: "ruwe", show: fixed(2) },
    { title: "Diameter (km)", key: "diameter_km", show: diameter },
    { title: "Ast. V", key: "ast_vmag", show: fixed(2) },
    { title: "Drop", key: "mag_drop", show: fixed(2) },
    { title: "Path \u03c3 (km)", key: "path_sigma_km", show: fixed(1) },
    { title: "Time \u03c3 (s)", key: "time_sigma_s", show: fixed(2) },
    { title: "Sites", key: "sites", show: function (v) {
        return esc((v || []).map(function (k) { return siteNames[k]; }).join(", ")); }, unsorted: true },
    { title: "Flags", key: "flags", show: text, cls: "flags", unsorted: true }
  ];
  // A site's page: the event as the site sees it.
  var SITE_COLUMNS = [
    { title: "UTC at the site", key: "utc", show: link },
    { title: "Asteroid", key: "asteroid", show: text },
    { title: "Star", key: "star", show: text },
    { title: "Mag", key: "mag", show: mag },
    { title: "From centre line (km)", key: "dist_km", show: fixed(1) },
    { title: "On the ground (km)", key: "ground_dist_km", show: fixed(1) },
    { title: "Inside", key: "inside", show: function (v) { return v === 1 ? '<span class="yes">yes</span>' : v === 0 ? "no" : ""; } },
    { title: "Probability", key: "prob", show: fixed(3) },
    { title: "Duration (s)", key: "duration_s", show: fixed(2) },
    { title: "Time \u03c3 (s)", key: "time_sigma_s", show: fixed(2) },
    { title: "Star alt. (\u00b0)", key: "star_alt_deg", show: fixed(1) },
    { title: "Star az. (\u00b0)", key: "star_az_deg", show: fixed(1) },
    { title: "Sun alt. (\u00b0)", key: "sun_alt_deg", show: fixed(1) },
    { title: "Moon alt. (\u00b0)", key: "moon_alt_deg", show: fixed(1) },
    { title: "Moon sep. (\u00b0)", key: "moon_sep_deg", show: fixed(1) },
    { title: "Moon illum.", key: "moon_illum", show: fixed(2) },
    { title: "Ast. V", key: "ast_vmag", show: fixed(2) },
    { title: "Drop", key: "mag_drop", show: fixed(2) }
  ];

  function value(id) { var e = document.getElementById(id); return e ? (e.value || "").trim() : ""; }

  document.addEventListener("DOMContentLoaded", function () {
    var data = window.REPORT_EVENTS || { columns: [], rows: [] }, rows = data.rows, c = {};
    data.columns.forEach(function (name, k) { c[name] = k; });
    base = data.base || "";
    siteNames = data.sites || [];
    var cols = (data.kind === "site" ? SITE_COLUMNS : COLUMNS).filter(function (col) {
      if (c[col.key] === undefined) return false;
      if (col.key === "sites") return siteNames.length > 0;
      // columns an older batch leaves empty (no sizes or uncertainties): shown when some row has a value
      if (["diameter_km", "ast_vmag", "mag_drop", "path_sigma_km", "time_sigma_s"].indexOf(col.key) >= 0)
        return rows.some(function (r) { return r[c[col.key]] !== null; });
      return true;
    });
    var wrap = document.getElementById("events-wrap"), table = document.getElementById("events");
    var thead = table.createTHead(), tbody = table.createTBody(), head = thead.insertRow();
    var sortCol = c.utc, sortDir = 1, shown = [], searchText = null, sorted = null;
    cols.forEach(function (col) {
      var th = document.createElement("th");
      th.textContent = col.title;
      if (!col.unsorted) {
        th.className = "sortable";
        th.addEventListener("click", function () {
          sortDir = sortCol === c[col.key] ? -sortDir : 1;
          sortCol = c[col.key];
          sorted = null;
          update();
        });
      }
      head.appendChild(th);
    });

    // The rows that pass the form's filters: times compared as ISO text (a prefix such as 2025-04
    // works), magnitude at most (the value the database holds), asteroid by part of its name, the
    // shadow touching the Earth, and the search box over the shown text of every column.
    function filter() {
      var from = value("f-from"), to = value("f-to"), g = value("f-gmax"), a = value("f-asteroid").toLowerCase();
      var q = value("f-search").toLowerCase(), e = document.getElementById("f-earth"), earth = e && e.checked;
      var site = value("f-site"), at = site === "" ? -1 : Number(site);
      var gmax = g !== "" && !isNaN(Number(g)) ? Number(g) : null;
      if (q && !searchText) searchText = rows.map(function (r) {
        return cols.map(function (col) {
          var v = r[c[col.key]];
          return col.key === "sites" ? v.map(function (k) { return siteNames[k]; }).join(", ") : String(v === null ? "" : v);
        }).join("\u0001").toLowerCase();
      });
      var out = [];
      for (var j = 0; j < sorted.length; ++j) {
        var k = sorted[j], r = rows[k];
        if (from && r[c.utc] < from) continue;
        if (to && r[c.utc] >= to) continue;
        if (gmax !== null && (r[c.mag] === null || r[c.mag] > gmax)) continue;
        if (a && r[c.asteroid].toLowerCase().indexOf(a) < 0) continue;
        if (earth && r[c.touches_earth] !== 1) continue;
        if (at >= 0 && r[c.sites].indexOf(at) < 0) continue;
        if (q && searchText[k].indexOf(q) < 0) continue;
        out.push(k);
      }
      return out;
    }
    // All rows in the order of the sorted column (made again only when the order changes): the
    // filters keep that order.
    function sort() {
      var col = sortCol, dir = sortDir, list = rows.map(function (r, k) { return k; });
      list.sort(function (x, y) {
        var u = rows[x][col], v = rows[y][col];
        if (u === v) return x - y;
        if (u === null) return 1;
        if (v === null) return -1;
        return (u < v ? -1 : 1) * dir;
      });
      return list;
    }
    function draw() {
      var first = Math.max(0, Math.floor(wrap.scrollTop / ROW_PX) - EXTRA);
      var last = Math.min(shown.length, first + Math.ceil(wrap.clientHeight / ROW_PX) + 2 * EXTRA);
      var h = '<tr class="pad" style="height:' + first * ROW_PX + 'px"></tr>';
      for (var k = first; k < last; ++k) {
        var r = rows[shown[k]];
        h += '<tr class="ev">';
        for (var j = 0; j < cols.length; ++j)
          h += (cols[j].cls ? '<td class="' + cols[j].cls + '">' : "<td>") + cols[j].show(r[c[cols[j].key]], r, c) + "</td>";
        h += "</tr>";
      }
      h += '<tr class="pad" style="height:' + (shown.length - last) * ROW_PX + 'px"></tr>';
      tbody.innerHTML = h;
      Array.prototype.forEach.call(head.children, function (th, j) {
        th.setAttribute("aria-sort", c[cols[j].key] === sortCol ? (sortDir > 0 ? "ascending" : "descending") : "none");
      });
    }
    function update() {
      if (!sorted) sorted = sort();
      shown = filter();
      document.getElementById("f-count").textContent = shown.length + " of " + rows.length + " events";
      draw();
      window.REPORT_TABLE.shown = shown.length;
    }
    window.REPORT_TABLE = { total: rows.length, shown: 0, update: update };
    var pending = 0;
    wrap.addEventListener("scroll", function () {
      if (!pending) pending = requestAnimationFrame(function () { pending = 0; draw(); });
    });
    Array.prototype.forEach.call(document.querySelectorAll("#filters input, #filters select"), function (e) {
      e.addEventListener("input", update);
      e.addEventListener("change", update);
    });
    update();
    window.REPORT_READY_MS = performance.now();  // since the navigation started
    window.REPORT_READY = true;
  });
})();
)JS";
  // Null cells sort last in both directions, because they are tested before dir is applied: 3,
  // null, 5 gives 3, 5, null or 5, 3, null. Equal values keep the order of the data. The from
  // limit is inclusive and the to limit exclusive: to = 2025-05 drops 2025-05-01, since the longer
  // string compares greater, so April is the last month kept. A magnitude limit also drops rows
  // without a magnitude; one that is not a number is ignored. value() returns an empty string for
  // a control the page lacks, which switches that filter off. REPORT_TABLE must exist before the
  // first update(), which writes to it.
  return s;
}

// lon() moves a longitude by whole turns to within 180 degrees of lon0. With lon0 = 170, a point
// at -175 has d = -345, which rounds to -1 turn, and is drawn at 185, beside the rest of the path.
// The map then spans -180 to 350, and the offsets 0 and 360 draw the coast and the night side
// twice to fill it. The shift is made only on the way to Leaflet, so ev.path and the download link
// built from it keep their own longitudes. Without a path, lon0 is 0, no ticks are drawn and the
// view is the whole world, but sites still appear.
const std::string& report_event_js() {
  // nightPolygon() solves tan(lat) = -cos(lon - lon0) / tan(lat0) at each whole degree of
  // longitude. With the Sun over latitude 23, the terminator lies at -67 on the Sun's meridian and
  // at +67 on the opposite one, and the polygon closes along -90, the pole in darkness. A lat0
  // nearer the equator than 0.001 degree is pushed out to that value, because tan(0) would be the
  // divisor. Leaflet takes latitude first, while GeoJSON and the flat COASTLINES arrays put
  // longitude first, hence the swapped indices there; ticks, sites and subsolar already hold
  // latitude before longitude.
  static const std::string s = R"JS(// The map of an event's page: coastlines (window.COASTLINES), the night side at the closest
// approach, and the path (window.REPORT_PATH, GeoJSON from evpath, in the event's path.js) with time
// ticks each minute on the centre line (window.REPORT_TICKS). Longitude and latitude on a plain grid (EPSG:4326): no map tiles.
"use strict";
(function () {
  var rad = Math.PI / 180;

  // The night side: the hemisphere away from the subsolar point, as a polygon bounded by the
  // terminator and closed over the dark pole.
  function nightPolygon(lat0, lon0) {
    if (Math.abs(lat0) < 1e-3) lat0 = lat0 < 0 ? -1e-3 : 1e-3;
    var pts = [];
    for (var lon = -180; lon <= 180; lon += 1) {
      var lat = Math.atan(-Math.cos((lon - lon0) * rad) / Math.tan(lat0 * rad)) / rad;
      pts.push([lat, lon]);
    }
    var pole = lat0 > 0 ? -90 : 90;
    pts.push([pole, 180], [pole, -180]);
    return pts;
  }

  function lineStyle(f) {
    var p = f.properties || {}, obs = p.observable === true;
    if (p.line === "centre") return { color: "#1748a8", weight: obs ? 4 : 2, opacity: obs ? 1 : 0.6 };
    if (p.line === "north" || p.line === "south") return { color: "#2f7de1", weight: obs ? 3 : 1.5, opacity: obs ? 1 : 0.6 };
    return { color: "#d0402a", weight: obs ? 2.5 : 1.2, dashArray: "6 4", opacity: obs ? 1 : 0.6 };
  }

  // The map is centred on the event's longitude: every longitude of the path is drawn within 180
  // degrees of it (so that a path across the antimeridian stays in one piece), and the shorelines and
  // the night side are drawn a second time, 360 degrees over, where that range leaves the -180..180 map.
  function centreLongitude(path) {
    var fs = path && path.features || [];
    for (var k = 0; k < fs.length; ++k) if (fs[k].geometry.type === "Point") return fs[k].geometry.coordinates[0];
    for (k = 0; k < fs.length; ++k) if (fs[k].geometry.coordinates.length) return fs[k].geometry.coordinates[0][0];
    return 0;
  }

  document.addEventListener("DOMContentLoaded", function () {
    var ev = window.REPORT_EVENT || {};
    ev.path = window.REPORT_PATH || null;
    ev.ticks = window.REPORT_TICKS || [];
    var link = document.getElementById("geojson-link");
    if (link && ev.path)
      link.href = "data:application/geo+json;charset=utf-8," + encodeURIComponent(JSON.stringify(ev.path));
    var lon0 = ev.path ? centreLongitude(ev.path) : 0;
    var west = Math.min(-180, lon0 - 180), east = Math.max(180, lon0 + 180);
    function lon(x) { var d = x - lon0; return lon0 + d - 360 * Math.round(d / 360); }
    var map = L.map("map", { crs: L.CRS.EPSG4326, preferCanvas: true, zoomSnap: 0.25, minZoom: 0, maxZoom: 12,
                             worldCopyJump: false, attributionControl: false,
                             maxBounds: [[-95, west - 20], [95, east + 20]] });
    var stats = { coastSegments: 0, pathFeatures: 0, ticks: 0 };
    L.rectangle([[-90, west], [90, east]], { stroke: false, fillColor: "#dfe9f3", fillOpacity: 1, interactive: false }).addTo(map);
    var offsets = lon0 < -1e-9 ? [-360, 0] : lon0 > 1e-9 ? [0, 360] : [0];
    var grid = [];
    for (var lo = -540; lo <= 540; lo += 30) if (lo >= west && lo <= east) grid.push([[-90, lo], [90, lo]]);
    for (var la = -60; la <= 60; la += 30) grid.push([[la, west], [la, east]]);
    L.polyline(grid, { color: "#9fb3c8", weight: 0.5, interactive: false }).addTo(map);
    var coast = [];
    offsets.forEach(function (off) {
      (window.COASTLINES || []).forEach(function (seg) {
        var pts = [];
        for (var k = 0; k + 1 < seg.length; k += 2) pts.push([seg[k + 1], seg[k] + off]);
        coast.push(pts);
      });
    });
    stats.coastSegments = (window.COASTLINES || []).length;
    L.polyline(coast, { color: "#4b5a4b", weight: 0.8, interactive: false }).addTo(map);
    if (ev.subsolar)
      offsets.forEach(function (off) {
        var night = nightPolygon(ev.subsolar[0], ev.subsolar[1]).map(function (p) { return [p[0], p[1] + off]; });
        L.polygon(night, { stroke: false, fillColor: "#0b1a33", fillOpacity: 0.28, interactive: false }).addTo(map);
      });
    var bounds = null;
    if (ev.path) {
      var layer = L.geoJSON(ev.path, {
        style: lineStyle,
        coordsToLatLng: function (c) { return L.latLng(c[1], lon(c[0])); },
        pointToLayer: function (f, ll) {
          return L.circleMarker(ll, { radius: 6, color: "#000", weight: 1.5, fillColor: "#ffd21f", fillOpacity: 1 });
        },
        onEachFeature: function (f, l) {
          stats.pathFeatures += 1;
          var p = f.properties || {}, lines = [];
          for (var k in p) if (p[k] !== null && typeof p[k] !== "object") lines.push(k + ": " + p[k]);
          l.bindPopup($esc(lines.join("\n")).replace(/\n/g, "<br>"));
        }
      }).addTo(map);
      if (layer.getBounds().isValid()) bounds = layer.getBounds();
      var every = Math.max(1, Math.ceil((ev.ticks || []).length / 8));
      (ev.ticks || []).forEach(function (t, k) {
        var m = L.circleMarker([t[0], lon(t[1])], { radius: 2.5, color: "#1748a8", weight: 1, fillColor: "#fff", fillOpacity: 1 })
          .addTo(map);
        if (k % every === 0) m.bindTooltip($esc(t[2]), { permanent: true, direction: "right", className: "tick-label", offset: [4, 0] });
        stats.ticks += 1;
      });
    }
    stats.sites = 0;
    (ev.sites || []).forEach(function (s) {
      var m = L.circleMarker([s[1], lon(s[2])], { radius: 5, color: "#5a1a78", weight: 2, fillColor: "#e7c3ff", fillOpacity: 1 })
        .addTo(map);
      var d = s[3] === null ? "" : ": " + (s[3] >= 0 ? "+" : "") + s[3].toFixed(1) + " km from the centre line";
      var p = s[4] === null ? "" : ", probability " + s[4].toFixed(2);
      m.bindTooltip($esc(s[0] + d + p), { direction: "top", className: "site-label" });
      stats.sites += 1;
    });
    if (bounds) map.fitBounds(bounds.pad(0.25), { maxZoom: 7 });
    else map.fitBounds([[-90, -180], [90, 180]]);
    L.control.scale({ imperial: false }).addTo(map);
    window.REPORT_MAP = stats;
    window.REPORT_READY = true;
  });

  function $esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
})();
)JS";
  // Every tick gets a marker, but permanent labels are thinned to at most eight: 20 ticks give
  // every = ceil(20 / 8) = 3, so labels stand at 0, 3 and so on up to 18, seven in all. Popup text
  // is escaped before its newlines become HTML line breaks; in the other order the break tags
  // would be escaped too and show as text. $esc can be called above its definition because
  // function declarations are hoisted. The view is fitted to the path's features alone, so a
  // distant site may start outside it. REPORT_READY is set last, when the counts in REPORT_MAP are
  // complete.
  return s;
}
