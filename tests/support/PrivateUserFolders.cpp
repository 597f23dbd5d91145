// Linked into every test program: the data and cache folders are made private
// like the config folder CTest gives each program (XDG_CONFIG_HOME), set
// before main so nothing reads the user's own. (One ENVIRONMENT property
// cannot carry the three: test discovery splits its list.)
#include <cstdlib>
#include <string>

namespace {

struct PrivateUserFolders {
    PrivateUserFolders() {
        const char* config = getenv("XDG_CONFIG_HOME");
        if (!config || config[0] != '/') {
            return;
        }
        const std::string base(config);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    }
} privateUserFolders;

} // namespace
