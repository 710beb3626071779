#include "shared/answer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "shared/failure.h"

double read_answer_field(std::string_view line) {
  std::string_view field = line.substr(0, line.size() < 10 ? line.size() : 10);
  std::string s;
  for (char ch : field) {
    if (ch == '\n' || ch == '\r') break;
    if (ch == ' ' || ch == '\t') continue;
    s += ch;
  }
  if (s.empty()) return 0.0;
  // Grammar: [sign] digits [. digits] [exponent], at least one digit in the mantissa; the exponent
  // letter is E or D, or a sign alone ("1.5+3").
  size_t i = 0;
  std::string norm;
  if (s[i] == '+' || s[i] == '-') norm += s[i++];
  size_t mant_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { norm += s[i++]; ++mant_digits; }
  if (i < s.size() && s[i] == '.') {
    norm += s[i++];
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { norm += s[i++]; ++mant_digits; }
  }
  bool ok = mant_digits > 0;
  if (ok && i < s.size()) {
    char e = s[i];
    if (e == 'e' || e == 'E' || e == 'd' || e == 'D') ++i;
    else if (e != '+' && e != '-') ok = false;
    if (ok) {
      norm += 'e';
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
      size_t exp_digits = 0;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { norm += s[i++]; ++exp_digits; }
      ok = exp_digits > 0 && i == s.size();
    }
  }
  if (!ok) input_error("answer '" + std::string(field) + "' is not a number");
  double v = std::strtod(norm.c_str(), nullptr);
  // A number too large for a double reads as infinity: it is no magnitude or separation.
  if (!std::isfinite(v)) input_error("answer '" + std::string(field) + "' is out of range");
  return v;
}

double read_answer(std::FILE* in, std::string_view what) {
  std::string line;
  int ch;
  bool any = false;
  while ((ch = std::fgetc(in)) != EOF) {
    any = true;
    if (ch == '\n') break;
    line += static_cast<char>(ch);
  }
  if (!any) input_error("standard input ended before the " + std::string(what) + " was given");
  return read_answer_field(line);
}
