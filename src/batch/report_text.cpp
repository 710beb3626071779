/*
 * Turns values of unknown content into text that a script, a JSON file or a file name can hold.
 * js_string builds a literal from raw text, while script_json takes finished JSON and escapes only
 * what a script element could misread. is_number is the gate for js_number and json_value: a
 * number is written unquoted only if it passes.
 */
#include "batch/report_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shared/textsafe.h"

std::string js_string(const std::string& s) { return json_string(s, JsonIn::Script); }

std::string script_json(std::string json) {
  std::string o;
  o.reserve(json.size());
  bool in_string = false;
  for (size_t k = 0; k < json.size(); ++k) {
    char c = json[k];
    // Unsigned, because a plain char may be negative and bytes from 0x80 up would then pass for
    // control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '<') o += "\\u003c";
    else if (c == '>') o += "\\u003e";
    else if (c == '&') o += "\\u0026";
    else if (c == '\xE2' && k + 2 < json.size() && json[k + 1] == '\x80' && (json[k + 2] == '\xA8' || json[k + 2] == '\xA9'))
      o += json[k + 2] == '\xA8' ? "\\u2028" : "\\u2029", k += 2;
    else if (u < 0x20) {
      // A control character: escaped within a string (where JSON allows it only escaped), a blank
      // between tokens (where only white space can stand): never raw in a script.
      if (in_string) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", u);
        o += b;
      } else {
        o += ' ';
      }
    } else if (in_string && c == '\\' && k + 1 < json.size() && (json[k + 1] == '"' || json[k + 1] == '\\')) {
      // Both characters are taken at once, so an escaped quote does not flip in_string, while a
      // quote after a doubled backslash does.
      o += c;
      o += json[++k];
    } else {
      if (c == '"') in_string = !in_string;
      o += c;
    }
  }
  return o;
}

bool is_number(const std::string& s) {
  size_t k = 0, n = s.size();
  auto digits = [&] {
    size_t from = k;
    while (k < n && s[k] >= '0' && s[k] <= '9') ++k;
    return k > from;
  };
  if (k < n && s[k] == '-') ++k;
  // "01" stops after the 0 with k = 1 and n = 2, so the last test refuses it.
  if (k < n && s[k] == '0') ++k;
  else if (!digits()) return false;
  if (k < n && s[k] == '.' && (++k, !digits())) return false;
  if (k < n && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
    if (!digits()) return false;
  }
  return k == n && std::isfinite(std::strtod(s.c_str(), nullptr));
}

std::string js_number(const std::string& s) { return is_number(s) ? s : "null"; }

std::string json_value(const std::optional<std::string>& v) {
  if (!v) return "null";
  if (*v == "true" || *v == "false") return *v;
  if (!is_number(*v)) return js_string(*v);
  size_t digits = 0;
  for (char c : *v) {
    if (c == '.' || c == 'e' || c == 'E') return *v;
    digits += c >= '0' && c <= '9';
  }
  // Any 15-digit whole number is below 2^53 = 9007199254740992, which has 16 digits, and so is
  // exact in a double.
  return digits > 15 ? js_string(*v) : *v;
}

std::string file_name(const std::string& s) {
  std::string o;
  for (unsigned char c : s) o += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  return o.empty() ? "_" : o;
}
