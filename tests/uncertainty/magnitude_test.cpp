// Magnitudes of an event against values worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "uncertainty/magnitude.h"

namespace {
constexpr double kDeg = 3.141592653589793 / 180.0;
}

// V(H, G, r, delta, phase). Worked by hand: t = tan(phase/2), Phi1 = exp(-3.33 t^0.63),
// Phi2 = exp(-1.87 t^1.22), V = H + 5 log10(r delta) - 2.5 log10((1 - G) Phi1 + G Phi2).
// Tolerance 1e-9 mag: the values are written to 1e-10 and the arithmetic is in doubles.
TEST(Magnitude, HgSystemAgainstWorkedCases) {
  struct Case {
    double h, g, r, delta, phase_deg, v;
    const char* working;
  };
  const Case cases[] = {
      {10.0, 0.15, 2.0, 1.0, 0.0, 11.5051499783, "Phi1 = Phi2 = 1: 10 + 5 log10 2"},
      {3.2, 0.32, 2.5, 1.6, 20.0, 7.0110833533,
       "t = 0.176327; Phi1 = 0.327620, Phi2 = 0.798447; 0.68 Phi1 + 0.32 Phi2 = 0.478288; 3.2 + 3.010300 + 0.800783"},
      {15.0, 0.15, 1.0, 1.0, 90.0, 18.1782495626,
       "t = 1; Phi1 = exp(-3.33) = 0.035793, Phi2 = exp(-1.87) = 0.154124; 0.85 Phi1 + 0.15 Phi2 = 0.053543"},
      {7.0, 0.0, 3.0, 2.0, 10.0, 11.6698651714, "G = 0: Phi1 alone = 0.487929; 7 + 3.890756 + 0.779110"},
      {12.0, 1.0, 2.2, 1.3, 30.0, 14.6890134288, "G = 1: Phi2 alone = 0.687269; 12 + 2.282199 + 0.406815"},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(hg_vmag(c.h, c.g, c.r, c.delta, c.phase_deg * kDeg), c.v, 1e-9) << c.working;

  // what cannot give a magnitude
  EXPECT_TRUE(std::isnan(hg_vmag(NAN, 0.15, 2.0, 1.0, 0.1)));
  EXPECT_TRUE(std::isnan(hg_vmag(10.0, NAN, 2.0, 1.0, 0.1)));
  EXPECT_TRUE(std::isnan(hg_vmag(10.0, 0.15, 0.0, 1.0, 0.1)));
  EXPECT_TRUE(std::isnan(hg_vmag(10.0, 0.15, 2.0, 1.0, -0.1)));
}

// The phase angle is the angle at the asteroid between the Sun and the observer: an asteroid at
// quadrature as seen from the Sun (observer at 1 AU along x, asteroid at 1 AU along y) shows the
// observer at 45 degrees from the Sun; at opposition the angle is 0.
TEST(Magnitude, PhaseAngleFromGeometry) {
  const double sun_to_ast[3] = {0.0, 1.0, 0.0};
  const double obs_to_ast[3] = {-1.0, 1.0, 0.0};  // asteroid minus observer (1, 0, 0)
  EXPECT_NEAR(phase_angle(sun_to_ast, obs_to_ast) / kDeg, 45.0, 1e-12);
  const double helio[3] = {2.5, 0.0, 0.0}, geo[3] = {1.5, 0.0, 0.0};
  EXPECT_NEAR(phase_angle(helio, geo), 0.0, 1e-15);
  const double zero[3] = {0.0, 0.0, 0.0};
  EXPECT_TRUE(std::isnan(phase_angle(zero, geo)));
}

// V of a Gaia star: G - (G - V), G - V = -0.02704 + 0.01424 x - 0.2156 x^2 + 0.01426 x^3 with
// x = BP - RP; V = G when a colour is missing or outside -0.5 to 5. Combined magnitude and drop:
// two equal stars are 2.5 log10 2 = 0.752575 brighter than one; a star of 12 behind an asteroid
// of 15: 12 - 2.5 log10(1 + 10^-1.2) = 11.933569, drop 15 - 11.933569 = 3.066431.
TEST(Magnitude, StarVCombinedAndDrop) {
  EXPECT_NEAR(gaia_vmag(15.0, 15.6, 14.6), 15.0 + 0.21414, 1e-12);           // x = 1
  EXPECT_NEAR(gaia_vmag(15.0, 16.5, 14.0), 15.0 + 1.1161275, 1e-12);         // x = 2.5
  EXPECT_EQ(gaia_vmag(15.0, NAN, 14.6), 15.0);
  EXPECT_EQ(gaia_vmag(15.0, 21.0, 15.0), 15.0);  // x = 6: outside the polynomial's range
  EXPECT_TRUE(std::isnan(gaia_vmag(NAN, 15.6, 14.6)));

  EXPECT_NEAR(combined_mag(16.0, 16.0), 16.0 - 0.7525749892, 1e-9);
  EXPECT_NEAR(combined_mag(12.0, 15.0), 11.9335690610, 1e-9);
  EXPECT_NEAR(combined_mag(15.0, 12.0), 11.9335690610, 1e-9);  // in either order
  EXPECT_NEAR(magnitude_drop(12.0, 15.0), 3.0664309390, 1e-9);
  EXPECT_NEAR(magnitude_drop(16.0, 16.0), 0.7525749892, 1e-9);
  EXPECT_TRUE(std::isnan(magnitude_drop(NAN, 15.0)));
  EXPECT_TRUE(std::isnan(combined_mag(12.0, NAN)));
}
