// Ephemerides of a group of asteroids integrated together: the Sun, the planets, the Moon and the
// perturbing asteroids are evaluated once per stage time for every member that needs that time,
// and each member's points are to the bit those of the same asteroid in a group of its own
// (mkephem is a group of one).
//
// The method. The nodes t_k = start + k h, h = step / m, m = ceil(step / 0.5) (h at most 0.5 day;
// the points are every m-th node; node times are start + (k div m) step + (k mod m) h, so a point's
// node is its date exactly). Each member is carried from its elements' epoch to the node nearest
// it by its own adaptive integration (OrbitModel::propagate), then node to node by fixed steps of
// Runge-Kutta-Fehlberg 7(8) (Fehlberg's 13-stage tableau). A step whose embedded 7th-order
// estimate exceeds the tolerance (odeint's norm: max over components of |err_i| / (tol + tol
// (|x_i| + h |dxdt_i|)), tol 1e-14) is redone by that member alone as two halves, each checked
// and halved again where needed (at most kMaxHalvings deep), the bodies evaluated at its own
// times. Members of one epoch (one nearest node) therefore share every step's evaluations.
//
// The light time needs no integration back: each member keeps its states and accelerations at its
// last K + 1 nodes (the acceleration at a node is the first stage of the step from it), and the
// place at t - tau comes from the quintic Hermite polynomial of the node interval holding t - tau.
// K = ceil(tau_max / h) + 1 with tau_max = (a (1 + e) + 1.02 AU) / c, a bound of the distance from
// the Earth; the first point needs nodes before the start, so a member is integrated to node -K
// first. tau is iterated as by astrometric_place (to 1e-12 day, at most 20 times). The Earth and
// the Sun at each point come from the same shared evaluations.
//
// The perturbing asteroids' tables depend on their first date, which follows from a member's
// epoch and span (member_span); the group makes one set of tables per distinct first date
// (usually one), covering the spans of all members of that date, and each member leaves out the
// perturber of its own number, as select_perturbers does for an asteroid alone.
//
// Memory: the perturbers' tables (16 x 48 bytes every 2 days of the span per distinct first
// date), the evaluations of one step (at most 11 times x 1.3 kB), and per member its elements and
// EphemerisSpec, its state, its K + 1 history nodes (80 bytes each; K is 2 for the main belt at a
// 0.25-day step, at most about 25 for an aphelion of 1000 AU) and its points (40 bytes each).
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "formats/ephemfile.h"
#include "orbit/ephemwriter.h"
#include "orbit/orbit.h"

// The Julian dates a member's integration reaches (the DE file must cover them) and the span for
// which its perturbers' tables are made (perturbers_lo, perturbers_hi).
struct MemberSpan {
  double lo = 0.0, hi = 0.0;
  double perturbers_lo = 0.0, perturbers_hi = 0.0;
  int history = 0;  // K: the nodes kept before the current one for the light time
};
MemberSpan member_span(const Elements& el, double start, double step, long points, double c);

// mkephem's refusal of an asteroid whose integration the DE file (at de_path, its span covering JD
// span_lo to span_hi) does not cover: "PATH: the DE file does not cover JD ... (dates), which the
// elements' epoch ... and the points from ... to ... need; it covers JD ... (dates)"; "" when it is
// covered.
std::string uncovered_span(const Elements& el, double start, double step, long points, double c, double span_lo,
                           double span_hi, const std::string& de_path);

// A member's result: its points, or why it has none (el and spec point into the group).
struct MemberResult {
  size_t index = 0;          // the order of add()
  const Elements* el = nullptr;
  const EphemerisSpec* spec = nullptr;
  std::vector<EphemPoint> points;  // points of its EphemerisSpec, or empty on failure
  std::string error;               // "" on success
  long halved = 0;                 // steps redone in halves (by the member's own evaluations)
};

class EphemerisGroup {
 public:
  static constexpr int kMaxHalvings = 16;

  // perturbers: the perturbing asteroids of every member (each leaves out its own number); start,
  // step and points: the points of every member. de must outlive the group.
  EphemerisGroup(JplReader& de, const DeConstants& k, ForceModel forces, std::vector<Perturber> perturbers,
                 double start, double step, long points);
  // Adds a member; its EphemerisSpec's jd0, step and points must be the group's (else an OrbitError).
  // Returns its index.
  size_t add(const Elements& el, const EphemerisSpec& spec);
  size_t size() const { return els_.size(); }

  // Integrates every member and hands each result to done, in the order of add(), when all are
  // complete. A member that fails (elements out of range, the DE file not covering its span,
  // the step control failing) fails alone.
  void run(const std::function<void(const MemberResult&)>& done);

  double tol = 1e-14;

 private:
  JplReader& de_;
  DeConstants k_;
  ForceModel forces_;
  std::vector<Perturber> perturbers_;
  double start_, step_;
  long points_;
  std::deque<Elements> els_;  // a deque: results point into it
  std::deque<EphemerisSpec> specs_;
};

// The points of one asteroid (a group of one); a failure is an OrbitError.
std::vector<EphemPoint> ephemeris_points(JplReader& de, const DeConstants& k, ForceModel forces,
                                         const std::vector<Perturber>& perturbers, const Elements& el, double start,
                                         double step, long points);
