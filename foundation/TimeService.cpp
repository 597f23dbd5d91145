/*
 * Measures seconds since this singleton was built, using the installed millisecond clock, or 0
 * when none is installed.
 */
#include "foundation/TimeService.h"

#include "foundation/Platform.h"

namespace {
int64_t now() {
    return SysTime::instance_ ? SysTime::instance_->GetMilliSecs() : 0;
}
} // namespace

TimeService::TimeService() : start_(now()) {}

double TimeService::GetTime() const {
    return static_cast<double>(now() - start_) / 1000.0;
}
