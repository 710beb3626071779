// Rows of precise events as CSV or JSON lines.
#include "precise/output.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <optional>

#include "shared/textfmt.h"
#include "shared/textsafe.h"

// Turns a PreciseEvent into a CSV row or a JSON object by walking one static table of columns,
// each a name with a getter that returns a small tagged Value. The header, the JSON keys and both
// row writers follow that table, so names and values keep the same order. A getter gives NaN for
// an unknown number and an empty string for an unknown text, and each writer turns these into its
// own form of blank. Numbers that are not already text go through printf_number, which tries the
// faster conversions first and falls back to snprintf.
std::string printf_number(double v, const char* format) {
  std::string text;
  printf_number(v, format, text);
  return text;
}

void printf_number(double v, const char* format, std::string& out) {
  // "%.Nf" and "%.Ng" (N below 100) through std::to_chars, whose text with a precision is by its
  // definition printf's in the C locale; any other format through snprintf itself.
  const size_t n = std::strlen(format);
  // A length of 4 or 5 leaves room for one or two characters of precision: "%.4f" and "%.10f"
  // pass, while "%f" goes straight to snprintf.
  if (n >= 4 && n <= 5 && format[0] == '%' && format[1] == '.' && (format[n - 1] == 'f' || format[n - 1] == 'g')) {
    int precision = 0;
    bool digits = true;
    // Reads the characters between the point and the conversion letter: for "%.10f" precision
    // becomes 1, then 10. Anything but a digit there clears digits, and the format is left to
    // snprintf.
    for (size_t i = 2; i + 1 < n; ++i) {
      if (format[i] < '0' || format[i] > '9') digits = false;
      else precision = precision * 10 + (format[i] - '0');
    }
    // When fixed_text returns false the same number is tried again with to_chars below.
    if (digits && format[n - 1] == 'f' && fixed_text(v, precision, out)) return;
    if (digits) {
      char buf[400];  // %.99f of the largest double: 309 digits, the point and 99 decimals
      const auto r = std::to_chars(buf, buf + sizeof buf, v,
                                   format[n - 1] == 'f' ? std::chars_format::fixed : std::chars_format::general,
                                   precision);
      // On an error from to_chars out has not been assigned by this branch, and control falls
      // through to snprintf with its larger buffer.
      if (r.ec == std::errc()) {
        out.assign(buf, r.ptr);
        return;
      }
    }
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  out = buf;
}

namespace {

// One value of a row: a number (NaN for unknown), text, or a flag.
struct Value {
  // kind tells the writers which of the other fields to read. A Number with a non-empty text is
  // written from that text, and its number and format are then ignored.
  enum Kind { Number, Text, Flag } kind;
  double number = NAN;
  const char* format = "%.6f";
  std::string text;
  bool flag = false;
};

Value num(double v, const char* fmt) { return Value{Value::Number, v, fmt, {}, false}; }
// The value passes through a double, which is exact only up to 2^53, so this suits small counts
// and flags but not catalog identifiers. When known is false the NaN makes the field blank
// whatever v holds.
Value integer(long long v, bool known) { return Value{Value::Number, known ? static_cast<double>(v) : NAN, "%.0f", {}, false}; }
Value text(std::string s) { return Value{Value::Text, NAN, "", std::move(s), false}; }
Value flag(bool b) { return Value{Value::Flag, NAN, "", {}, b}; }

struct Column {
  const char* name;
  std::function<Value(const PreciseEvent&)> get;
};

// A column added here reaches the header, the keys and both writers without further changes. Star
// fields that come from the sidecar must allow for a null e.star.ids, which is why those getters
// test it before reading.
const std::vector<Column>& columns() {
  static const std::vector<Column> cols = {
      {"event", [](const PreciseEvent& e) { return integer(e.event, true); }},
      {"star", [](const PreciseEvent& e) { return text(e.star.name); }},
      {"catalog", [](const PreciseEvent& e) { return text(e.star.catalog); }},
      {"source_id", [](const PreciseEvent& e) {
         // source_ids reach 2^63: printed as integers, never through a double
         Value v = text(e.star.ids && e.star.ids->source_id != 0 ? std::to_string(e.star.ids->source_id) : "");
         // Relabelled as a number so that JSON writes the digits without quotes. With no sidecar,
         // or a source_id of 0, the text is empty and number is still NaN, so the value counts as
         // unknown.
         v.kind = Value::Number;
         return v;
       }},
      {"jd_tt", [](const PreciseEvent& e) { return num(e.jd_tt, "%.10f"); }},
      {"utc", [](const PreciseEvent& e) { return text(e.utc); }},
      {"sep_mas", [](const PreciseEvent& e) { return num(e.sep_mas, "%.4f"); }},
      {"pa_deg", [](const PreciseEvent& e) { return num(e.pa_deg, "%.4f"); }},
      {"report_dt_s", [](const PreciseEvent& e) { return num(e.report_dt_s, "%.4f"); }},
      {"report_dsep_mas", [](const PreciseEvent& e) { return num(e.report_dsep_mas, "%.4f"); }},
      {"dist_au", [](const PreciseEvent& e) { return num(e.dist_au, "%.9f"); }},
      {"shadow_kms", [](const PreciseEvent& e) { return num(e.shadow_kms, "%.4f"); }},
      {"ca_km", [](const PreciseEvent& e) { return num(e.ca_km, "%.3f"); }},
      {"shadow_width_km", [](const PreciseEvent& e) { return num(e.shadow_width_km, "%.3f"); }},
      {"max_duration_s", [](const PreciseEvent& e) { return num(e.max_duration_s, "%.3f"); }},
      {"g", [](const PreciseEvent& e) { return num(e.g, "%.4f"); }},
      {"bp", [](const PreciseEvent& e) { return num(e.bp, "%.4f"); }},
      {"rp", [](const PreciseEvent& e) { return num(e.rp, "%.4f"); }},
      {"ruwe", [](const PreciseEvent& e) { return num(e.star.ids ? e.star.ids->ruwe : NAN, "%.4f"); }},
      {"duplicated_source", [](const PreciseEvent& e) {
         // -1 stands for a star without a sidecar. The test v >= 0 turns it into an unknown value,
         // while a real 0 is still written as "0".
         int v = e.star.ids ? e.star.ids->duplicated_source : -1;
         return integer(v, v >= 0);
       }},
      {"ipd_frac_multi_peak", [](const PreciseEvent& e) {
         int v = e.star.ids ? e.star.ids->ipd_frac_multi_peak : -1;
         return integer(v, v >= 0);
       }},
      {"non_single_star", [](const PreciseEvent& e) {
         int v = e.star.ids ? e.star.ids->non_single_star : -1;
         return integer(v, v >= 0);
       }},
      {"star_sigma_mas", [](const PreciseEvent& e) { return num(e.star_sigma_mas, "%.4f"); }},
      {"sigma_km", [](const PreciseEvent& e) { return num(e.sigma_km, "%.4f"); }},
      {"sun_elong_deg", [](const PreciseEvent& e) { return num(e.sun_elong_deg, "%.3f"); }},
      {"moon_sep_deg", [](const PreciseEvent& e) { return num(e.moon_sep_deg, "%.3f"); }},
      {"moon_illum", [](const PreciseEvent& e) { return num(e.moon_illum, "%.3f"); }},
      {"neighbour", [](const PreciseEvent& e) { return text(e.neighbour); }},
      {"neighbour_sep_arcsec", [](const PreciseEvent& e) { return num(e.neighbour_sep_arcsec, "%.3f"); }},
      {"neighbour_g", [](const PreciseEvent& e) { return num(e.neighbour_g, "%.4f"); }},
      {"touches_earth", [](const PreciseEvent& e) { return flag(e.touches_earth); }},
      {"astrometric_params_solved", [](const PreciseEvent& e) {
         int v = e.star.ids ? e.star.ids->astrometric_params_solved : -1;
         return integer(v, v >= 0);
       }},
      {"phot_variable_flag", [](const PreciseEvent& e) {
         return text(e.star.ids ? variable_flag_text(e.star.ids->phot_variable_flag) : "");
       }},
      {"star_ra_deg", [](const PreciseEvent& e) { return num(e.star_ra_deg, "%.9f"); }},
      {"star_dec_deg", [](const PreciseEvent& e) { return num(e.star_dec_deg, "%.9f"); }},
      {"ast_ra_deg", [](const PreciseEvent& e) { return num(e.ast_ra_deg, "%.9f"); }},
      {"ast_dec_deg", [](const PreciseEvent& e) { return num(e.ast_dec_deg, "%.9f"); }},
      {"report_jd_tt", [](const PreciseEvent& e) { return num(e.report_jd_tt, "%.10f"); }},
      {"report_sep_mas", [](const PreciseEvent& e) { return num(e.report_sep_mas, "%.4f"); }},
      {"interp_error_mas", [](const PreciseEvent& e) { return num(e.interp_error_mas, "%.3g"); }},
      {"diameter_km", [](const PreciseEvent& e) { return num(e.diameter_km, "%.3f"); }},
      {"diameter_source", [](const PreciseEvent& e) { return text(e.diameter_source); }},
      {"ast_vmag", [](const PreciseEvent& e) { return num(e.ast_vmag, "%.3f"); }},
      {"combined_mag", [](const PreciseEvent& e) { return num(e.combined_mag, "%.3f"); }},
      {"mag_drop", [](const PreciseEvent& e) { return num(e.mag_drop, "%.3f"); }},
      {"orbit_sigma_along_mas", [](const PreciseEvent& e) { return num(e.orbit_sigma_along_mas, "%.3f"); }},
      {"orbit_sigma_across_mas", [](const PreciseEvent& e) { return num(e.orbit_sigma_across_mas, "%.3f"); }},
      {"orbit_sigma_time_s", [](const PreciseEvent& e) { return num(e.orbit_sigma_time_s, "%.4f"); }},
      {"orbit_sigma_source", [](const PreciseEvent& e) { return text(e.orbit_sigma_source); }},
      {"path_sigma_km", [](const PreciseEvent& e) { return num(e.path_sigma_km, "%.4f"); }},
      {"time_sigma_s", [](const PreciseEvent& e) { return num(e.time_sigma_s, "%.4f"); }},
  };
  return cols;
}

std::string number_text(const Value& v) {
  if (!v.text.empty()) return v.text;  // integers kept as text
  // Infinities are left blank as well as NaN, so neither word can appear in a numeric column.
  if (!std::isfinite(v.number)) return "";
  return printf_number(v.number, v.format);
}

std::string csv_text(const std::string& s) {
  // A line feed also forces quotes, since it would otherwise end the row early. Inside the quotes
  // each quote is doubled: 5,"A" becomes "5,""A""".
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

const std::vector<std::string>& precise_columns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Column& c : columns()) n.push_back(c.name);
    return n;
  }();
  return names;
}

