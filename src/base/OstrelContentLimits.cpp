/*
 * Resetting assigns in place, so references handed out earlier stay valid.
 */
#include "base/OstrelContentLimits.h"

namespace ostrel {

namespace {
TContentLimits Limits;
}  // namespace

TContentLimits& ContentLimits() { return Limits; }

void ResetContentLimits() { Limits = TContentLimits{}; }

}  // namespace ostrel
