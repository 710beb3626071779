// The operator's answers: one line each, its first 10 columns read as a real number.
#pragma once
#include <cstdio>
#include <string_view>

// Reads the first 10 characters of `line` as a real: blanks are ignored, an empty or blank field
// reads as 0, a number without a point is a whole number, an exponent (E or D) is accepted,
// characters after the tenth are ignored. Anything else is an input error (RunEnd).
double read_answer_field(std::string_view line);

// Reads one line from `in` and returns its value; end of input is an input error naming `what`.
double read_answer(std::FILE* in, std::string_view what);
