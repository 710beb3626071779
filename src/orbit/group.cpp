// Ephemerides of a group of asteroids integrated together (see group.h).
#include "orbit/group.h"

#include <cstdio>

#include "time/calendar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// Fehlberg's 7(8) tableau (as Boost.Odeint's runge_kutta_fehlberg78 has it): the nodes, the
// stages' weights, the 8th-order weights and the difference to the 7th-order ones.
constexpr double kC[13] = {0.0, 2.0 / 27, 1.0 / 9, 1.0 / 6, 5.0 / 12, 1.0 / 2, 5.0 / 6, 1.0 / 6, 2.0 / 3, 1.0 / 3, 1.0, 0.0, 1.0};
// Row i weights the derivatives of stages 0 to i - 1, and its sum equals the node kC[i]: row 2
// gives 1/36 + 1/12 = 1/9. Entries not listed are zero, and rk78_step skips zero weights.
constexpr double kA[13][12] = {
    {},
    {2.0 / 27},
    {1.0 / 36, 1.0 / 12},
    {1.0 / 24, 0, 1.0 / 8},
    {5.0 / 12, 0, -25.0 / 16, 25.0 / 16},
    {1.0 / 20, 0, 0, 1.0 / 4, 1.0 / 5},
    {-25.0 / 108, 0, 0, 125.0 / 108, -65.0 / 27, 125.0 / 54},
    {31.0 / 300, 0, 0, 0, 61.0 / 225, -2.0 / 9, 13.0 / 900},
    {2.0, 0, 0, -53.0 / 6, 704.0 / 45, -107.0 / 9, 67.0 / 90, 3.0},
    {-91.0 / 108, 0, 0, 23.0 / 108, -976.0 / 135, 311.0 / 54, -19.0 / 60, 17.0 / 6, -1.0 / 12},
    {2383.0 / 4100, 0, 0, -341.0 / 164, 4496.0 / 1025, -301.0 / 82, 2133.0 / 4100, 45.0 / 82, 45.0 / 164, 18.0 / 41},
    {3.0 / 205, 0, 0, 0, 0, -6.0 / 41, -3.0 / 205, -3.0 / 41, 3.0 / 41, 6.0 / 41, 0},
    {-1777.0 / 4100, 0, 0, -341.0 / 164, 4496.0 / 1025, -289.0 / 82, 2193.0 / 4100, 51.0 / 82, 33.0 / 164, 12.0 / 41, 0, 1.0}};
constexpr double kB[13] = {0, 0, 0, 0, 0, 34.0 / 105, 9.0 / 35, 9.0 / 35, 9.0 / 280, 9.0 / 280, 0, 41.0 / 840, 41.0 / 840};
// Only stages 0, 10, 11 and 12 enter, so the error estimate is 41/840 times (k11 + k12 - k0 -
// k10).
constexpr double kDB[13] = {-41.0 / 840, 0, 0, 0, 0, 0, 0, 0, 0, 0, -41.0 / 840, 41.0 / 840, 41.0 / 840};

// Division rounded down, where plain / rounds toward zero; m must be positive. For a = -5 and m =
// 4 it gives -2, which leaves the remainder 3, so nodes before the start still get a remainder
// from 0 to m - 1.
long floor_div(long a, long m) { return a >= 0 ? a / m : -((-a + m - 1) / m); }

// The grid of nodes: every m-th node is a point, and its time is the point's date exactly.
struct Grid {
  double start, step, h;
  long m;
  Grid(double start_, double step_) : start(start_), step(step_) {
    // A step of 1 day gives m = 2 and h = 0.5; a step of 0.25 gives m = 1. The 1e-9 keeps a
    // quotient that rounding has put just above a whole number from adding a node, and the maximum
    // keeps m at 1 for very small steps.
    m = std::max(1L, static_cast<long>(std::ceil(step / 0.5 - 1e-9)));
    h = step / static_cast<double>(m);
  }
  // Computed from k each time and not by adding h up, so a node has the same bits whichever pass
  // or member asks, as the bitwise lookup of StepCache needs. With step 1 and m = 2, k = -3 gives
  // q = -2 and r = 1, which is start - 1.5.
  double time(long k) const {
    const long q = floor_div(k, m), r = k - q * m;
    return start + static_cast<double>(q) * step + static_cast<double>(r) * h;
  }
};

