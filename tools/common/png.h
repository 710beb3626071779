// Pictures written as PNG: an SVG rendered by rsvg-convert (Debian package librsvg2-bin).
#pragma once
#include <string>

// True when path ends in ".png", in any case.
bool png_name(const std::string& path);

// Renders the SVG file svg_path into png_path with rsvg-convert. name is the file the user asked
// for: a program that cannot be found or that fails is a ToolError naming it.
void svg_to_png(const std::string& svg_path, const std::string& png_path, const std::string& name);
