// Polynomial least squares by determinants, determinants by elimination, Horner evaluation and the
// extremes of a sampled series. All storage is fixed-size and local; the arithmetic follows the
// order written below term by term, since the report's values depend on its last bit.
#include "ephem/polfit.h"

#include "shared/failure.h"

namespace {

constexpr int kMaxTerms = 8;   // polfit: at most degree 7
constexpr int kLead = 8;       // leading dimension of the determinant matrix
constexpr int kMaxSamples = 20;  // minmax

// Element (row j, column k), both from 1, of an 8x8 column-major matrix.
inline double& at(double* a, int j, int k) { return a[(k - 1) * kLead + (j - 1)]; }

// The normal-equation matrix A(j,k) = S(j+k-1) of order m (s indexed from 1).
void fill_sums(double* a, const double* s, int m) {
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k <= m; ++k) at(a, j, k) = s[j + k - 1];
}

}  // namespace

void polfit(const double* x, const double* y, int32_t npts, int32_t nterms, double* a, double& chisqr) {
  const int m = nterms;
  const int nmax = 2 * m - 1;
  double sumx[2 * kMaxTerms] = {};  // power sums S(1..2m-1), index from 1
  double sumy[kMaxTerms + 1] = {};  // moment sums T(1..m), index from 1
  double chisq = 0.0;               // running square sum Q
  double array[kLead * kLead] = {};

  for (int i = 0; i < npts; ++i) {
    double xterm = 1.0;
    for (int k = 1; k <= nmax; ++k) {
      sumx[k] = sumx[k] + xterm;
      xterm = xterm * x[i];
    }
    double yterm = y[i];
    for (int k = 1; k <= m; ++k) {
      sumy[k] = sumy[k] + yterm;
      yterm = yterm * x[i];
    }
    chisq = chisq + y[i] * y[i];
  }

  fill_sums(array, sumx, m);
  const double delta = determ(array, m);
  if (delta == 0.0) {
    for (int l = 0; l < m; ++l) a[l] = 0.0;
    chisqr = 0.0;
    return;
  }
  const double r = 1.0 / delta;
  for (int l = 1; l <= m; ++l) {
    fill_sums(array, sumx, m);
    for (int j = 1; j <= m; ++j) at(array, j, l) = sumy[j];
    a[l - 1] = determ(array, m) * r;
  }

  for (int j = 1; j <= m; ++j) {
    chisq = chisq - 2.0 * a[j - 1] * sumy[j];
    for (int k = 1; k <= m; ++k) chisq = chisq + a[j - 1] * a[k - 1] * sumx[j + k - 1];
  }

  if (npts == m) {
    chisqr = static_cast<double>(1.0e30f);  // the single-precision marker, widened
  } else {
    chisqr = chisq / static_cast<double>(npts - m);
  }
}

double determ(double* array, int32_t norder) {
  const int n = norder;
  double det = 1.0;
  for (int k = 1; k <= n; ++k) {
    if (at(array, k, k) == 0.0) {
      int j = k;
      while (j <= n && at(array, k, j) == 0.0) ++j;
      if (j > n) return 0.0;
      for (int i = k; i <= n; ++i) {
        const double save = at(array, i, j);
        at(array, i, j) = at(array, i, k);
        at(array, i, k) = save;
      }
      det = -det;
    }
    det = det * at(array, k, k);
    if (k < n) {
      const double r = 1.0 / at(array, k, k);
      for (int i = k + 1; i <= n; ++i)
        for (int j = k + 1; j <= n; ++j)
          at(array, i, j) = at(array, i, j) - at(array, k, j) * at(array, i, k) * r;
    }
  }
  return det;
}

double ply8e(double x, int32_t d, const double* c) {
  double v = 0.0;
  for (int i = 1; i <= d; ++i) v = (v + c[d + 1 - i]) * x;
  return v + c[0];
}

void minmax(const double* y, int32_t n, double& ymin, double& ymax) {
  if (n > kMaxSamples) stop_run("DIM EXCEEDED IN MINMAX");
  if (n < 1) return;  // no sample: the outputs are left as they are
  static constexpr double arg[3] = {-0.5, 0.0, 0.5};

  ymin = y[0];
  ymax = y[0];
  for (int i = 1; i < n; ++i) {
    if (y[i] > ymax) ymax = y[i];
    if (y[i] < ymin) ymin = y[i];
  }

  // A series that only rises or only falls, step by step, or never moves, has its extremes at
  // its ends: no turning point to look for.
  double first = 0.0;  // first non-zero step
  for (int j = 0; j + 1 < n && first == 0.0; ++j) first = y[j + 1] - y[j];
  if (first == 0.0) return;
  bool monotonic = true;
  for (int j = 0; j + 1 < n && monotonic; ++j) {
    const double d = y[j + 1] - y[j];
    monotonic = first > 0.0 ? d > 0.0 : d < 0.0;
  }
  if (monotonic) return;

  // A parabola through every three consecutive samples; its vertex counts when it lies from the
  // first sample up to (not including) the third.
  for (int i = 0; i + 2 < n; ++i) {
    double coef[3];
    double chisqr;
    polfit(arg, y + i, 3, 3, coef, chisqr);
    if (coef[2] != 0.0) {
      const double xv = -(coef[1] / (2.0 * coef[2]));
      if (xv >= -0.5 && xv < 0.5) {
        const double yv = coef[2] * (xv * xv) + (coef[1] * xv + coef[0]);
        if (yv < ymin) ymin = yv;
        if (yv > ymax) ymax = yv;
      }
    }
  }
}
