#!/usr/bin/env python3
"""Opens a web report of tavolmink_batch in headless Chromium and tells what the pages hold.

Reads a JSON request on standard input:
  {"site": DIR, "artifacts": DIR, "filters": [{"f-gmax": "16.5"}, ...], "event": "events/ID/index.html",
   "bench": N, "pages": ["sites/1-NAME/index.html", ...]}
and writes a JSON answer on standard output:
  {"index": {"rows": N, "drawn": N, "severe": [...], "links": N, "missing": [...], "ready_ms": T},
   "filters": [{"shown": N, "info": TEXT, "ms": T}, ...],
   "event": {"map": {...}, "geojson_features": N, "severe": [...], "links": N, "missing": [...]},
   "bench": {"loads": [ms, ...]}, "pages": [{"page": P, "ready": B, "total": N, "map": {...},
   "severe": [...], "missing": [...]}], "screenshots": [paths]}
Each filter is typed into the index's form (after clearing it) and the rows the table then shows
are counted ("ms": the wall time from clearing the form to the count). "drawn" is the number of
table rows in the page's DOM (rows are drawn as they come into view). Links are every href and src
of the pages and every event page of the index: each must be a file:// URL of a file that exists or
a data: URL made in the page (nothing is fetched from the network).
Exit status 77 with a message on standard error when the browser cannot start.
"""
import json
import os
import sys
import tempfile
import time
import urllib.parse

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", "--window-size=1400,1000"]


def start_browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except Exception as e:  # python3-selenium missing
        print("python3-selenium cannot be imported: %s" % e, file=sys.stderr)
        sys.exit(77)
    chromium = next((p for p in ("/usr/bin/chromium", "/usr/bin/chromium-browser") if os.path.exists(p)), None)
    driver_bin = next((p for p in ("/usr/bin/chromedriver",) if os.path.exists(p)), None)
    if not chromium or not driver_bin:
        print("chromium or chromedriver is not installed", file=sys.stderr)
        sys.exit(77)
    opts = webdriver.ChromeOptions()
    for f in FLAGS:
        opts.add_argument(f)
    opts.add_argument("--user-data-dir=" + profile)
    opts.binary_location = chromium
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(driver_bin), options=opts)
    except Exception as e:
        print("the browser cannot start: %s" % str(e).splitlines()[0], file=sys.stderr)
        sys.exit(77)


