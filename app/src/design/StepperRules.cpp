/*
 * Computes the stepper's next value and its default text from the arguments alone, keeping no
 * state between calls.
 */
#include "design/StepperRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

double StepperRules::decreased(double value, double lower, double step) { return std::max(lower, value - step); }

double StepperRules::increased(double value, double upper, double step) { return std::min(upper, value + step); }

QString StepperRules::defaultFormat(double value) {
    if (std::isnan(value)) return {};
    const double truncated = std::trunc(value);
    // 2^63 is exactly representable; anything at or past it is out of range.
    constexpr double kLimit = 9223372036854775808.0;
    // Range checks must precede the cast, since converting an out-of-range double to qint64 is
    // undefined. -2^63 itself fits, hence the strict comparison below.
    if (truncated >= kLimit) return QString::number(std::numeric_limits<qint64>::max());
    if (truncated < -kLimit) return QString::number(std::numeric_limits<qint64>::min());
    return QString::number(qint64(truncated));
}