// A node of a member's history: its time, state and acceleration.
struct Node {
  double t;
  // Position in the first three components, velocity in the last three.
  State x;
  double acc[3];
};

// The evaluations of one step, shared by the members: one entry per distinct time (by its bits),
// the attractors of each set of perturbers' tables filled when first asked for.
class StepCache {
 public:
  explicit StepCache(const std::vector<const OrbitModel*>& sets) : sets_(sets) {}
  // Finds or creates the entry of t, then fills the part of the given set if it is not ready. The
  // reference holds until next() releases the entry for reuse.
  const Attractors& at(double t, size_t set) {
    Entry* e = nullptr;
    for (size_t i = 0; i < used_ && !e; ++i)
      if (std::bit_cast<uint64_t>(entries_[i].t) == std::bit_cast<uint64_t>(t)) e = &entries_[i];
    if (!e) {
      // Entries beyond used_ are left over from earlier steps; they are taken again with their
      // buffers, and clearing ready below marks their old contents as stale.
      if (used_ == entries_.size()) entries_.emplace_back();
      e = &entries_[used_++];
      e->t = t;
      e->a.resize(sets_.size());
      e->ready.assign(sets_.size(), 0);
    }
    if (!e->ready[set]) {
      Attractors& a = e->a[set];
      const OrbitModel& m = *sets_[set];
      // The planets depend on the time alone, so if another set is already filled at this time its
      // 10 bodies of 6 numbers are copied. The perturbing asteroids come from each set's own
      // tables and are evaluated for each set.
      size_t other = sets_.size();
      for (size_t s = 0; s < sets_.size(); ++s)
        if (e->ready[s]) other = s;
      // Without planets the body array is left unfilled, which is why run() then asks the model
      // for the Earth and the Sun directly.
      if (!m.forces().planets) {
      } else if (other < sets_.size()) {
        std::copy(&e->a[other].body[0][0], &e->a[other].body[0][0] + 60, &a.body[0][0]);
      } else {
        for (int b = 0; b < 10; ++b) m.body(OrbitModel::bodies[b], t, a.body[b]);
      }
      for (size_t k = 0; k < m.perturbers(); ++k) m.perturber(k, t, a.pert[k]);
      e->ready[set] = 1;
    }
    return e->a[set];
  }
  // A new step from the time t: only the entry of t is kept.
  void next(double t) {
    // The last stages of a step fall at its end. When that time has the bits of the next node,
    // their entry is kept and serves as the first stage of the next step; otherwise the node is
    // evaluated anew.
    size_t keep = used_;
    for (size_t i = 0; i < used_; ++i)
      if (std::bit_cast<uint64_t>(entries_[i].t) == std::bit_cast<uint64_t>(t)) keep = i;
    if (keep < used_) {
      std::swap(entries_[0], entries_[keep]);
      used_ = 1;
    } else {
      used_ = 0;
    }
  }

 private:
  struct Entry {
    double t = 0.0;
    std::vector<Attractors> a;
    std::vector<char> ready;
  };
  std::vector<const OrbitModel*> sets_;
  std::vector<Entry> entries_;
  size_t used_ = 0;
};

// The working state of one asteroid during run(). x is its state at node, and the passes move both
// together; a non-empty error takes the member out of the later work without touching the others.
struct Member {
  size_t index = 0;
  const Elements* el = nullptr;
  MemberSpan span;
  // Index into the sets of run(), and equally into the models given to StepCache.
  size_t set = 0;
  std::unique_ptr<OrbitModel> model;  // its own time origin and number
  long k_epoch = 0;                    // the node nearest the epoch
  // Starting at -K or earlier means that the ring is full by node 0, where the first point looks
  // back for the light time.
  long first = 0;                      // the first node of the forward pass: min(k_epoch, -K)
  long node = 0;                       // the node of x
  State x{};
  std::vector<Node> ring;              // the last K + 1 nodes, node j at j mod (K + 1)
  std::vector<EphemPoint> points;
  std::string error;
  long halved = 0;
  bool failed() const { return !error.empty(); }
};

