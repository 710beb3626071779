// The bound that lets a search pass over a star without placing it: never passes over a star
// that, once placed, lies inside the window or at or beyond the stretch's end, for extreme stars
// (10"/yr, 800 mas, the poles, 0 h and 24 h, fields that are not numbers) and windows drawn close
// around their true places; and it does pass over stars clearly outside.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalog/prefilter.h"
#include "catalog/teststar.h"
#include "time/starplace.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Star {
  const char* what;
  double rah, dec0;
  float epoch, plx, rapm, decpm, mag;
};

const Star kStars[] = {
    {"still", 6.0, 10.0, 2016.0f, 0.0f, 0.0f, 0.0f, 17.0f},
    {"10\"/yr north-east", 6.0, 10.0, 2016.0f, 1.0f, 10000.0f, 10000.0f, 17.0f},
    {"10\"/yr south-west", 12.0, -40.0, 2016.0f, 1.0f, -10000.0f, -10000.0f, 17.0f},
    {"800 mas", 18.0, 23.0, 2016.0f, 800.0f, 50.0f, -70.0f, 16.5f},
    {"800 mas and 10\"/yr", 3.0, -23.0, 2015.5f, 800.0f, -10000.0f, 10000.0f, 17.0f},
    {"near the north pole", 7.0, 86.9, 2016.0f, 800.0f, 10000.0f, 10000.0f, 17.0f},
    {"near the south pole", 19.0, -86.9, 2016.0f, 800.0f, -10000.0f, -10000.0f, 17.0f},
    {"at 0 h", 0.0, 1.0, 2016.0f, 800.0f, -10000.0f, 0.0f, 17.0f},
    {"just below 24 h", 23.99999, -1.0, 2016.0f, 800.0f, 10000.0f, 0.0f, 17.0f},
    {"far epoch", 9.0, 45.0, 1991.25f, 300.0f, 10000.0f, -10000.0f, 17.0f},
    {"too bright", 6.0, 10.0, 2016.0f, 5.0f, 20.0f, 20.0f, 12.0f},
    {"too faint", 6.0, 10.0, 2016.0f, 5.0f, 20.0f, 20.0f, 19.5f},
    {"magnitude not a number", 6.0, 10.0, 2016.0f, 5.0f, 20.0f, 20.0f, static_cast<float>(kNan)},
};

// Stars with a field that is not a number or infinite: never passed over.
const Star kOdd[] = {
    {"ra not a number", kNan, 10.0, 2016.0f, 1.0f, 1.0f, 1.0f, 17.0f},
    {"dec not a number", 6.0, kNan, 2016.0f, 1.0f, 1.0f, 1.0f, 17.0f},
    {"epoch not a number", 6.0, 10.0, static_cast<float>(kNan), 1.0f, 1.0f, 1.0f, 17.0f},
    {"parallax not a number", 6.0, 10.0, 2016.0f, static_cast<float>(kNan), 1.0f, 1.0f, 17.0f},
    {"rapm not a number", 6.0, 10.0, 2016.0f, 1.0f, static_cast<float>(kNan), 1.0f, 17.0f},
    {"decpm infinite", 6.0, 10.0, 2016.0f, 1.0f, 1.0f, static_cast<float>(kInf), 17.0f},
    {"parallax infinite", 6.0, 10.0, 2016.0f, static_cast<float>(kInf), 1.0f, 1.0f, 17.0f},
};

// Instants: the Earth at about 1 AU in several directions, years from 1990 to 2040.
const StarEpoch kEpochs[] = {
    {0.0, 2024.3, 0.98, -0.17, -0.07},
    {0.0, 2031.8, -0.6, 0.75, 0.33},
    {0.0, 1990.0, 0.1, -0.92, -0.40},
    {0.0, 2040.0, -1.0, 0.05, 0.02},
};

}  // namespace

