// Text from files and names made safe for the places it is written to: JSON strings, terminals,
// and anything that must be valid UTF-8. Every writer of the project uses these, so that one rule
// holds everywhere:
//   - a byte sequence that is not UTF-8 (a Latin-1 name, a character cut short, an overlong form,
//     a surrogate, a code point above U+10FFFF) becomes U+FFFD, one per maximal ill-formed part
//     (the Unicode Standard's recommended practice, the one browsers follow);
//   - valid UTF-8 is kept byte for byte.
#pragma once
#include <string>
#include <string_view>

// True when the text is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// The text with every ill-formed part replaced by U+FFFD (valid text comes back unchanged).
std::string utf8_repaired(std::string_view s);

// Where a JSON string is put.
enum class JsonIn {
  File,    // a .json/.jsonl/.geojson file: only what JSON itself requires is escaped
  Script,  // inside an HTML <script> element: also < > & and U+2028/U+2029 as \uXXXX, so that no
           // text can close the element, open a comment or end a JavaScript line
};

// A JSON string literal, quotes included: " and \ escaped, control characters (below U+0020) as
// \u00xx, text repaired to valid UTF-8 as above.
std::string json_string(std::string_view s, JsonIn where = JsonIn::File);

// The text for a terminal or a log line: control characters (C0, DEL, C1) and invalid UTF-8 bytes
// as \xNN, so that no name can move the cursor, retitle the window or hide text; printable text
// unchanged. With keep_newlines a line feed stays as it is (a message of several lines).
std::string printable(std::string_view s, bool keep_newlines = false);
