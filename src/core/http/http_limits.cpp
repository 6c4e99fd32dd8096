/*
 * Keeps the one changeable set of limits, built on first use.
 */
#include "core/http/http_limits.h"

HttpLimits::Values &HttpLimits::current() {
    static Values values;
    return values;
}
