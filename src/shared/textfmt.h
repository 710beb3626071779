// Text fields edited as the report's layouts write them.
//   Iw    integer right-aligned in w columns
//   Iw.m  the same with at least m digits (leading zeros); the sign does not count as a digit
//   Fw.d  fixed point, d decimals, correctly rounded, right-aligned in w columns; a leading zero
//         before the point is dropped when only that makes the value fit; a negative value that
//         rounds to zero keeps its minus sign
//   A     text as it stands; nX n blanks
// A number too wide for its field prints as w asterisks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

std::string fmt_i(int64_t value, int w);
std::string fmt_im(int64_t value, int w, int m);
std::string fmt_f(double value, int w, int d);
// "%.<prec>f" of a finite v, as printf writes it, by exact integer arithmetic: |v| = m 2^e exactly,
// and |v| 10^prec rounded to the nearest integer, an exact tie to the even one (printf's rule in
// the default rounding mode). False (out untouched or cleared) where the numbers do not fit in 128
// bits (|v| of 2^64 and more, or below 2^-70), for more than 18 decimals, or for a value that is
// not finite: left to snprintf.
bool fixed_text(double v, int prec, std::string& out);
// The number strtod reads from the start of s (used, when given: the characters it read), the
// same bits; a plain decimal wholly read to a finite value is taken by std::from_chars (correctly
// rounded as strtod is, without its locale), anything else by strtod itself.
double read_number(const std::string& s, size_t* used = nullptr);
inline std::string fmt_x(int n) { return std::string(static_cast<size_t>(n), ' '); }
// A field of width w: shorter text is right-aligned, longer text keeps its first w characters.
std::string fmt_a(std::string_view text, int w);
