// A single bank exchanged as its own document (".lmvb"): a "LUMIVO_Bank"
// root holding one "BANK" element as in the project document.
#pragma once

#include <string>

class Bank;
class Path;

// Restores bank from the file. False, with the bank untouched, when the file
// cannot be read or parsed, has no "LUMIVO_Bank" root or holds no bank.
bool ImportBank(const Path& file, Bank& bank);
// The same on the document's text; file is where it came from.
bool ImportBankText(const std::string& text, const Path& file, Bank& bank);

// Writes the bank to the file (beside the old file, then renamed over it).
bool ExportBank(const Path& file, const Bank& bank);
// The document ExportBank writes for that file, as text.
std::string ExportBankText(const Path& file, const Bank& bank);
