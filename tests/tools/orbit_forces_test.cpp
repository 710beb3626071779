// The force model of the orbit code against independent computations: the relativistic term
// against the closed form of the perihelion precession, and a perturbing asteroid against an
// integration of the same two bodies written out here.
#include <array>
#include <cmath>
#include <cstdio>

#include "orbit/orbit.h"
#include "support/test_support.h"
#include "tools/tools_helpers.h"

using namespace toolstest;
using testsupport::TempDir;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kGms = 2.9591220828411956e-04;            // DE440's GM of the Sun, AU^3/day^2
constexpr double kC = 299792.458 * 86400.0 / 149597870.7;  // AU/day

class OrbitForces : public WithDeFile<OrbitForces> {};

// Direction (radians, in the orbit's plane) of the Laplace-Runge-Lenz vector: the perihelion.
double perihelion_direction(const State& x, double gm) {
  double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  double rv = x[0] * x[3] + x[1] * x[4] + x[2] * x[5];
  double v2 = x[3] * x[3] + x[4] * x[4] + x[5] * x[5];
  double ex = (v2 / gm - 1.0 / r) * x[0] - rv / gm * x[3];
  double ey = (v2 / gm - 1.0 / r) * x[1] - rv / gm * x[4];
  return std::atan2(ey, ex);
}

}  // namespace

// The Sun's post-Newtonian term turns the perihelion of a test orbit by 6 pi GM / (c^2 a (1 - e^2))
// a revolution (Einstein's closed form for beta = gamma = 1). A Mercury-like orbit in the
// ecliptic (a = 0.387 AU, e = 0.2056) is carried 10 periods about the Sun alone with and without
// the term; the perihelion directions differ by 10 times the closed form. Tolerance 1 %: the
// closed form is the first-order secular rate; the terms it leaves out are of relative size
// GM/(c^2 a) ~ 3e-8, and the integration's error over 10 periods (tolerance 1e-14) is below
// 1e-10 rad against the 5e-6 rad measured.
TEST_F(OrbitForces, RelativisticPerihelionPrecession) {
  JplReader jpl(de(), 1);
  DeConstants k = de_constants(jpl, de());
  k.gm[0] = kGms;
  k.c = kC;
  Elements el;
  el.epoch = 2459800.5, el.a = 0.387, el.e = 0.2056, el.i = 0.0, el.node = 0.0, el.peri = 0.0, el.ma = 0.0;
  const double period = 2.0 * kPi * std::sqrt(el.a * el.a * el.a / kGms);
  const int revolutions = 10;
  OrbitModel newton(jpl, k, ForceModel{false, false}, el.epoch);
  OrbitModel einstein(jpl, k, ForceModel{false, true}, el.epoch);
  State a = newton.initial_state(el), b = einstein.initial_state(el);
  // in the orbit's own plane: the ecliptic, rotated to the equator by the obliquity; undo it
  auto to_ecliptic = [](State x) {
    double eps = 84381.448 / 3600.0 * kPi / 180.0, c = std::cos(eps), s = std::sin(eps);
    return State{x[0], c * x[1] + s * x[2], -s * x[1] + c * x[2], x[3], c * x[4] + s * x[5], -s * x[4] + c * x[5]};
  };
  const double t1 = el.epoch + revolutions * period;
  newton.propagate(a, el.epoch, t1);
  einstein.propagate(b, el.epoch, t1);
  double turned = perihelion_direction(to_ecliptic(b), kGms) - perihelion_direction(to_ecliptic(a), kGms);
  double expected = revolutions * 6.0 * kPi * kGms / (kC * kC * el.a * (1.0 - el.e * el.e));
  std::printf("perihelion turned %.6e rad in %d revolutions, closed form %.6e rad\n", turned, revolutions, expected);
  EXPECT_NEAR(turned, expected, 0.01 * expected);
}

