/*
 * Points the toolkit's translation loader at a locale folder and installs the "lumivo" and
 * standard catalogues. The locale folder is derived from the data folder by taking its parent
 * directory.
 */
#include "app/Translations.h"

#include <wx/translation.h>

bool InstallTranslations(const std::string& localeFolder) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(localeFolder));
    // wxTranslations::Set deletes the one installed before.
    auto* translations = new wxTranslations();
    wxTranslations::Set(translations);
    translations->AddStdCatalog();
    return translations->AddCatalog("lumivo");
}

std::string LocaleFolderBeside(const std::string& dataFolder) {
    // The search starts one character before the end, so a trailing slash is skipped:
    // "/usr/share/lumivo/" gives "/usr/share/locale", and a name with no slash gives "./locale".
    const size_t slash = dataFolder.find_last_of('/', dataFolder.size() - 2);
    return (slash == std::string::npos ? std::string(".") : dataFolder.substr(0, slash)) +
           "/locale";
}
