// Placing the chart's text labels.
#include "chart/labels.h"

namespace chart {

double text_width(const std::string& s, double size) {
  size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;  // count UTF-8 characters
  return chars * size * 0.62;
}

}  // namespace chart
