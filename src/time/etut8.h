// ET minus UT from the leap-second table, the early-UTC drift table and the Delta T polynomials.
#pragma once
#include <cstdint>
#include <string>

class JplReader;

class TimeScales {
 public:
  // The two tables are read at the first call of etut8 (file errors name the file and line).
  TimeScales(JplReader& jpl, std::string leapsec_path, std::string polynomials_path);

  // ET - UT in seconds for the instant jd (UTC). Stops the run for a year before 1700 in the
  // polynomial regime or a year outside the polynomial table. The value of the last instant is
  // given again for the same instant (to the bit): the iterations from TT back to UTC ask for it.
  double etut8(double jd);

  // Periodic term TDB - TT (seconds) at Julian ephemeris date td, from the Earth's mean anomaly.
  void earthmacor(double td, double& gcor);

  JplReader& jpl() { return jpl_; }

 private:
  void load();
  double compute(double jd);
  JplReader& jpl_;
  bool held_ = false;
  uint64_t held_jd_ = 0;  // the bits of the last instant
  double held_dt_ = 0.0;
  std::string leapsec_path_, polynomials_path_;
  bool first_ = true;
  double p1date_[14] = {};
  double c1_[13] = {};
  int32_t n1_[13] = {};
  double c2_[13] = {};
  double p2date_[200] = {};
  double delta_[200] = {};
  int32_t nt2_ = 0;
  double y1_[55] = {}, y2_[55] = {}, a0_[55] = {}, a1_[55] = {}, a2_[55] = {}, a3_[55] = {};
};
