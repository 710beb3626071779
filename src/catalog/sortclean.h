// Sorting and de-duplication of a window's events, on the window's list in memory.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

inline constexpr double clean_window = 0.0035;  // days: reports of one star closer than this form a group
inline constexpr double same_place = 4.84813681109536e-6;  // 1 arcsecond, radians

// Exchange sort with early stop into ascending order of event time. Ev has the member jds (event
// time, Julian date). Events of equal time keep their order; a time that is not a number causes no
// exchange. Elements are moved whole and never changed.
template <class Ev>
void sort_events(std::vector<Ev>& ev) {
  const size_t n = ev.size();
  if (n <= 1) return;
  for (size_t pass = 1; pass <= n; ++pass) {
    bool exchanged = false;
    for (size_t j = 0; j + 1 < n; ++j) {
      if (ev[j].jds > ev[j + 1].jds) {
        std::swap(ev[j], ev[j + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
}

// Whether two events report the same star: the same catalog code and star name, or one Gaia
// ("GA  ") and one HIP2 ("HP  ") event whose star places (rastr, decstr, radians) agree within 1".
// Ev has the members catcode[4], strname[13], rastr, decstr.
template <class Ev>
bool same_star(const Ev& a, const Ev& b) {
  if (std::memcmp(a.catcode, b.catcode, 4) == 0) return std::memcmp(a.strname, b.strname, 13) == 0;
  const bool ga = std::memcmp(a.catcode, "GA  ", 4) == 0, gb = std::memcmp(b.catcode, "GA  ", 4) == 0;
  const bool ha = std::memcmp(a.catcode, "HP  ", 4) == 0, hb = std::memcmp(b.catcode, "HP  ", 4) == 0;
  if (!((ga && hb) || (ha && gb))) return false;
  // Haversine form: exact for small angles.
  const double sd = std::sin(0.5 * (a.decstr - b.decstr));
  const double sa = std::sin(0.5 * (a.rastr - b.rastr));
  const double h = sd * sd + std::cos(a.decstr) * std::cos(b.decstr) * sa * sa;
  return 2.0 * std::asin(std::sqrt(std::fmin(h, 1.0))) <= same_place;
}

// The grouping rule of the de-duplication on a sorted list of reports of one star: each record
// starts a group of every record whose time differs from its own by less than clean_window; a
// record alone stays, a group keeps its last Gaia ("GA  ") member and loses everything when it has
// none; the next group starts after the group's last member. Passes repeat until one changes
// nothing.
template <class Ev>
void clean_one_star(std::vector<Ev>& ev) {
  std::vector<Ev> kept;
  for (;;) {
    const size_t n = ev.size();
    kept.clear();
    size_t i = 0;
    while (i < n) {
      const double t0 = ev[i].jds;
      size_t k = 0, last = 0, last_gaia = 0;
      bool any_gaia = false;
      for (size_t l = 0; l < n; ++l) {
        if (std::fabs(ev[l].jds - t0) < clean_window) {
          ++k;
          last = l;
          if (std::memcmp(ev[l].catcode, "GA  ", 4) == 0) {
            last_gaia = l;
            any_gaia = true;
          }
        }
      }
      if (k == 1) {
        kept.push_back(ev[i]);
      } else if (any_gaia) {
        kept.push_back(ev[last_gaia]);
      }
      i = k == 0 ? i + 1 : last + 1;
    }
    const bool changed = kept.size() != n;
    ev.swap(kept);
    if (!changed) return;
  }
}

// De-duplication of a sorted event list: drops a star reported twice (from two segments, or from
// both catalogs). Only reports of the same star (same_star, taken transitively) are grouped, by
// clean_one_star; events of distinct stars always stay. The kept events come back in time order.
template <class Ev>
void clean_events(std::vector<Ev>& ev) {
  const size_t n = ev.size();
  if (n <= 1) return;
  // Stars: classes of the relation same_star, each named by its first event.
  std::vector<size_t> star(n);
  std::iota(star.begin(), star.end(), size_t{0});
  auto root = [&](size_t i) {
    while (star[i] != i) i = star[i] = star[star[i]];
    return i;
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t l = i + 1; l < n; ++l)
      if (same_star(ev[i], ev[l])) {
        size_t a = root(i), b = root(l);
        if (a != b) star[a > b ? a : b] = a < b ? a : b;
      }
  std::vector<Ev> out, one;
  for (size_t s = 0; s < n; ++s) {
    if (root(s) != s) continue;
    one.clear();
    for (size_t i = s; i < n; ++i)
      if (root(i) == s) one.push_back(ev[i]);
    if (one.size() > 1) clean_one_star(one);
    out.insert(out.end(), one.begin(), one.end());
  }
  sort_events(out);
  ev.swap(out);
}