// The Runge-Kutta-Fehlberg 7(8) step of m from (t, x), k1 the derivative there, by dt; eval(t)
// gives the attractors at t. Returns the error norm; xn the 8th-order solution.
template <class Eval>
double rk78_step(const OrbitModel& m, const State& x, const State& k1, double t, double dt, Eval& eval, double tol,
                 State& xn) {
  State k[13];
  // The first stage is the caller's derivative, so a step costs 12 new accelerations.
  k[0] = k1;
  for (int i = 1; i < 13; ++i) {
    State y;
    for (size_t j = 0; j < 6; ++j) {
      double sum = 0.0;
      for (int l = 0; l < i; ++l)
        if (kA[i][l] != 0.0) sum += kA[i][l] * k[l][j];
      y[j] = x[j] + dt * sum;
    }
    // dt may be negative, as in the backward pass. Stages 0 and 11, 3 and 7, and 10 and 12 share
    // their times, so the 13 stages need the attractors at only 10 distinct times.
    m.acceleration(eval(t + kC[i] * dt), y, k[i]);
  }
  double worst = 0.0;
  for (size_t j = 0; j < 6; ++j) {
    double sum = 0.0, err = 0.0;
    for (int i = 0; i < 13; ++i) {
      if (kB[i] != 0.0) sum += kB[i] * k[i][j];
      if (kDB[i] != 0.0) err += kDB[i] * k[i][j];
    }
    xn[j] = x[j] + dt * sum;
    // The scale grows with the component and its change over the step. For x = 2.5, a derivative
    // of 0.01 and dt = 0.25 it is tol times 3.5025. A returned norm of 1 or less means the step is
    // accepted.
    err = std::fabs(dt * err) / (tol + tol * (std::fabs(x[j]) + std::fabs(dt) * std::fabs(k1[j])));
    worst = std::max(worst, err);
  }
  return worst;
}

// A member's own evaluations (of the halved steps).
struct OwnEval {
  const OrbitModel& m;
  Attractors a;
  // Each call overwrites the one buffer, so a result must be used before the next call, as
  // rk78_step does.
  const Attractors& operator()(double t) {
    m.attractors(t, a);
    return a;
  }
};

// Carries x from ta to tb (k1 the derivative at ta): one step, or, when its error is too large,
// two halves by the member's own evaluations, each halved again where needed.
template <class Eval>
void advance(const OrbitModel& m, State& x, const State& k1, double ta, double tb, Eval& eval, double tol, int depth,
             long& halved) {
  // The trial result is kept apart from x, because a rejected step must leave x at ta for the
  // halves to start from.
  State xn;
  if (rk78_step(m, x, k1, ta, tb - ta, eval, tol, xn) <= 1.0) {
    x = xn;
    return;
  }
  // Each level halves the interval: at depth 16 a step of 0.5 day is down to about 7.6e-6 day. The
  // exception ends this member's integration only, since run() catches it for each member.
  if (depth >= EphemerisGroup::kMaxHalvings) {
    char b[200];
    std::snprintf(b, sizeof b, "the integration does not meet its tolerance with steps of %.3g day near JD %.6f",
                  std::fabs(tb - ta), ta);
    throw OrbitError(b);
  }
  // Counts each split, nested ones included, so one node step can add more than 1.
  ++halved;
  // The halves use stage times that other members do not share, so they are evaluated here and
  // stay out of the step's cache.
  OwnEval own{m, {}};
  const double tm = ta + 0.5 * (tb - ta);
  // The first half starts at the same point as the rejected step and reuses k1. It moves x to tm,
  // and only then can the derivative for the second half be taken.
  advance(m, x, k1, ta, tm, own, tol, depth + 1, halved);
  State km;
  m.acceleration(own(tm), x, km);
  advance(m, x, km, tm, tb, own, tol, depth + 1, halved);
}

