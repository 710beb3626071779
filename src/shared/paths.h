// The fixed data paths of the program. Their leading "/kestu/data" is replaced by the value of the
// environment variable KESTU_DATA when it is set; unset, the paths are exactly the fixed ones.
#pragma once
#include <string>
#include <string_view>

// "/kestu/data/" + rest, or "$KESTU_DATA/" + rest.
std::string data_path(std::string_view rest);

inline std::string hip2_path() { return data_path("catalogs/hip2.cat"); }
inline std::string leapsec_path() { return data_path("vondata/leapsec.dat"); }
inline std::string polynomials_path() { return data_path("vondata/polynomials.dat"); }
inline std::string de440_path() { return data_path("vondata/de440.dat"); }
