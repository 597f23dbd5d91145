// The toolkit's application object and the program's entry.
#pragma once

#include <memory>

#include <wx/app.h>

class LMApplication;

class FreeMemoryReturner;

class BootApp : public wxApp {
public:
    // The whole start-up; false ends the program.
    bool OnInit() override;
    int OnExit() override;
    // Creates the application once and installs it in its slot.
    static LMApplication* InstallApplication();

private:
    std::unique_ptr<FreeMemoryReturner> returner_;
};

// main: XInitThreads, the X11 back end of GTK, then the toolkit's entry.
int LumivoMain(int argc, char** argv);
