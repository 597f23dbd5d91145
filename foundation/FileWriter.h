// Writing a file so that a crash or a full disk never leaves it half
// written: the data goes to a new file beside it, which is then renamed over
// the old one.
#pragma once

#include <string>

// Creates missing parent folders. On failure returns false, leaves any old
// file as it was and puts the reason in *error.
bool WriteFileAtomically(const std::string& path, const std::string& data,
                         std::string* error = nullptr);

// Creates a folder and its missing parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

// Reads a whole file from disk; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