// The position at tq from the quintic Hermite polynomial of the member's node interval holding
// tq, k the latest node.
std::array<double, 3> history_position(const Member& mb, long k, double tq) {
  const long size = static_cast<long>(mb.ring.size());
  // The same wrapped index as step_member uses when it stores a node. With a ring of 3, nodes 5, 6
  // and 7 are in slots 2, 0 and 1.
  auto node = [&](long j) -> const Node& { return mb.ring[static_cast<size_t>(j - floor_div(j, size) * size)]; };
  // Searches from the newest interval back to the oldest node kept, and takes the first interval
  // that starts at or before tq. Node k must therefore be stored before the call.
  for (long i = k - 1; i >= k - (size - 1); --i) {
    const Node& a = node(i);
    if (a.t > tq) continue;
    const Node& b = node(i + 1);
    // s runs from 0 at a to 1 at b. For tq at the latest node s is 1, all weights but h5 vanish,
    // and the result is exactly that node's position.
    const double h = b.t - a.t, s = (tq - a.t) / h;
    const double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
    const double h0 = 1.0 - 10.0 * s3 + 15.0 * s4 - 6.0 * s5, h5 = 10.0 * s3 - 15.0 * s4 + 6.0 * s5;
    const double h1 = s - 6.0 * s3 + 8.0 * s4 - 3.0 * s5, h4 = -4.0 * s3 + 7.0 * s4 - 3.0 * s5;
    const double h2 = 0.5 * (s2 - 3.0 * s3 + 3.0 * s4 - s5), h3 = 0.5 * (s3 - 2.0 * s4 + s5);
    std::array<double, 3> p;
    for (size_t j = 0; j < 3; ++j)
      p[j] = h0 * a.x[j] + h5 * b.x[j] + h * (h1 * a.x[j + 3] + h4 * b.x[j + 3]) + h * h * (h2 * a.acc[j] + h3 * b.acc[j]);
    return p;
  }
  throw OrbitError("the light time reaches beyond the nodes kept for it");
}

}  // namespace

MemberSpan member_span(const Elements& el, double start, double step, long points, double c) {
  const Grid g(start, step);
  MemberSpan s;
  // The aphelion distance plus 1.02 AU, divided by c in AU per day. For a = 2.77 and e = 0.08 that
  // is about 4.01 AU or 0.023 day; with h = 0.25 the quotient rounds up to 1, and history becomes
  // 2.
  const double tau_max = (el.a * (1.0 + el.e) + 1.02) / c;
  s.history = static_cast<int>(std::ceil(tau_max / g.h)) + 1;
  const double first = g.time(-s.history), last = start + static_cast<double>(points - 1) * step;
  // The node nearest the epoch can lie up to half a step to either side of it, so a whole h on
  // each side covers the way there.
  s.lo = std::min(el.epoch - g.h, first);
  s.hi = std::max(el.epoch + g.h, last);
  // The tables of the perturbers get a further day at both ends.
  s.perturbers_lo = s.lo - 1.0;
  s.perturbers_hi = s.hi + 1.0;
  return s;
}

EphemerisGroup::EphemerisGroup(JplReader& de, const DeConstants& k, ForceModel forces, std::vector<Perturber> perturbers,
                               double start, double step, long points)
    : de_(de), k_(k), forces_(forces), perturbers_(std::move(perturbers)), start_(start), step_(step), points_(points) {
  // Written as a negated condition so that a step that is not a number is refused too.
  if (!(step > 0.0 && points >= 1 && points <= 10000000 && std::isfinite(start)))
    throw OrbitError("the points of an ephemeris group are not usable");
  if (perturbers_.size() > kMaxPerturbers)
    throw OrbitError("more than " + std::to_string(kMaxPerturbers) + " perturbing asteroids");
}

size_t EphemerisGroup::add(const Elements& el, const EphemerisSpec& spec) {
  // Compared exactly, because run() uses the group's own grid for every member and the header must
  // describe those same points.
  if (spec.jd0 != start_ || spec.step != step_ || spec.points != points_)
    throw OrbitError(spec.name + ": its points are not the group's");
  // Both deques grow together, so one index serves for the elements and their specification.
  els_.push_back(el);
  specs_.push_back(spec);
  return els_.size() - 1;
}

