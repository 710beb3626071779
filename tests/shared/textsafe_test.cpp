#include "shared/textsafe.h"

#include <gtest/gtest.h>

#include <string>

// Ill-formed UTF-8 becomes one U+FFFD per maximal ill-formed part (the cases are the Unicode
// Standard's own examples of that practice, chapter 3, "U+FFFD Substitution of Maximal Subparts"),
// and well-formed text is kept byte for byte.
TEST(TextSafe, Utf8RepairByMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case { std::string in, want; bool valid; } cases[] = {
      {"plain ascii", "plain ascii", true},
      {"Ceres \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Ceres \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"Lat\xE9n", "Lat" + R + "n", false},                       // a Latin-1 byte
      {"\xC0\xAF", R + R, false},                                   // overlong: C0 is never a lead
      {"\xE0\x80\xAF", R + R + R, false},                           // overlong 3-byte form
      {"\xED\xA0\x80", R + R + R, false},                           // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false},                   // above U+10FFFF
      {"\xE2\x82", R, false},                                       // cut short at the end
      {"\xE2\x82x", R + "x", false},                                // cut short before ASCII
      {"\xF0\x9F\x98", R, false},                                   // a 4-byte character cut short
      {"\x80\xBF", R + R, false},                                   // lone continuation bytes
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",    // the Standard's table 3-8 row
       "a" + R + R + R + "b" + R + "c" + R + R + "d", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_repaired(c.in), c.want) << c.in;
    EXPECT_TRUE(valid_utf8(utf8_repaired(c.in))) << c.in;
  }
}

// A JSON string: only what JSON requires is escaped in a file, and in a script also what could
// close the element or end a JavaScript line.
TEST(TextSafe, JsonString) {
  struct Case { std::string in; JsonIn where; std::string want; } cases[] = {
      {"a\"b\\c", JsonIn::File, "\"a\\\"b\\\\c\""},
      {std::string("t\x01\n\x1f", 4), JsonIn::File, "\"t\\u0001\\u000a\\u001f\""},
      {std::string("nul\0x", 5), JsonIn::File, "\"nul\\u0000x\""},
      {"Lat\xE9n", JsonIn::File, "\"Lat\xEF\xBF\xBDn\""},
      {"</script><!--&", JsonIn::File, "\"</script><!--&\""},
      {"</script><!--&", JsonIn::Script, "\"\\u003c/script\\u003e\\u003c!--\\u0026\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", JsonIn::Script, "\"a\\u2028b\\u2029\""},
      {"a\xE2\x80\xA8", JsonIn::File, "\"a\xE2\x80\xA8\""},
      {"\xC3\xA9\x7f", JsonIn::File, "\"\xC3\xA9\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in, c.where), c.want) << c.in;
}

// What a terminal would act on is shown as \xNN: C0 (ESC among them), DEL, C1 (CSI U+009B) and
// bytes that are not UTF-8; printable text in any script is kept.
TEST(TextSafe, Printable) {
  struct Case { std::string in, want; } cases[] = {
      {"(433) Eros", "(433) Eros"},
      {"\x1b]0;owned\x07name", "\\x1B]0;owned\\x07name"},
      {"a\rb\x7f", "a\\x0Db\\x7F"},
      {"c1 \xC2\x9B" "2J", "c1 \\x9B2J"},
      {"\xC2\xA0nbsp \xC3\xA9", "\xC2\xA0nbsp \xC3\xA9"},
      {"lat\xE9", "lat\\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.want) << c.in;
  EXPECT_EQ(printable("two\nlines\r\x1b", true), "two\nlines\\x0D\\x1B");
}
