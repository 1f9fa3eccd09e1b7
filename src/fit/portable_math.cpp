#include "fit/portable_math.h"

#include <cmath>
#include <limits>

namespace tavrel::fit::math {
namespace {

// The Taylor coefficients 1/n!, worked out at compile time.
constexpr double inverse_factorial(int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i) {
        f *= i;
    }
    return 1 / f;
}

// sin z and cos z for |z| <= pi/4, Taylor series to z^17 and z^18 (the next
// terms are below 1e-19).
double sin_near_zero(double z) {
    const double z2 = z * z;
    double p = inverse_factorial(17);
    for (int n = 15; n >= 1; n -= 2) {
        p = p * -z2 + inverse_factorial(n);
    }
    return z * p;
}

double cos_near_zero(double z) {
    const double z2 = z * z;
    double p = inverse_factorial(18);
    for (int n = 16; n >= 0; n -= 2) {
        p = p * -z2 + inverse_factorial(n);
    }
    return p;
}

// x - 2 round(x / 2), exact: the same angle in [-1, 1] half-turns.
double half_turns(double x) {
    return x - 2 * std::round(x * 0.5);
}

// ln 2 in two parts, the first with trailing zero bits so that k * ln2_hi is
// exact for every exponent k (Cody and Waite's reduction).
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;

}  // namespace

double sin_pi(double x) {
    if (!std::isfinite(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double s = half_turns(x);
    if (s > 0.5) {
        s = 1 - s;  // sin(pi (1 - s)) = sin(pi s); exact
    } else if (s < -0.5) {
        s = -1 - s;
    }
    const double a = std::fabs(s);
    if (a <= 0.25) {
        return sin_near_zero(pi * s);
    }
    const double c = cos_near_zero(pi * (0.5 - a));
    return s < 0 ? -c : c;
}

double cos_pi(double x) {
    if (!std::isfinite(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double a = std::fabs(half_turns(x));
    double sign = 1;
    if (a > 0.5) {
        a = 1 - a;  // cos(pi (1 - a)) = -cos(pi a)
        sign = -1;
    }
    const double c = a <= 0.25 ? cos_near_zero(pi * a) : sin_near_zero(pi * (0.5 - a));
    return sign * c;
}

double exp(double x) {
    if (std::isnan(x)) {
        return x;
    }
    if (x > 709.78) {
        return std::numeric_limits<double>::infinity();
    }
    if (x < -745.2) {
        return 0;
    }
    const double k = std::round(x / ln2);
    const double r = (x - k * ln2_hi) - k * ln2_lo;  // |r| <= 0.35
    double p = inverse_factorial(13);
    for (int n = 12; n >= 0; --n) {
        p = p * r + inverse_factorial(n);
    }
    return std::ldexp(p, static_cast<int>(k));
}

double log(double x) {
    if (std::isnan(x) || x < 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (x == 0) {
        return -std::numeric_limits<double>::infinity();
    }
    if (std::isinf(x)) {
        return x;
    }
    int e = 0;
    double m = std::frexp(x, &e);  // [0.5, 1)
    if (m < 0.7071067811865476) {
        m *= 2;
        --e;
    }
    const double f = m - 1;  // exact; m in [0.707, 1.414)
    const double s = f / (2 + f);
    const double s2 = s * s;
    // log m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), |s| <= 0.172: to s^23.
    double p = 1.0 / 23;
    for (int n = 21; n >= 1; n -= 2) {
        p = p * s2 + 1.0 / n;
    }
    const double de = e;
    return de * ln2_hi + (2 * s * p + de * ln2_lo);
}

double log10(double x) {
    return log(x) * (1 / ln10);
}

double pow(double x, double y) {
    return exp(y * log(x));
}

double db_to_ratio(double db) {
    return exp(db * (ln10 / 20));
}

double bessel_i0(double x) {
    // The series sum of ((x/2)^k / k!)^2, to the last term that still counts.
    const double q = x * x * 0.25;
    double term = 1;
    double sum = 1;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

double kaiser(double t, double beta) {
    if (!(t >= -1 && t <= 1)) {
        return 0;
    }
    return bessel_i0(beta * std::sqrt(1 - t * t)) / bessel_i0(beta);
}

double sinc(double x) {
    return x == 0 ? 1 : sin_pi(x) / (pi * x);
}

}  // namespace tavrel::fit::math
