// Text put into XML, SVG, KML or HTML.
#pragma once
#include <string>

// The text with the five characters of markup written as entities (& < > " '), so that it stands
// as it is inside an element or a quoted attribute value.
inline std::string xml_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
