// The module's own transcendental functions against the C library's, over
// the ranges the module uses them on: within a few units in the last place
// (relative to the function's scale where it passes through zero).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "fit/portable_math.h"

namespace tavrel::fit {
namespace {

struct function_case {
    const char* name;
    std::function<double(double)> ours;
    std::function<double(double)> reference;
    double from;
    double to;
    double scale;  // errors are counted against max(|reference|, scale)
    double ulps;   // allowed, in units of epsilon
};

TEST(PortableMath, AgreesWithTheCLibrary) {
    // sin(pi x) in long double where it is wider: pi x in double alone is
    // off by more than the function's error at x = 300.
    const long double pi = 3.141592653589793238462643383279502884L;
    const auto sin_pi = [&](double x) {
        const long double r = x - 2 * std::round(x / 2);
        return static_cast<double>(std::sin(pi * r));
    };
    const auto cos_pi = [&](double x) {
        const long double r = x - 2 * std::round(x / 2);
        return static_cast<double>(std::cos(pi * r));
    };
    // exp's argument counts as exact: 10^(x/20) carries the rounding of
    // x ln(10)/20, up to |x|/9 units.
    const function_case cases[] = {
        {"sin_pi", math::sin_pi, sin_pi, -300, 300, 1, 4},
        {"cos_pi", math::cos_pi, cos_pi, -300, 300, 1, 4},
        {"exp", math::exp, [](double x) { return std::exp(x); }, -700, 700, 0, 4},
        {"log", math::log, [](double x) { return std::log(x); }, 1e-300, 1e300, 1, 4},
        {"log10", math::log10, [](double x) { return std::log10(x); }, 1e-12, 1e12, 1, 4},
        {"db_to_ratio", math::db_to_ratio, [](double x) { return std::pow(10, x / 20); }, -200, 200,
         0, 32},
        {"bessel_i0", math::bessel_i0, [](double x) { return std::cyl_bessel_i(0.0, x); }, 0, 40, 0,
         32},
    };
    for (const function_case& c : cases) {
        double worst = 0;
        const bool geometric = c.name == std::string("log") || c.name == std::string("log10");
        for (int i = 0; i <= 20000; ++i) {
            const double u = i / 20000.0;
            const double x =
                geometric ? c.from * std::pow(c.to / c.from, u) : c.from + (c.to - c.from) * u;
            const double want = c.reference(x);
            const double err = std::fabs(c.ours(x) - want) / std::fmax(std::fabs(want), c.scale);
            worst = std::fmax(worst, err);
        }
        EXPECT_LT(worst, c.ulps * std::numeric_limits<double>::epsilon()) << c.name;
    }
}

TEST(PortableMath, ExactWhereTheAnswerIs) {
    for (const double k : {-3.0, -1.0, 0.0, 1.0, 2.0, 1e6}) {
        EXPECT_EQ(math::sin_pi(k), 0) << k;
        EXPECT_EQ(math::cos_pi(k + 0.5), 0) << k;
        EXPECT_EQ(std::fabs(math::cos_pi(k)), 1) << k;
    }
    EXPECT_EQ(math::sin_pi(0.5), 1);
    EXPECT_EQ(math::sin_pi(-0.5), -1);
    EXPECT_EQ(math::exp(0), 1);
    EXPECT_EQ(math::log(1), 0);
    EXPECT_EQ(math::log(0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(math::sinc(0), 1);
    EXPECT_EQ(math::kaiser(0, 5), 1);
    EXPECT_EQ(math::kaiser(1.01, 5), 0);
}

}  // namespace
}  // namespace tavrel::fit
