// The rows evprecise writes for its events: CSV with a header line, or JSON lines (one object per
// event). The columns, in this order, are the contract with the tools that read them; new columns
// are added at the end.
#pragma once
#include <string>
#include <vector>

#include "precise/precise.h"
#include "precise/rows.h"

// The column names, in order.
const std::vector<std::string>& precise_columns();

// The header line and one row (without line feed). A value that is not known is an empty field in
// CSV and null in JSON; flags are true or false in both; text fields are quoted in CSV only when
// they hold a comma or a quote.
std::string precise_csv_header();
std::string precise_csv_row(const PreciseEvent& ev);
std::string precise_json_line(const PreciseEvent& ev);
// The same line, and in row its members as parse_precise_row reads them back (for a reader in
// the same process).
std::string precise_json_line(const PreciseEvent& ev, PreciseRow* row);

// The text snprintf(format, v) writes, for a format of one conversion of a double ("%.4f" as the
// rows use them); the columns' numbers are written through it.
std::string printf_number(double v, const char* format);
// The same text into out (its room kept for the next).
void printf_number(double v, const char* format, std::string& out);