// Works in stages: spans and sets, tables, each member to its nearest node, the backward pass, the
// forward pass that makes the points, and the results. A failure is stored in the member's error,
// and the later stages skip that member.
void EphemerisGroup::run(const std::function<void(const MemberResult&)>& done) {
  const Grid g(start_, step_);
  // The last point's node: 5 points with m = 2 end at node 8.
  const long last_node = (points_ - 1) * g.m;
  const double* cover = de_.header().span;
  std::vector<Member> mem(els_.size());

  // the members' spans, and one set of perturbers' tables per first date
  struct Set {
    double first, lo, hi;
    std::unique_ptr<OrbitModel> model;
    std::string error;
  };
  std::vector<Set> sets;
  for (size_t i = 0; i < els_.size(); ++i) {
    Member& mb = mem[i];
    mb.index = i;
    mb.el = &els_[i];
    mb.error = elements_problem(*mb.el);
    if (mb.failed()) continue;
    mb.span = member_span(*mb.el, start_, step_, points_, k_.c);
    if (!(mb.span.lo >= cover[0] && mb.span.hi <= cover[1])) {
      char b[300];
      std::snprintf(b, sizeof b,
                    "the DE file does not cover JD %.2f to %.2f, which the elements' epoch (JD %.2f) and the points "
                    "need; it covers JD %.2f to %.2f",
                    mb.span.lo, mb.span.hi, mb.el->epoch, cover[0], cover[1]);
      mb.error = b;
      continue;
    }
    // Without perturbers all members get the key 0.0 and so share one set.
    const double first = perturbers_.empty() ? 0.0 : OrbitModel::perturber_first(mb.span.perturbers_lo);
    if (!perturbers_.empty()) {
      // the perturbers' tables for this member alone must lie in the DE file, so that the tables
      // of its set (the union of its members') do
      const double last = OrbitModel::perturber_last(mb.span.perturbers_lo, mb.span.perturbers_hi);
      if (!(first >= cover[0] && last <= cover[1])) {
        char b[300];
        std::snprintf(b, sizeof b,
                      "the DE file does not cover JD %.2f to %.2f, over which the perturbing asteroids are tabulated "
                      "for the elements' epoch (JD %.2f) and the points; it covers JD %.2f to %.2f",
                      first, last, mb.el->epoch, cover[0], cover[1]);
        mb.error = b;
        continue;
      }
    }
    size_t s = 0;
    while (s < sets.size() && std::bit_cast<uint64_t>(sets[s].first) != std::bit_cast<uint64_t>(first)) ++s;
    if (s == sets.size()) sets.push_back({first, mb.span.perturbers_lo, mb.span.perturbers_hi, nullptr, ""});
    // The set grows to the union of its members' spans; the tables are made only after this loop,
    // when the union is final.
    sets[s].lo = std::min(sets[s].lo, mb.span.perturbers_lo);
    sets[s].hi = std::max(sets[s].hi, mb.span.perturbers_hi);
    mb.set = s;
  }
  std::vector<const OrbitModel*> models;
  for (Set& s : sets) {
    s.model = std::make_unique<OrbitModel>(de_, k_, forces_, s.first);
    s.model->tol = tol;
    try {
      if (!perturbers_.empty()) s.model->add_perturbers(perturbers_, s.lo, s.hi);
    } catch (const std::exception& e) {
      s.error = std::string("the perturbing asteroids: ") + e.what();
    }
    // Added even when the tables failed, so that the index of a set stays valid in models; the
    // members of that set are dropped below.
    models.push_back(s.model.get());
  }

  // each member from its epoch to its nearest node by its own integration
  for (Member& mb : mem) {
    if (mb.failed()) continue;
    if (!sets[mb.set].error.empty()) {
      mb.error = sets[mb.set].error;
      continue;
    }
    try {
      mb.model = std::make_unique<OrbitModel>(*sets[mb.set].model, mb.el->epoch, asteroid_number(mb.el->name));
      mb.model->tol = tol;
      // The nearest node, negative for an epoch before the start: an epoch 10.3 days after it with
      // h = 0.25 gives 41.2 and so node 41.
      mb.k_epoch = std::lround((mb.el->epoch - start_) / g.h);
      // An epoch at or before node -K needs no backward pass, since the forward pass can start
      // from the epoch's own node.
      mb.first = std::min(mb.k_epoch, static_cast<long>(-mb.span.history));
      mb.node = mb.k_epoch;
      mb.x = mb.model->initial_state(*mb.el);
      mb.model->propagate(mb.x, mb.el->epoch, g.time(mb.k_epoch));
      mb.ring.resize(static_cast<size_t>(mb.span.history) + 1);
      mb.points.reserve(static_cast<size_t>(points_));
    } catch (const std::exception& e) {
      mb.error = e.what();
    }
  }

  StepCache cache(models);
  // Handles node k for one member and then steps one node toward to. With keep set it first stores
  // the node in the ring and makes the point that falls on it; the backward pass leaves keep off,
  // because the forward pass visits those nodes again.
  auto step_member = [&](Member& mb, long k, long to, bool keep) {
    const double t = g.time(k);
    const Attractors& a = cache.at(t, mb.set);
    State k1;
    // This derivative serves twice: as the first stage of the step from here and as the
    // acceleration stored with the node.
    mb.model->acceleration(a, mb.x, k1);
    if (keep) {
      const long size = static_cast<long>(mb.ring.size());
      Node& nd = mb.ring[static_cast<size_t>(k - floor_div(k, size) * size)];
      nd.t = t;
      nd.x = mb.x;
      std::copy(k1.begin() + 3, k1.end(), nd.acc);
      if (k >= 0 && k % g.m == 0) {
        // the point of this node: the Earth and the Sun of the shared evaluation
        double earth[6], sun[6];
        if (forces_.planets) {
          // a.body follows the order of OrbitModel::bodies, while body() takes a body's number;
          // hence the Sun is index 0 here and 11 below.
          std::copy(a.body[3], a.body[3] + 6, earth);
          std::copy(a.body[0], a.body[0] + 6, sun);
        } else {
          mb.model->body(3, t, earth);
          mb.model->body(11, t, sun);
        }
        double tau = 0.0, d[3] = {0, 0, 0};
        // Starts from no light time, so the first pass uses the distance at t itself, and each
        // pass then moves the asteroid back by the latest tau. At 2 AU tau is about 0.0116 day.
        // The Earth stays at t throughout.
        for (int it = 0; it < 20; ++it) {
          std::array<double, 3> b = history_position(mb, k, t - tau);
          // The two-body state is relative to the Sun, so the Sun's position at the same earlier
          // time is added before the Earth's is subtracted.
          if (!forces_.planets) {
            double s[6];
            mb.model->body(11, t - tau, s);
            for (size_t j = 0; j < 3; ++j) b[j] += s[j];
          }
          for (size_t j = 0; j < 3; ++j) d[j] = b[j] - earth[j];
          const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          const double next = dist / k_.c;
          const bool converged = std::fabs(next - tau) < 1e-12;
          tau = next;
          if (converged) break;
        }
        const Place p = place_of(d, tau, earth, sun);
        mb.points.push_back({t, p.ra, p.dec, p.dist, p.sel});
      }
    }
    // At the target node only the storing and the point are due, with no step beyond it.
    if (k == to) return;
    const long next = to > k ? k + 1 : k - 1;
    auto shared = [&cache, &mb](double ts) -> const Attractors& { return cache.at(ts, mb.set); };
    advance(*mb.model, mb.x, k1, t, g.time(next), shared, tol, 0, mb.halved);
    // Set only once the step has succeeded; the passes use it to tell whether a member is due at a
    // node.
    mb.node = next;
  };

  // back from the epoch's node to node -K where the epoch lies after it
  long top = 0;
  // The flag is needed because the highest epoch node may be negative: with K = 2 and an epoch at
  // node -1 the pass has to start at -1, not at 0.
  bool back = false;
  for (const Member& mb : mem)
    if (!mb.failed() && mb.k_epoch > mb.first) {
      top = back ? std::max(top, mb.k_epoch) : mb.k_epoch;
      back = true;
    }
  long bottom = top;
  for (const Member& mb : mem)
    if (!mb.failed()) bottom = std::min(bottom, mb.first);
  if (back) {
    for (long k = top; k > bottom; --k) {
      cache.next(g.time(k));
      for (Member& mb : mem) {
        // Members join when k comes down to their epoch's node and drop out at their own first
        // node.
        if (mb.failed() || mb.node != k || k <= mb.first) continue;
        try {
          step_member(mb, k, mb.first, false);
        } catch (const std::exception& e) {
          mb.error = e.what();
        }
      }
    }
  }
  // then forward through every node to the last point
  long low = last_node;
  for (const Member& mb : mem)
    if (!mb.failed()) low = std::min(low, mb.first);
  // Each member now stands at its first node and joins when k reaches it. The cache is moved on
  // once per node, before the members, so that those at the same node share the evaluations.
  for (long k = low; k <= last_node; ++k) {
    cache.next(g.time(k));
    for (Member& mb : mem) {
      if (mb.failed() || mb.node != k) continue;
      try {
        step_member(mb, k, last_node, true);
      } catch (const std::exception& e) {
        mb.error = e.what();
      }
    }
  }

  for (Member& mb : mem) {
    MemberResult r;
    r.index = mb.index;
    r.el = mb.el;
    r.spec = &specs_[mb.index];
    r.error = mb.error;
    r.halved = mb.halved;
    // Points made before a failure are not handed over, so a failed member's result has an error
    // and no points.
    if (!mb.failed()) r.points = std::move(mb.points);
    // Frees the member's storage before the callback, so memory shrinks as the results are
    // delivered.
    mb.points = {};
    mb.ring = {};
    done(r);
  }
}

