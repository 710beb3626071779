// Reading back the rows evprecise --json writes (one flat JSON object a line), for the tools that
// show the precise values beside the program's own (evdump, evchart, the batch report).
#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A line that is not a flat JSON object, or a file of rows that cannot be read.
class PreciseRowError : public std::runtime_error {
 public:
  explicit PreciseRowError(const std::string& what) : std::runtime_error(what) {}
};

// One row: its members in the order of the line; values as text (strings unescaped, numbers and
// true/false as written), null as nothing.
using PreciseRow = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One line of JSON holding a flat object (string, number, true, false or null values). Throws
// PreciseRowError naming `what` and the character when the line is not such an object.
PreciseRow parse_precise_row(const std::string& line, const std::string& what);

// The value of a member; "" when it is absent or null.
std::string precise_value(const PreciseRow& row, const std::string& key);

// The rows of a file of evprecise JSON lines, by their "event" number (blank lines skipped).
// Throws PreciseRowError naming the file and line of a line that cannot be read or has no whole
// positive "event", and when the file cannot be opened.
std::map<long, PreciseRow> read_precise_rows(const std::string& path);

// The row for an event of the list being read, when there is one and it is of the same star (the
// names compared without surrounding blanks); nullptr otherwise.
const PreciseRow* precise_row_for(const std::map<long, PreciseRow>& rows, long event, const std::string& star);

// precise.jsonl beside a run's file (events.tem): its path when it exists, else "".
std::string precise_beside(const std::string& file);