// For every star, instant and window edge drawn at the star's true place plus or minus a few
// multiples of a small step: whenever the bound passes over the star, the placed star is outside
// the window (or outside 16 to the limit) and below the stretch's end. Stars clearly out of the
// band are passed over, so the test cannot hold by never passing over anything.
TEST(PlaceBound, NeverPassesOverAStarThatMatters) {
  const double steps[] = {-1.0, -0.01, -1e-4, -1e-6, 0.0, 1e-6, 1e-4, 0.01, 1.0};
  int skipped = 0, checked = 0;
  for (const StarEpoch& e : kEpochs) {
    for (const Star& s : kStars) {
      double ra, dec;
      radecfix_at(e, s.epoch, s.rah, s.dec0, s.plx, s.rapm, s.decpm, ra, dec);
      for (double a : steps) {
        for (double b : steps) {
          for (double r : steps) {
            PlaceBound pb;
            // The band and the right-ascension limits sit near the placed star.
            const double d2 = dec + a, d1 = dec + a + std::fabs(b) + 0.5;
            pb.set(e.year, e.X, e.Y, e.Z, d2, d1);
            pb.magcut = true;
            pb.maghi = 18.0;
            const double ralo = ra + r, rahi = ra + r + 0.1, rend = ra + b;
            const bool skip = pb.skip(s.rah, s.dec0, s.epoch, s.plx, s.rapm, s.decpm, s.mag, ralo, rahi, rend);
            ++checked;
            if (!skip) continue;
            ++skipped;
            bool inside;
            limchk(ra, dec, ralo, rahi, d2, d1, inside);
            const bool takes_mag = !(s.mag < 16.0 || s.mag > 18.0);
            EXPECT_TRUE(!inside || !takes_mag) << s.what << " " << a << " " << b << " " << r;
            EXPECT_LT(ra, rend) << s.what << " " << a << " " << b << " " << r;
          }
        }
      }
    }
  }
  EXPECT_GT(skipped, checked / 10);

  // A star 1 degree south of the band and far below the stretch's end is passed over.
  PlaceBound pb;
  pb.set(2024.0, 1.0, 0.0, 0.0, 11.0, 12.0);
  EXPECT_TRUE(pb.skip(6.0, 10.0, 2016.0f, 800.0f, 10000.0f, 10000.0f, 17.0f, 5.9, 6.1, 6.1));
  // The same star at or beyond the stretch's end is placed: it may end the stretch.
  EXPECT_FALSE(pb.skip(6.2, 10.0, 2016.0f, 800.0f, 10000.0f, 10000.0f, 17.0f, 5.9, 6.1, 6.1));
  // Without a bound (the reference) nothing is passed over.
  EXPECT_FALSE(PlaceBound{}.skip(6.0, 10.0, 2016.0f, 0.0f, 0.0f, 0.0f, 17.0f, 5.9, 6.1, 6.1));
}

// A field that is not a number or is infinite makes the star be placed as usual, wherever it is.
TEST(PlaceBound, OddFieldsArePlaced) {
  PlaceBound pb;
  pb.set(2024.0, 1.0, 0.0, 0.0, 40.0, 41.0);  // the band far north of every star
  pb.magcut = true;
  pb.maghi = 18.0;
  for (const Star& s : kOdd) {
    EXPECT_FALSE(pb.skip(s.rah, s.dec0, s.epoch, s.plx, s.rapm, s.decpm, s.mag, 0.0, 24.0, 100.0)) << s.what;
  }
}

// Near the poles the right-ascension bound grows as 1 / cos(dec); beyond 89 degrees it is not
// used and every star is placed.
TEST(PlaceBound, PolarStarsArePlaced) {
  PlaceBound pb;
  pb.set(2024.0, 1.0, 0.0, 0.0, 88.0, 89.99999999);
  EXPECT_FALSE(pb.skip(6.0, 89.5, 2016.0f, 0.0f, 0.0f, 0.0f, 17.0f, 7.0, 8.0, 100.0));
  EXPECT_FALSE(pb.skip(6.0, -89.5, 2016.0f, 0.0f, 0.0f, 0.0f, 17.0f, 7.0, 8.0, 100.0));
}
