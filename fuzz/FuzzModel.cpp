// Feeds arbitrary bytes to the readers of the project, bank and preferences
// documents. Beyond "never crash", a bank that was read must survive being
// written and read again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "fuzz/FuzzHarness.h"
#include "model/BankDocument.h"
#include "model/Preferences.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Nothing here may reach the user's own files.
    fuzz::Boot({"prefs"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz::Text(data, size);
    const Path file("/nonexistent/fuzz/moved/input.lmv");

    Project::Reset();
    T_Singleton<VisualLibrary>::Reset();
    PersistencyService::Instance()->LoadText(text, file);

    Bank& bank = *Project::Instance()->GetBank(0);
    if (ImportBankText(text, file, bank)) {
        std::string once = ExportBankText(file, bank);
        Bank again;
        if (!ImportBankText(once, file, again)) {
            fprintf(stderr, "a written bank could not be read back:\n%s\n", once.c_str());
            abort();
        }
        std::string twice = ExportBankText(file, again);
        if (once != twice) {
            fprintf(stderr, "a bank changed on its way through a file:\n%s\n---\n%s\n",
                    once.c_str(), twice.c_str());
            abort();
        }
    }

    T_Singleton<Preferences>::Reset();
    Preferences::Instance()->RestoreText(text, "fuzz input");
    return 0;
}
