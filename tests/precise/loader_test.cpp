// Hostile run folders: each value of ephem.tem, of the event's star and of its sidecar that the
// solution would take from outside its range is refused with the file and the record named, before
// anything is held or solved from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "formats/gaiafile.h"
#include "formats/sidecar.h"
#include "precise/precise.h"
#include "precise/precise_fixture.h"
#include "shared/failure.h"

namespace {

// Bytes written over a file at an offset, put back when the object goes.
class Patch {
 public:
  // The old bytes are read before the new ones go over them, and old_ has the length of the patch,
  // so the destructor rewrites exactly the span changed here. Opening with in and out keeps the
  // rest of the file. The stream closes when the constructor ends, so the patched bytes are in the
  // file before a loader opens it.
  Patch(std::string path, long offset, std::string bytes) : path_(std::move(path)), offset_(offset) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    old_.resize(bytes.size());
    f.seekg(offset_);
    f.read(old_.data(), static_cast<std::streamsize>(old_.size()));
    // A file stream has one position for reading and writing, so after the read it must go back to
    // the offset; otherwise the patch would land just behind the bytes it should replace.
    f.seekp(offset_);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~Patch() {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset_);
    f.write(old_.data(), static_cast<std::streamsize>(old_.size()));
  }
  // A copy would write the old bytes back a second time, perhaps over a later patch.
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

 private:
  std::string path_;
  long offset_;
  std::string old_;
};

// The value's bytes in the machine's own order. The argument's type sets how many are written, so
// it must be the field's: -3.0 gives 8 bytes, -1.0f gives 4, and the integer cases name their
// type.
template <class T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class PreciseLoader : public ::testing::Test {
 protected:
  // The folder is made once and shared by the tests of the suite, so each test must leave its
  // files as it found them.
  static void SetUpTestSuite() {
    f_ = new precisetest::RunFolder;
    precisetest::make_run(*f_, 0.5);
  }
  static void TearDownTestSuite() {
    delete f_;
    f_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(HasFatalFailure());
    f_->export_env();
  }
  // The message of the error that loading the folder and placing event 1's star gives, or "".
  static std::string load_error() {
    // Only a RunEnd becomes text; another exception escapes and fails the test. The refusal may
    // come from any of the three steps.
    try {
      RunInputs in = load_run_inputs(f_->run);
      PreciseSolver solver(in);
      solver.star_of(1);
    } catch (const RunEnd& e) {
      return e.what();
    }
    return "";
  }
  static precisetest::RunFolder* f_;
};
precisetest::RunFolder* PreciseLoader::f_ = nullptr;

TEST_F(PreciseLoader, EphemerisValuesOutOfRange) {
  // The untouched folder must load, or an error seen below could not be laid to the patch.
  ASSERT_EQ(load_error(), "");
  const std::string eph = f_->run + "/ephem.tem";
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Records count from 1 and are 83 bytes long; offset counts from 0 within the record. rec(5, 7)
  // is 4 * 83 + 7 = 339.
  auto rec = [](int n, int offset) { return static_cast<long>(n - 1) * 83 + offset; };
  struct Case {
    long offset;
    std::string bytes;
    std::string says;
  } cases[] = {
      {rec(4, 8), bytes_of<int32_t>(2147483647), "record 4: numeph is 2147483647, the file holds"},
      {rec(5, 7), bytes_of(inf), "record 5: the diameter inf is outside 0 to 10000"},
      {rec(5, 7), bytes_of(-3.0), "record 5: the diameter -3 is outside"},
      {rec(5, 7), bytes_of(nan), "record 5: the diameter"},
      {rec(9, 8), bytes_of(1e300), "record 9: right ascension 1e+300 is outside 0 to 360"},
      {rec(8, 24), bytes_of(1e-300), "record 8: geocentric distance 1e-300 is outside"},
      {rec(10, 16), bytes_of(nan), "record 10: a value is not a number"},
      {rec(11, 0), bytes_of(-1e9), "record 11: the time -1000000000 is outside"},
  };
  for (const Case& c : cases) {
    // The patch lives for one pass of the loop, so the file is whole again before the next case
    // and holds one bad value at a time.
    Patch p(eph, c.offset, c.bytes);
    std::string err = load_error();
    EXPECT_NE(err.find(eph + ": " + c.says), std::string::npos) << c.says << "\n" << err;
  }
}

