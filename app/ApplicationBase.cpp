/*
 * Constructing the base calls the time service's instance so the clock exists.
 */
#include "app/ApplicationBase.h"

#include "foundation/TimeService.h"

ApplicationBase::ApplicationBase() {
    TimeService::Instance();
}
