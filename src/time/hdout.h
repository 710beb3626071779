// Sexagesimal output fields.
#pragma once
#include <cstdint>
#include <string>

// Writes value (hours or degrees, any sign) into out[0..n) as sign, whole part, minutes and
// seconds with ndec (0-6) decimals, parts divided by sep.
//   kind 'H': two-digit hours, sign position always blank, a 24 h reached by the carry becomes 0 h
//   kind 'D': two-digit degrees with sign ('+', '-', blank when the value prints as zero)
//   other kinds: three-digit whole part with sign
// A field too short for the layout stops the run ("ERROR -- OUT field too small").
void hdout(double value, int32_t ndec, char kind, char sep, char* out, int32_t n);
// The same, returning the n characters.
std::string hdout(double value, int32_t ndec, char kind, char sep, int32_t n);

// Carries the rounding of seconds at ndec decimals into minutes and the whole part (24 h wraps to
// 0 for kind 'H'); a value that prints as zero gets seconds 0.
void dmsfix(int32_t ndec, char kind, int32_t& whole, int32_t& minutes, double& seconds);
