// mkephem: writes the asteroid ephemeris ephem.tem for one asteroid from its osculating elements,
// by numerical integration with the perturbations of the Sun, the eight planets and the Moon.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/orbit.h"
#include "common/outfile.h"
#include "common/toolcli.h"
#include "driver/ephemfile.h"
#include "shared/paths.h"
#include "time/calendar.h"

namespace {

const char* kHelp =
    "Usage: mkephem [options] ELEMENTS [OBJECT]\n"
    "\n"
    "Writes the asteroid ephemeris file (default ephem.tem) for one asteroid.\n"
    "\n"
    "ELEMENTS: osculating heliocentric elements, ecliptic and equinox J2000, either a CSV table\n"
    "with the columns name, epoch_mjd (TDB), a (AU), e, i, om, w, ma (degrees) and optionally H, G,\n"
    "diameter_km (the layout of data/asteroids.csv), or lines of the MPC's MPCORB format; either\n"
    "plain or gzip-compressed (MPCORB.DAT.gz is read as it is).\n"
    "OBJECT picks one: its number (\"1\" or \"(1)\"), a word of its name (\"Ceres\"), or its full\n"
    "name; it may be left out when the file holds one object.\n"
    "\n"
    "Options:\n"
    "  --start DATE      first point: a Julian date, or YYYY-MM-DD[Thh:mm[:ss]] (TDB)\n"
    "                    (default: the elements' epoch)\n"
    "  --step DAYS       time between points (default 1)\n"
    "  --points N        number of points (default 60; at least 12 give the program one window)\n"
    "  --name TEXT       asteroid name, 25 characters at most (default: the elements' name,\n"
    "                    \"1 Ceres (A801 AA)\" written as \"(1) Ceres\")\n"
    "  --diameter KM     diameter (default: the table's diameter_km, else 0)\n"
    "  --fdisp C         print disposition letter: P, D or another (default O: no printing)\n"
    "  --de FILE         JPL DE binary file (default: the program's de440.dat, under $KESTU_DATA\n"
    "                    when set); it must cover the elements' epoch and all points\n"
    "  --two-body        the Sun's attraction alone (no perturbations)\n"
    "  -o FILE           output (default ephem.tem)\n"
    "\n"
    "The orbit is integrated in the barycentric frame with Runge-Kutta-Fehlberg 7(8) and step\n"
    "control (Boost.Odeint, tolerance 1e-14), the Sun, Mercury to Neptune, the Earth and the Moon\n"
    "attracting the asteroid, their places and GM constants from the DE file (DE440's GM values\n"
    "for any the file lacks). Each point is the geocentric astrometric place: ICRF right\n"
    "ascension and declination in degrees of the asteroid at t - tau seen from the Earth at t,\n"
    "tau the light time (iterated), no aberration; the geocentric distance in AU along that path;\n"
    "the solar elongation in degrees. Times are TDB, which the program takes as its E.T.\n"
    "\n"
    "Records written: 1 a text line saying what wrote the file; 2 to 5 the header (numeph = the\n"
    "number of points, jd0 = the first point, units = the step, hcoef/gcoef = H and G); 6 the\n"
    "first point (the program reads records 7 to numeph+5, that is every point but the first);\n"
    "7 onward the following points. Exit status 0 on success, 1 on any failure; the output is\n"
    "written under a temporary name and renamed when complete.\n";

double parse_date(const std::string& s) {
  double jd;
  if (parse_number(s, jd)) return jd;
  int y, mo, d, h = 0, mi = 0;
  double sec = 0.0;
  char sep;
  int n = std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &d, &sep, &h, &mi, &sec);
  if (n < 3 || (n > 3 && n < 6) || (n > 3 && sep != 'T' && sep != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31)
    throw ToolError("--start \"" + s + "\" is neither a Julian date nor YYYY-MM-DD[Thh:mm[:ss]]");
  return julian(y, mo, d, h, mi, sec);
}

uint8_t host_little_endian() {
  uint16_t probe = 1;
  unsigned char b;
  std::memcpy(&b, &probe, 1);
  return b == 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_tool("mkephem", argc, argv, [](std::vector<std::string>& args) {
    ArgReader a(args);
    std::string out = "ephem.tem", de_path = de440_path(), name, start, elements, object;
    double step = 1.0, diameter = -1.0;
    long points = 60;
    char fdisp = 'O';
    bool two_body = false;
    std::vector<std::string> operands;
    while (a.more()) {
      if (a.option("--help") || a.option("-h")) {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a.option("--start")) {
        start = a.value();
      } else if (a.option("--step")) {
        step = a.number();
      } else if (a.option("--points")) {
        points = a.integer();
      } else if (a.option("--name")) {
        name = a.value();
      } else if (a.option("--diameter")) {
        diameter = a.number();
      } else if (a.option("--fdisp")) {
        std::string v = a.value();
        if (v.size() != 1) throw ToolError("--fdisp takes one letter");
        fdisp = v[0];
      } else if (a.option("--de")) {
        de_path = a.value();
      } else if (a.option("--two-body")) {
        two_body = true;
      } else if (a.option("-o") || a.option("--output")) {
        out = a.value();
      } else {
        std::string s = a.next();
        if (s.size() > 1 && s[0] == '-' && !(s.size() > 1 && std::isdigit(static_cast<unsigned char>(s[1]))))
          throw ToolError("unknown option " + s + " (see --help)");
        operands.push_back(s);
      }
    }
    if (operands.empty() || operands.size() > 2) throw ToolError("give the elements file and the object (see --help)");
    elements = operands[0];
    if (operands.size() == 2) object = operands[1];
    if (!(step > 0.0)) throw ToolError("--step must be positive");
    if (points < 2 || points > 10000000) throw ToolError("--points must lie between 2 and 10000000");
    if (name.size() > 25) throw ToolError("--name is longer than 25 characters");

    std::vector<Elements> list = read_elements_file(elements);
    const Elements& el = find_object(list, object, elements);
    if (name.empty()) {
      // "1 Ceres (A801 AA)" as the tables write it becomes "(1) Ceres"
      std::smatch m;
      if (std::regex_match(el.name, m, std::regex("([0-9]+) +([^ (]+)( *\\(.*\\))?")))
        name = "(" + m[1].str() + ") " + m[2].str();
      else
        name = el.name;
      name = name.substr(0, 25);
    }
    if (diameter < 0.0) diameter = el.diameter;
    double jd0 = start.empty() ? el.epoch : parse_date(start);

    JplReader de(de_path, host_little_endian());
    DeConstants k = de_constants(de);
    OrbitModel model(de, k, !two_body, el.epoch);
    State x = model.initial_state(el);

    PendingFile pending(out);
    {
      DirectFile f(pending.temp_path(), ephem_reclen, DirectFile::Mode::ReadWrite);
      EphemHeader h = make_ephem_header(name, fdisp, jd0, static_cast<int32_t>(points), step, diameter);
      h.hcoef = el.h;
      h.gcoef = el.g;
      std::string iden = "elements of " + el.name + ", epoch JD " + std::to_string(el.epoch) + " TDB";
      std::memcpy(h.iden, iden.data(), std::min(iden.size(), sizeof h.iden));
      std::memcpy(h.ref, "mkephem", 7);
      write_ephem_header(f, h);
      unsigned char rec1[ephem_reclen];
      std::memset(rec1, ' ', sizeof rec1);
      std::string text = std::string("mkephem: geocentric astrometric ICRF places, TDB, ") +
                         (two_body ? "two-body orbit" : "perturbed orbit");
      std::memcpy(rec1, text.data(), std::min(text.size(), sizeof rec1));
      f.write(1, rec1);
      double t = el.epoch;
      for (long n = 0; n < points; ++n) {
        double tn = jd0 + static_cast<double>(n) * step;
        model.propagate(x, t, tn);
        t = tn;
        Place p = astrometric_place(model, x, tn, k.c);
        write_ephem_point(f, 6 + n, {tn, p.ra, p.dec, p.dist, p.sel});
      }
      f.close();
    }
    pending.commit();
    std::fprintf(stderr, "mkephem: %ld points of %s from JD %.5f every %g days written to %s (%s, %d constants from %s)\n",
                 points, name.c_str(), jd0, step, out.c_str(), two_body ? "two-body" : "perturbed", k.from_file,
                 de_path.c_str());
    return 0;
  });
}
