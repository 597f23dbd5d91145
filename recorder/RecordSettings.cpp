/*
 * Helpers for recordings: codec names, the container a recording actually uses and its extension,
 * the allowed frame rates, the default videos folder, time-stamped base names and folder making.
 * The default folder comes from the user-dirs file under XDG_CONFIG_HOME, or ~/.config when that
 * is unset, through videosFromUserDirs; when that gives nothing, it falls back on ~/Videos. None
 * of the functions keep state between calls.
 */
#include "recorder/RecordSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

std::string home() {
    // An unset or empty HOME gives /tmp, so the paths built from it are never relative.
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/tmp";
}

// The value of XDG_VIDEOS_DIR in a user-dirs file: "$HOME/..." or an
// absolute path, in double quotes. Empty when absent or unusable.
std::string videosFromUserDirs(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // Leading blanks are skipped and other lines are passed over; only the first
        // XDG_VIDEOS_DIR line counts, since every branch below returns.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(start + key.size());
        // A value that is not enclosed in double quotes is refused rather than guessed at.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            return "";
        }
        value = value.substr(1, value.size() - 2);
        // With HOME=/home/u, "$HOME/Videos" becomes /home/u/Videos; a value that neither starts
        // with $HOME nor is absolute is refused.
        if (value.compare(0, 5, "$HOME") == 0) {
            value = home() + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            return "";
        }
        // Trailing slashes are dropped, keeping a lone "/", so "$HOME/" compares equal to home()
        // below.
        while (value.size() > 1 && value.back() == '/') {
            value.pop_back();
        }
        // A folder switched off points at the home folder itself.
        return value == home() ? "" : value;
    }
    return "";
}

} // namespace

const char* RecordCodecName(RecordCodec codec) {
    switch (codec) {
    case RecordCodec::kH264:
        return "H.264";
    case RecordCodec::kHapQ:
        return "HAP Q";
    case RecordCodec::kMJPEG:
        return "MJPEG";
    }
    return "?";
}

RecordContainer EffectiveContainer(const RecordSettings& settings) {
    const bool h264 = settings.codec == RecordCodec::kH264;
    switch (settings.container) {
    case RecordContainer::kAuto:
        return h264 ? RecordContainer::kMP4 : RecordContainer::kMOV;
    // An MP4 asked for with HAP Q or MJPEG becomes MOV, as kAuto does; MOV and MKV pass through
    // unchanged.
    case RecordContainer::kMP4:
        return h264 ? RecordContainer::kMP4 : RecordContainer::kMOV;
    default:
        return settings.container;
    }
}

const char* ContainerExtension(RecordContainer container) {
    switch (container) {
    case RecordContainer::kMOV:
        return ".mov";
    case RecordContainer::kMKV:
        return ".mkv";
    // kMP4 and kAuto both land here, so callers wanting the real extension pass
    // EffectiveContainer's result.
    default:
        return ".mp4";
    }
}

bool IsRecordRate(int fps) {
    return fps == 25 || fps == 30 || fps == 50 || fps == 60;
}

std::string DefaultRecordFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs =
        (config && *config ? std::string(config) : home() + "/.config") + "/user-dirs.dirs";
    std::string videos = videosFromUserDirs(dirs);
    return videos.empty() ? home() + "/Videos" : videos;
}

std::string RecordBaseName(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    strftime(text, sizeof text, "Lumivo %Y-%m-%d %H-%M-%S", &local);
    return text;
}

bool MakeFolder(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no folder";
        return false;
    }
    std::string path;
    size_t pos = 0;
    // Checks each prefix ending before a '/', then the whole path: "/a/b" gives "/a", then "/a/b".
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) {
            continue;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                error = path + " is not a folder";
                return false;
            }
            continue;
        }
        // EEXIST is accepted, since the folder may appear between the stat and the mkdir.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}
