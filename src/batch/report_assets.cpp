// The style sheet and the scripts of the web report. They use only what the site carries: jQuery,
// DataTables and Leaflet (copied from Debian's packages) and the report's own data files.
#include "batch/report_assets.h"

const std::string& report_css() {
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
table.dataTable td { font-variant-numeric: tabular-nums; white-space: nowrap; }
table.dataTable td.flags { white-space: normal; color: #8a3b00; font-size: 0.9em; }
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
)CSS";
  return s;
}

const std::string& report_index_js() {
  static const std::string s = R"JS(// The table of events: window.REPORT_EVENTS (data/events.js) holds one array per event:
// 0 page, 1 UTC, 2 asteroid, 3 star, 4 Gaia source_id, 5 magnitude, 6 separation (arcsec),
// 7 precise separation (mas), 8 maximum duration (s), 9 shadow width (km), 10 shadow speed (km/s),
// 11 Sun elongation (deg), 12 Moon separation (deg), 13 Moon illumination, 14 touches the Earth,
// 15 RUWE, 16 flags, 17 band.
"use strict";
(function () {
  function fixed(d) {
    return function (v, type) {
      if (v === null || v === undefined) return type === "display" ? "" : (type === "sort" ? -1e300 : "");
      return type === "display" ? Number(v).toFixed(d) : v;
    };
  }
  function text(v, type) {
    if (type !== "display") return v;
    return $("<div>").text(v === null ? "" : v).html();
  }
  var columns = [
    { title: "UTC", data: 1, render: function (v, type, row) {
        return type === "display" ? '<a href="' + row[0] + '">' + text(v.replace("T", " "), type) + "</a>" : v; } },
    { title: "Asteroid", data: 2, render: text },
    { title: "Star", data: 3, render: text },
    { title: "Gaia source_id", data: 4, render: text },
    { title: "Mag", data: 5, render: function (v, type, row) {
        var f = fixed(2)(v, type); return type === "display" && f !== "" ? f + " " + row[17] : f; } },
    { title: "Sep (\u2033)", data: 6, render: fixed(1) },
    { title: "Sep (mas)", data: 7, render: fixed(1) },
    { title: "Max dur. (s)", data: 8, render: fixed(2) },
    { title: "Width (km)", data: 9, render: fixed(1) },
    { title: "Speed (km/s)", data: 10, render: fixed(2) },
    { title: "Sun elong. (\u00b0)", data: 11, render: fixed(1) },
    { title: "Moon sep. (\u00b0)", data: 12, render: fixed(1) },
    { title: "Moon illum.", data: 13, render: fixed(2) },
    { title: "On Earth", data: 14, render: function (v, type) {
        if (type !== "display") return v === true ? 1 : v === false ? 0 : -1;
        return v === true ? '<span class="yes">yes</span>' : v === false ? "no" : ""; } },
    { title: "RUWE", data: 15, render: fixed(2) },
    { title: "Flags", data: 16, render: text, className: "flags", orderable: false }
  ];

  // Filters of the form: times compared as ISO text (a prefix such as 2025-04 works), magnitude at
  // most, asteroid by part of its name, and the shadow touching the Earth.
  function value(id) { return ($("#" + id).val() || "").trim(); }
  $.fn.dataTable.ext.search.push(function (settings, data, index, row) {
    var from = value("f-from"), to = value("f-to"), g = value("f-gmax"), a = value("f-asteroid").toLowerCase();
    if (from && row[1] < from) return false;
    if (to && row[1] >= to) return false;
    if (g !== "" && !isNaN(Number(g)) && (row[5] === null || row[5] > Number(g))) return false;
    if (a && row[2].toLowerCase().indexOf(a) < 0) return false;
    if ($("#f-earth").prop("checked") && row[14] !== true) return false;
    return true;
  });

  $(function () {
    var table = $("#events").DataTable({
      data: window.REPORT_EVENTS || [],
      columns: columns,
      deferRender: true,
      order: [[0, "asc"]],
      pageLength: 50,
      lengthMenu: [[25, 50, 100, 500, -1], [25, 50, 100, 500, "all"]]
    });
    function count() {
      var n = table.rows({ search: "applied" }).count();
      $("#f-count").text(n + " of " + table.rows().count() + " events");
    }
    $("#filters input").on("input change", function () { table.draw(); });
    table.on("draw", count);
    count();
    window.REPORT_TABLE = table;
    window.REPORT_READY_MS = performance.now();  // since the navigation started
    window.REPORT_READY = true;
  });
})();
)JS";
  return s;
}

const std::string& report_event_js() {
  static const std::string s = R"JS(// The map of an event's page: coastlines (window.COASTLINES), the night side at the closest
// approach, and the path (window.REPORT_EVENT.path, GeoJSON from evpath) with time ticks each minute
// on the centre line. Longitude and latitude on a plain grid (EPSG:4326): no map tiles.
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
        if (k % every === 0) m.bindTooltip(t[2], { permanent: true, direction: "right", className: "tick-label", offset: [4, 0] });
        stats.ticks += 1;
      });
    }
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
  return s;
}