// The star of event 1 and its sidecar record, each field out of range in turn.
TEST_F(PreciseLoader, StarAndSidecarValuesOutOfRange) {
  // The clean folder is solved first to learn which zone file and record hold event 1's star; the
  // patches below are placed from these.
  RunInputs in = load_run_inputs(f_->run);
  PreciseSolver solver(in);
  EventStar s = solver.star_of(1);
  ASSERT_TRUE(s.gaia.has_value());
  const std::string zone = gaia_star_name(f_->gaia, s.zone), sid = gaia_sidecar_name(f_->gaia, s.zone);
  // A sidecar of valid records (every value unknown but source_id) for the zone.
  const size_t stars = std::filesystem::file_size(zone) / GaiaRecord::length;
  // One sidecar record for each star of the zone file, so the star's record number serves in both
  // files.
  std::string records(stars * GaiaSidecar::length, '\0');
  for (size_t k = 0; k < stars; ++k) {
    GaiaSidecar g;
    g.source_id = static_cast<int64_t>(k) + 1;
    g.pack(reinterpret_cast<unsigned char*>(records.data()) + k * GaiaSidecar::length);
  }
  testsupport::write_file(sid, records);
  ASSERT_EQ(load_error(), "");
  // s.record counts from 1: record 3 starts two record lengths into the file.
  const long star_at = static_cast<long>(s.record - 1) * static_cast<long>(GaiaRecord::length);
  const long sid_at = static_cast<long>(s.record - 1) * static_cast<long>(GaiaSidecar::length);
  const std::string where = ": record " + std::to_string(s.record) + ": ";
  // These fields are floats; a double's 8 bytes would run over the field that follows.
  const float finf = std::numeric_limits<float>::infinity(), fnan = std::nanf("");
  struct Case {
    std::string file;
    long offset;
    std::string bytes;
    std::string says;
  } cases[] = {
      {zone, star_at + static_cast<long>(at<double>(gaia_layout, "ra")), bytes_of(std::nan("")), "the star's right ascension"},
      {zone, star_at + static_cast<long>(at<double>(gaia_layout, "dec")), bytes_of(91.0), "the star's declination"},
      {zone, star_at + static_cast<long>(at<float>(gaia_layout, "epoch")), bytes_of(fnan), "the star's epoch nan"},
      {zone, star_at + static_cast<long>(at<float>(gaia_layout, "rapm")), bytes_of(finf), "the star's proper motion in right ascension"},
      {zone, star_at + static_cast<long>(at<float>(gaia_layout, "plx")), bytes_of(-finf), "the star's parallax"},
      {sid, sid_at + static_cast<long>(at<int64_t>(sidecar_layout, "source_id")), bytes_of<int64_t>(-5), "source_id -5"},
      {sid, sid_at + static_cast<long>(at<float>(sidecar_layout, "ruwe")), bytes_of(-1.0f), "ruwe"},
      {sid, sid_at + static_cast<long>(at<int8_t>(sidecar_layout, "duplicated_source")), bytes_of<int8_t>(7), "duplicated_source 7"},
      {sid, sid_at + static_cast<long>(at<int8_t>(sidecar_layout, "ipd_frac_multi_peak")), bytes_of<int8_t>(101), "ipd_frac_multi_peak 101"},
      {sid, sid_at + static_cast<long>(at<int8_t>(sidecar_layout, "phot_variable_flag")), bytes_of<int8_t>(3), "phot_variable_flag 3"},
  };
  for (const Case& c : cases) {
    Patch p(c.file, c.offset, c.bytes);
    std::string err = load_error();
    EXPECT_NE(err.find(c.file + where + c.says), std::string::npos) << c.says << "\n" << err;
  }
  // Both files must load again once the last patch is undone.
  EXPECT_EQ(load_error(), "");
  std::filesystem::remove(sid);
}

}  // namespace
