// The program's own texts (menus, dialogs) in the user's language.
#pragma once

#include <string>

// Installs the toolkit's translations for the language the environment asks
// for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) with the catalogue "lumivo" and
// the toolkit's own, looked up in `localeFolder`/LANG/LC_MESSAGES, then in
// the system's. Only texts change: the C library's locale is left alone, so
// numbers in files and logs keep their point. Window thread, before the
// window layout is loaded. True when a "lumivo" catalogue was found for the
// language (false for English, which needs none).
bool InstallTranslations(const std::string& localeFolder);

// The locale folder beside the data folder: share/locale when installed,
// build/share/locale in a build tree.
std::string LocaleFolderBeside(const std::string& dataFolder);
