// Polynomial least squares, determinants, polynomial evaluation and the extremes of a sampled
// series. Fixed-size storage, nothing allocated.
#pragma once
#include <cstdint>

// Unweighted least-squares polynomial by determinants (Cramer's rule).
//   x, y: npts points; nterms: 1 to 8 terms (coefficient k multiplies x^(k-1))
//   a: nterms coefficients out; chisqr: reduced chi-square out (1.0000000150474662e30 when
//     npts == nterms; all zero when the system is singular)
void polfit(const double* x, const double* y, int32_t npts, int32_t nterms, double* a, double& chisqr);

// Determinant of the leading norder x norder block (norder <= 8) of an 8x8 column-major matrix:
// element (row j, column k), both from 1, at array[(k - 1) * 8 + (j - 1)]. The matrix is destroyed.
double determ(double* array, int32_t norder);

// c[0] + c[1] x + ... + c[d] x^d by Horner's scheme; d <= 0 gives c[0].
double ply8e(double x, int32_t d, const double* c);

// Least and greatest value of n (1 to 20) samples y, turning points between samples included.
// More than 20 values stops the run ("DIM EXCEEDED IN MINMAX").
void minmax(const double* y, int32_t n, double& ymin, double& ymax);
