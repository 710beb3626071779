// The web report's text: every value from a database, a tool or a name reaches its pages through
// js_string, script_json, json_value, xml_escape and file_name. The input's first part is the text;
// its second a line of JSON as a tool might write it. Nothing may come out that ends a <script>
// element, opens markup, or is not JSON that reads back as the text it came from.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "batch/error.h"
#include "batch/report.h"
#include "harness.h"
#include "shared/markup.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& in, const std::string& out) {
  std::fprintf(stderr, "%s\n  in:  %s\n  out: %s\n", what, in.c_str(), out.c_str());
  std::abort();
}

// The value of {"k": literal} as the report's own JSON reader reads it; nullopt when it refuses.
std::optional<std::optional<std::string>> read_back(const std::string& literal) {
  try {
    auto row = parse_flat_json("{\"k\":" + literal + "}", "fuzz");
    if (row.size() != 1) return std::nullopt;
    return row[0].second;
  } catch (const BatchError&) {
    return std::nullopt;
  }
}

bool valid_utf8(const std::string& s) {
  for (size_t k = 0; k < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || k + n > s.size()) return false;
    unsigned long cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t j = 1; j < n; ++j) {
      unsigned char d = static_cast<unsigned char>(s[k + j]);
      if ((d >> 6) != 2) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    k += n;
  }
  return true;
}

void check_script_safe(const std::string& in, const std::string& out) {
  for (unsigned char c : out)
    if (c == '<' || c < 0x20) fail("a '<' or a control character reaches a script", in, out);
}

}  // namespace

KESTU_FUZZ_TARGET(report_text) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string text(fuzz::part(all, 0)), line(fuzz::part(all, 1));

  std::string js = js_string(text);
  check_script_safe(text, js);
  if (valid_utf8(text)) {
    auto back = read_back(js);
    if (!back || !*back || **back != text) fail("js_string does not read back as its text", text, js);
  }

  std::string v = json_value(text);
  if (!read_back(v)) fail("json_value is not a JSON value", text, v);
  if (is_number(text)) {
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(d)) fail("is_number takes what strtod does not", text, text);
    if (read_back(js_number(text)) != std::optional<std::optional<std::string>>(text))
      fail("a number does not read back", text, js_number(text));
  }

  std::string x = xml_escape(text);
  for (size_t k = 0; k < x.size(); ++k) {
    if (x[k] == '<' || x[k] == '>' || x[k] == '"' || x[k] == '\'') fail("markup left in escaped text", text, x);
    if (x[k] == '&' && x.compare(k, 5, "&amp;") && x.compare(k, 4, "&lt;") && x.compare(k, 4, "&gt;") &&
        x.compare(k, 6, "&quot;") && x.compare(k, 5, "&#39;"))
      fail("a bare '&' in escaped text", text, x);
  }

  std::string f = file_name(text);
  if (f.empty() || f.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
    fail("file_name leaves a character a path could use", text, f);

  // A tool's JSON line put into a page: the same values, and nothing a script element would end on.
  try {
    auto row = parse_flat_json(line, "fuzz");
    std::string safe = script_json(line);
    check_script_safe(line, safe);
    auto again = parse_flat_json(safe, "fuzz");
    if (again != row) fail("script_json changes the values of a JSON line", line, safe);
  } catch (const BatchError&) {
  }
  return 0;
}
