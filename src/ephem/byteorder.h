// Host byte order and byte reversal.
#pragma once
#include <cstdint>

// Probes the host's byte order with a two-byte temporary file (stem "x1111" in the temporary
// directory, created exclusively, removed afterwards).
//   hosttype: set to 1 on a little-endian host, 0 on a big-endian one; left unchanged when the
//     probe reads neither answer
void whichhost(uint8_t& hosttype);

// Reverses the 4 bytes of a 4-byte integer in place (the value is never interpreted).
void i4fix(int32_t& value);
// Reverses the 8 bytes of an 8-byte real in place (any bit pattern passes through).
void rl8fix(double& value);
