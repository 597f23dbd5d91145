// A scratch folder removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <filesystem>

class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the trailing XXXXXX of the template in place, so it needs a writable
        // buffer, which tmpl.data() gives.
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumivo-test-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        // When mkdtemp fails, path_ stays empty.
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing inside a destructor, and a failed
        // removal is ignored.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const {
        std::string full = *this / name;
        // Any folders inside `name` are made first, so Write("a/b/c.txt", ...) creates a and a/b.
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when its path is returned.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Sets an environment variable for the scope and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        // had_ tells an unset variable from one set to an empty string, so the destructor can
        // unset it instead of setting it to "".
        had_ = old != nullptr;
        old_ = old ? old : "";
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_, old_;
    bool had_;
};
