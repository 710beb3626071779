// UTF-8 text: a cut to a byte budget never splits a character, and malformed sequences are told.
#include "shared/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, PrefixEndsAtACharacterBoundary) {
  // "Šimek" style names: 2-byte letters; a 3-byte CJK letter; a 4-byte emoji
  struct Case { std::string text; size_t budget; std::string expect; } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xc5\xa0""b", 2, "a"},                       // the 2-byte letter would need bytes 2-3
      {"a\xc5\xa0""b", 3, "a\xc5\xa0"},
      {"\xe6\x9d\xb1\xe6\x9d\xb1", 4, "\xe6\x9d\xb1"},  // cut before the second 3-byte letter
      {"x\xf0\x9f\x98\x80", 4, "x"},
      {"x\xf0\x9f\x98\x80", 5, "x\xf0\x9f\x98\x80"},
      {"\xff\xfe" "ab", 3, "\xff\xfe" "a"},            // bytes that are not UTF-8 count one each
      {"", 3, ""}};
  for (const auto& c : cases) {
    std::string got = utf8_prefix(c.text, c.budget);
    EXPECT_EQ(got, c.expect) << c.text << " / " << c.budget;
    EXPECT_LE(got.size(), c.budget);
  }
  // every cut of a name of 2-byte letters at 25 bytes is whole and valid
  std::string name = "(123) ";
  for (int k = 0; k < 20; ++k) name += "\xc3\xa9";
  std::string cut = utf8_prefix(name, 25);
  EXPECT_TRUE(valid_utf8(cut));
  EXPECT_EQ(cut.size(), 24u);
}

TEST(Utf8, Validity) {
  struct Case { std::string text; bool valid; } cases[] = {
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xc3", false},              // cut by the end
      {"\x80", false},              // a stray continuation byte
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong, 3 bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", true},
      {std::string("a\0b", 3), true}};  // NUL is a character of UTF-8
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}
