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
#include "shared/textsafe.h"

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

void check_script_safe(const std::string& in, const std::string& out) {
  for (unsigned char c : out)
    if (c == '<' || c == '>' || c == '&' || c < 0x20) fail("a '<', '>', '&' or a control character reaches a script", in, out);
  if (out.find("\xE2\x80\xA8") != std::string::npos || out.find("\xE2\x80\xA9") != std::string::npos)
    fail("a line separator reaches a script", in, out);
}

}  // namespace

KESTU_FUZZ_TARGET(report_text) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string text(fuzz::part(all, 0)), line(fuzz::part(all, 1));

  std::string js = js_string(text);
  check_script_safe(text, js);
  // It reads back as its text (as repaired to valid UTF-8: the same text when it was valid).
  auto back = read_back(js);
  if (!back || !*back || **back != utf8_repaired(text)) fail("js_string does not read back as its text", text, js);
  if (!valid_utf8(js)) fail("js_string is not valid UTF-8", text, js);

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
