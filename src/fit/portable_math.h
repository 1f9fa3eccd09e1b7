// The few transcendental functions the meter, the true-peak filter and the
// resampler's design need, written with nothing but IEEE additions,
// multiplications, divisions, square roots and exact scalings, in a fixed
// order: unlike the C library's, which differ in the last bit between glibc,
// MinGW and the page's libc, they give the same bits on every platform, so
// every coefficient, gain and sample the module makes does too. Accurate to
// a few units in the last place over the ranges the module uses.
#pragma once

namespace tavrel::fit::math {

inline constexpr double pi = 3.141592653589793;
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double ln10 = 2.302585092994046;

// sin(pi x) and cos(pi x), exact at the integers and half-integers.
double sin_pi(double x);
double cos_pi(double x);
// e^x; 0 below -745, +inf above 709.8.
double exp(double x);
// The natural logarithm for x > 0; -inf at 0.
double log(double x);
double log10(double x);
// x^y for x > 0.
double pow(double x, double y);
// 10^(db / 20): the amplitude ratio of a level in dB.
double db_to_ratio(double db);
// The modified Bessel function of the first kind, order 0, for 0 <= x <= 40.
double bessel_i0(double x);
// The Kaiser window of shape beta at t in [-1, 1] (0 outside), 1 at t = 0.
double kaiser(double t, double beta);
// sin(pi x) / (pi x), 1 at 0.
double sinc(double x);

}  // namespace tavrel::fit::math