std::vector<EphemPoint> ephemeris_points(JplReader& de, const DeConstants& k, ForceModel forces,
                                         const std::vector<Perturber>& perturbers, const Elements& el, double start,
                                         double step, long points) {
  EphemerisGroup g(de, k, forces, perturbers, start, step, points);
  // Only the three values that add() compares are filled in; the rest of the specification does
  // not affect the points.
  EphemerisSpec spec;
  spec.jd0 = start;
  spec.step = step;
  spec.points = points;
  g.add(el, spec);
  std::vector<EphemPoint> out;
  std::string error;
  g.run([&](const MemberResult& r) {
    out = r.points;
    error = r.error;
  });
  // Thrown after run() has returned, turning the stored error of the one member into an exception
  // for the caller.
  if (!error.empty()) throw OrbitError(error);
  return out;
}

namespace {

// Gives the calendar day only; the time of day that calen also returns is dropped.
std::string calendar_date(double jd) {
  int32_t y, m, d, h, mi;
  double sec;
  calen(jd, y, m, d, h, mi, sec);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

}  // namespace

std::string uncovered_span(const Elements& el, double start, double step, long points, double c, double span_lo,
                           double span_hi, const std::string& de_path) {
  const double last = start + static_cast<double>(points - 1) * step;
  // The same span that run() checks against the DE file, so both agree on what the integration
  // needs. The wider span of the perturbing asteroids' tables is not part of this test.
  const MemberSpan need = member_span(el, start, step, points, c);
  if (need.lo >= span_lo && need.hi <= span_hi) return "";
  char b[400];
  std::snprintf(b, sizeof b,
                "%s: the DE file does not cover JD %.2f to %.2f (%s to %s), which the elements' epoch %s and "
                "the points from %s to %s need; it covers JD %.2f to %.2f (%s to %s)",
                de_path.c_str(), need.lo, need.hi, calendar_date(need.lo).c_str(), calendar_date(need.hi).c_str(),
                calendar_date(el.epoch).c_str(), calendar_date(start).c_str(), calendar_date(last).c_str(), span_lo,
                span_hi, calendar_date(span_lo).c_str(), calendar_date(span_hi).c_str());
  return b;
}
