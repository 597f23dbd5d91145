// Each test program runs with config, data and cache folders of its own, made
// empty at its start and removed at its end, so no test reads or writes the user's
// real folders and a run never sees what an earlier run left behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class PrivateUserFolders {
public:
    PrivateUserFolders() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lumivo-test-home-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            return;
        }
        root_ = tmpl;
        Use("XDG_CONFIG_HOME", "config");
        Use("XDG_DATA_HOME", "data");
        Use("XDG_CACHE_HOME", "cache");
    }
    ~PrivateUserFolders() {
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

    bool ok() const { return !root_.empty(); }

private:
    void Use(const char* variable, const char* name) {
        std::string folder = root_ + "/" + name;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        setenv(variable, folder.c_str(), 1);
    }

    std::string root_;
};
