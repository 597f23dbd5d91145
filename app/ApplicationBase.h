// The abstract application, installed in its slot during start-up. Its
// creation is time zero for the whole system.
#pragma once

#include "foundation/Singleton.h"

class ApplicationBase : public T_Installable<ApplicationBase> {
public:
    // Creates the clock if nothing has yet.
    ApplicationBase();
    ~ApplicationBase() override = default;
    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

    virtual const char* GetApplicationName() const = 0;
};