std::string precise_csv_header() {
  std::string s;
  // The test on s works as a separator rule only because no column name is empty.
  for (const std::string& n : precise_columns()) s += (s.empty() ? "" : ",") + n;
  return s;
}

std::string precise_csv_row(const PreciseEvent& ev) {
  std::string s;
  bool first = true;
  for (const Column& c : columns()) {
    // A flag is used here and not s.empty(), because an unknown value adds nothing to s and the
    // comma after it must still be written to keep the columns aligned.
    if (!first) s += ',';
    first = false;
    Value v = c.get(ev);
    switch (v.kind) {
      case Value::Number: s += number_text(v); break;
      case Value::Text: s += csv_text(v.text); break;
      case Value::Flag: s += v.flag ? "true" : "false"; break;
    }
  }
  return s;
}

std::string precise_json_line(const PreciseEvent& ev) { return precise_json_line(ev, nullptr); }

// Builds the line and, when row is given, collects the same values beside it without JSON quoting,
// one member per column. This spares parsing the line again, except where a text needs escapes.
std::string precise_json_line(const PreciseEvent& ev, PreciseRow* row) {
  // Held in the order of columns(), so the counter i in the loop below must advance once for each
  // column.
  static const std::vector<std::string> keys = [] {  // "name": of every column, made once
    std::vector<std::string> k;
    for (const Column& c : columns()) k.push_back(json_string(c.name) + ":");
    return k;
  }();
  std::string s = "{";
  s.reserve(1024);
  if (row) {
    // The caller may pass the row of an earlier event, and its members must not stay in front of
    // the new ones.
    row->clear();
    row->reserve(columns().size());
  }
  // escaped gathers over all the text columns: one character that needs care in any of them
  // decides for the whole row.
  bool first = true, escaped = false;
  size_t i = 0;
  thread_local std::string number;  // a number's text, its room kept from one to the next
  for (const Column& c : columns()) {
    if (!first) s += ',';
    first = false;
    s += keys[i++];
    Value v = c.get(ev);
    // Stays without a value wherever the line says null, which is how the row marks an unknown.
    std::optional<std::string> value;
    switch (v.kind) {
      case Value::Number: {
        // as number_text gives it: integers kept as text, a number not known empty
        if (!v.text.empty()) {
          s += v.text;
          // The text is moved out only after it has been added to the line, as v.text can no
          // longer be relied on afterwards.
          value = std::move(v.text);
        } else if (std::isfinite(v.number)) {
          printf_number(v.number, v.format, number);
          s += number.empty() ? "null" : number;
          // Copied and not moved, so that number keeps its buffer for the next column.
          if (!number.empty()) value.emplace(number);
        } else {
          s += "null";
        }
        break;
      }
      case Value::Text:
        // An empty text is written as null, so a reader cannot tell an empty string from an
        // unknown one.
        s += v.text.empty() ? "null" : json_string(v.text);
        if (!v.text.empty()) {
          // a text JSON writes with escapes: the row takes it as the reader unescapes it
          for (unsigned char ch : v.text) escaped = escaped || ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\';
          // This move has to follow both json_string and the scan for escapes, which read v.text.
          value = std::move(v.text);
        }
        break;
      case Value::Flag:
        s += v.flag ? "true" : "false";
        value = v.flag ? "true" : "false";
        break;
    }
    if (row) row->emplace_back(c.name, std::move(value));
  }
  s += "}";
  // The parser needs the complete object, so this waits for the closing brace. It replaces the
  // whole collected row, not just the text that held the escape.
  if (row && escaped) *row = parse_precise_row(s, "the row");
  return s;
}