def wait_ready(drv, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        if drv.execute_script("return window.REPORT_READY === true"):
            return True
        time.sleep(0.02)
    return False


def severe(drv):
    return [e["message"] for e in drv.get_log("browser") if e.get("level") == "SEVERE"]


def check_links(drv, extra=()):
    urls = drv.execute_script(
        "return Array.from(document.querySelectorAll('[href],[src]')).map(e => e.href || e.src)")
    urls = list(urls) + list(extra)
    missing = []
    for u in urls:
        p = urllib.parse.urlparse(u)
        if p.scheme == "data":
            continue
        if p.scheme != "file":
            missing.append(u)
            continue
        path = urllib.parse.unquote(p.path)
        if not os.path.isfile(path):
            missing.append(u)
    return len(urls), missing


def main():
    req = json.load(sys.stdin)
    site = os.path.abspath(req["site"])
    artifacts = req.get("artifacts") or tempfile.mkdtemp()
    os.makedirs(artifacts, exist_ok=True)
    out = {"screenshots": []}
    with tempfile.TemporaryDirectory() as profile:
        drv = start_browser(profile)
        try:
            index = "file://" + urllib.parse.quote(os.path.join(site, "index.html"))
            t0 = time.time()
            drv.get(index)
            ready = wait_ready(drv)
            wall = (time.time() - t0) * 1000
            rows = drv.execute_script("return window.REPORT_TABLE ? window.REPORT_TABLE.total : -1")
            drawn = drv.execute_script("return document.querySelectorAll('#events tr.ev').length")
            pages = drv.execute_script(
                "var d = window.REPORT_EVENTS || {columns: [], rows: []}, k = d.columns.indexOf('id');"
                "return d.rows.map(r => new URL('events/' + encodeURIComponent(r[k]) + '/index.html', document.baseURI).href)")
            n, missing = check_links(drv, pages)
            shot = os.path.join(artifacts, "index.png")
            drv.save_screenshot(shot)
            out["screenshots"].append(shot)
            out["index"] = {"ready": ready, "rows": rows, "drawn": drawn, "severe": severe(drv), "links": n,
                            "missing": missing,
                            "ready_ms": drv.execute_script("return window.REPORT_READY_MS || null"),
                            "wall_ms": wall}
            out["filters"] = []
            for f in req.get("filters", []):
                t0 = time.time()
                for fid in ("f-from", "f-to", "f-gmax", "f-asteroid", "f-search", "f-site"):
                    for el in drv.find_elements("id", fid):
                        if el.tag_name == "select":
                            drv.execute_script("arguments[0].value = ''; arguments[0].dispatchEvent(new Event('change'))", el)
                        else:
                            el.clear()
                if drv.find_element("id", "f-earth").is_selected():
                    drv.find_element("id", "f-earth").click()
                for fid, value in f.items():
                    el = drv.find_element("id", fid)
                    if fid == "f-earth":
                        if value:
                            el.click()
                    elif el.tag_name == "select":
                        drv.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'))",
                                           el, value)
                    else:
                        el.send_keys(value)
                shown = drv.execute_script("return window.REPORT_TABLE.shown")
                info = drv.find_element("id", "f-count").text
                out["filters"].append({"shown": shown, "info": info, "ms": (time.time() - t0) * 1000})
            if req.get("filters"):
                shot = os.path.join(artifacts, "index-filtered.png")
                drv.save_screenshot(shot)
                out["screenshots"].append(shot)
            out["index"]["severe"] += severe(drv)

            if req.get("event"):
                page = os.path.join(site, req["event"])
                drv.get("file://" + urllib.parse.quote(page))
                ready = wait_ready(drv)
                m = drv.execute_script("return window.REPORT_MAP || null")
                n, missing = check_links(drv)
                features = None
                pj = os.path.join(os.path.dirname(page), "path.js")
                if os.path.exists(pj):  # window.REPORT_PATH = {GeoJSON};\nwindow.REPORT_TICKS = [...];
                    text = open(pj, encoding="utf-8").read()
                    gj = text[text.index("=") + 1:text.index(";\nwindow.REPORT_TICKS")]
                    features = len(json.loads(gj)["features"])
                shot = os.path.join(artifacts, "event.png")
                drv.save_screenshot(shot)
                out["screenshots"].append(shot)
                out["event"] = {"ready": ready, "map": m, "geojson_features": features, "severe": severe(drv),
                                "links": n, "missing": missing}

            out["pages"] = []
            for k, rel in enumerate(req.get("pages", [])):
                page = os.path.join(site, rel)
                drv.get("file://" + urllib.parse.quote(page))
                ready = wait_ready(drv)
                n, missing = check_links(drv)
                shot = os.path.join(artifacts, "page%d.png" % k)
                drv.save_screenshot(shot)
                out["screenshots"].append(shot)
                out["pages"].append({"page": rel, "ready": ready,
                                     "total": drv.execute_script("return window.REPORT_TABLE ? window.REPORT_TABLE.total : null"),
                                     "map": drv.execute_script("return window.REPORT_MAP || null"),
                                     "severe": severe(drv), "missing": missing})

            if req.get("bench"):
                loads = []
                for _ in range(int(req["bench"])):
                    t0 = time.time()
                    drv.get(index)
                    wait_ready(drv)
                    loads.append({"wall_ms": (time.time() - t0) * 1000,
                                  "ready_ms": drv.execute_script("return window.REPORT_READY_MS || null")})
                out["bench"] = {"loads": loads}
        finally:
            drv.quit()
    json.dump(out, sys.stdout)
    print()


if __name__ == "__main__":
    main()