// A perturbing asteroid at a close approach. The target passes 0.01 AU from a body of GM 1e-10
// (about 30 times Ceres, to make the effect large) on a neighbouring orbit; the model (the Sun
// alone, fixed, plus the perturber integrated and tabulated by the model) is compared with a plain
// fourth-order Runge-Kutta integration of the same two bodies written here, step 0.01 day, the
// perturber moving on its own under the Sun. Tolerance 1e-9 AU on a deflection of ~1e-5 AU: the
// written-out integration's truncation error at this step is below 1e-11 AU, the model's
// tabulation of the perturber (cubic Hermite every 2 days) errs by ~1e-11 AU in its place.
TEST_F(OrbitForces, CloseApproachAgainstWrittenOutIntegration) {
  JplReader jpl(de(), 1);
  DeConstants k = de_constants(jpl, de());
  k.gm[0] = kGms;
  Elements target, other;
  target.epoch = other.epoch = 2459800.5;
  target.a = 2.7, target.e = 0.05, target.i = 0.0, target.node = 0.0, target.peri = 0.0, target.ma = 0.0;
  other = target;
  other.a = 2.71;  // 0.01 AU apart at the start, drifting apart slowly
  other.ma = 0.0;
  const double gm_p = 1e-10;
  OrbitModel alone(jpl, k, ForceModel{false, false}, target.epoch);
  OrbitModel with(jpl, k, ForceModel{false, false}, target.epoch);
  const double t1 = target.epoch + 60.0;
  with.add_perturbers({Perturber{other, gm_p}}, target.epoch, t1);
  State x0 = alone.initial_state(target), x1 = with.initial_state(target);
  alone.propagate(x0, target.epoch, t1);
  with.propagate(x1, target.epoch, t1);

  // written out: y = target (6) then perturber (6), heliocentric, the Sun fixed
  std::array<double, 12> y{};
  State s0 = elements_state(target, kGms), p0 = elements_state(other, kGms);
  for (int j = 0; j < 6; ++j) y[j] = s0[j], y[6 + j] = p0[j];
  auto f = [&](const std::array<double, 12>& u) {
    std::array<double, 12> d{};
    for (int body = 0; body < 2; ++body) {
      const double* q = &u[6 * body];
      double r3 = std::pow(q[0] * q[0] + q[1] * q[1] + q[2] * q[2], 1.5);
      for (int j = 0; j < 3; ++j) {
        d[6 * body + j] = q[3 + j];
        d[6 * body + 3 + j] = -kGms * q[j] / r3;
      }
    }
    double dx[3] = {u[6] - u[0], u[7] - u[1], u[8] - u[2]};
    double r3 = std::pow(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2], 1.5);
    for (int j = 0; j < 3; ++j) d[3 + j] += gm_p * dx[j] / r3;
    return d;
  };
  const double h = 0.01;
  for (int n = 0; n < 6000; ++n) {
    auto k1 = f(y);
    std::array<double, 12> t;
    for (int j = 0; j < 12; ++j) t[j] = y[j] + 0.5 * h * k1[j];
    auto k2 = f(t);
    for (int j = 0; j < 12; ++j) t[j] = y[j] + 0.5 * h * k2[j];
    auto k3 = f(t);
    for (int j = 0; j < 12; ++j) t[j] = y[j] + h * k3[j];
    auto k4 = f(t);
    for (int j = 0; j < 12; ++j) y[j] += h / 6.0 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  double deflection = std::hypot(x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]);
  double diff = std::hypot(x1[0] - y[0], x1[1] - y[1], x1[2] - y[2]);
  std::printf("deflection by the perturber after 60 days %.3e AU; model minus written-out %.3e AU\n", deflection,
              diff);
  EXPECT_GT(deflection, 1e-6);
  EXPECT_LT(diff, 1e-9);
}

// The asteroids' masses come from the DE file's constants MA0001 ..., those beyond the first 400
// included (MA0511 and MA0704 are constants 492 and 530 of DE440). The values are DE440's
// published GM of (1) Ceres, (511) Davida and (704) Interamnia, AU^3/day^2. A file made by mkde
// has none.
TEST_F(OrbitForces, AsteroidMassesFromTheConstantTable) {
  JplReader mkde_file(de(), 1);
  EXPECT_EQ(de_constants(mkde_file, de()).asteroids_found, 0);
  REQUIRE_SHARED_DATA();
  const std::string path = testsupport::shared_data_dir() + "/de440/de440-2023.bin";
  JplReader jpl(path, 1);
  DeConstants k = de_constants(jpl, path);
  EXPECT_EQ(k.asteroids_found, 16);
  EXPECT_EQ(k.gm_asteroid[0], 1.396451812308107e-13);   // MA0001
  EXPECT_EQ(k.gm_asteroid[14], 8.683625349228654e-15);  // MA0511
  EXPECT_EQ(k.gm_asteroid[15], 6.311034342087889e-15);  // MA0704
}
