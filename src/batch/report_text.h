// Text put into the web report's pages and data files (HTML, JavaScript in <script> elements, JSON):
// every value from a database, a tool or a name goes through one of these, so that nothing it holds
// can end a script element, open markup or make a file that is not JSON.
#pragma once
#include <optional>
#include <string>

// A JSON string literal that is also safe inside an HTML <script> element: the project's one rule
// for JSON strings (shared/textsafe.h: invalid UTF-8 repaired, quotes, backslashes and control
// characters escaped) with every '<', '>' and '&' (and U+2028, U+2029) written "\u003c" and so on,
// so that neither "</script" nor "<!--" can appear in the element.
std::string js_string(const std::string& s);

// JSON text (a GeoJSON document, say) made safe inside a <script> element the same way: those
// characters can stand only inside a JSON string, where "\u003c" reads back as the same character.
std::string script_json(std::string json);

// Whether the text is a number as JSON writes it (and JavaScript reads it the same): optional '-',
// digits without a leading zero, optional fraction and exponent, finite. Hex, "inf", blanks are not.
bool is_number(const std::string& s);

// A JavaScript value of a text that may be a number: the number, or null when empty or not one.
std::string js_number(const std::string& s);

// A value of evprecise's row in JSON read by a browser: null, true, false, numbers as numbers,
// except whole numbers of more than 15 digits (Gaia source_id), which a double cannot hold: those
// as strings, exact; anything else a string.
std::string json_value(const std::optional<std::string>& v);

// A name usable as a file name: ASCII letters, digits, '-' and '_' kept, any other byte '_'.
std::string file_name(const std::string& s);
