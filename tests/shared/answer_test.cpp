#include "shared/answer.h"

#include <gtest/gtest.h>

#include "shared/failure.h"

// The operator's answers: first 10 columns, blanks ignored, exponent accepted.
TEST(Answer, Values) {
  struct Case { const char* line; double want; } cases[] = {
      {"", 0.0},          {"   ", 0.0},          {"0", 0.0},       {"2.5", 2.5},
      {"17", 17.0},       {"17.", 17.0},        {"1.7e1", 17.0},  {"1.7E1", 17.0},
      {"1.7d1", 17.0},    {"         25", 2.0}, {"  -3.5", -3.5}, {"1 7", 17.0},
      {"18.5      junk", 18.5}, {".5", 0.5},    {"+4", 4.0},      {"1.5+1", 15.0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer_field(c.line), c.want) << "'" << c.line << "'";
}

TEST(Answer, NonNumbersAreInputErrors) {
  for (const char* bad : {"a", "17x", "1.2.3", "e5", "--1", "1e", "."}) {
    try {
      read_answer_field(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.status(), kExitInputError) << bad;
      EXPECT_EQ(e.channel(), RunEnd::Channel::Diagnostic);
    }
  }
}

// A number beyond the range of a double would read as infinity: refused like any other non-number.
TEST(Answer, OutOfRangeIsAnInputError) {
  for (const char* bad : {"1e999", "-1e999", "1d400"}) {
    try {
      read_answer_field(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.status(), kExitInputError) << bad;
      EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_answer_field("1e-999"), 0.0);  // an underflow is the number 0 (the default separation)
}
