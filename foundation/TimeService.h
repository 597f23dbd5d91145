// Seconds since the application started: the time base of the whole system.
#pragma once

#include <cstdint>

#include "foundation/Singleton.h"

class TimeService : public T_Singleton<TimeService> {
public:
    double GetTime() const;
    int64_t GetStartMilliSecs() const { return start_; }

private:
    friend class T_Singleton<TimeService>;
    TimeService();
    int64_t start_;
};
