// Shared by the shader-effect tests: the user log captured line by line,
// effects read from text, and the off-screen effect fixture with the
// render-target pool that shared targets borrow from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Platform.h"
#include "shaderfx/ShaderFXEffect.h"
#include "shaderfx/ShaderFXLoader.h"
#include "tests/effects/EffectTestSupport.h"

namespace sfxtest {

// Installs itself as the trace for its lifetime.
class LogCapture : public Trace {
public:
    LogCapture() : previous_(Trace::Get()) { Trace::Install(this); }
    ~LogCapture() override { Trace::Install(previous_); }
    void AddDebugBuffer(char* text) override { debug.emplace_back(text); }
    void AddUserLogBuffer(char* text) override { lines.emplace_back(text); }

    bool Has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    bool HasPart(const std::string& part) const {
        for (const std::string& l : lines) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

    std::vector<std::string> lines, debug;

private:
    Trace* previous_;
};

// An effect from the text of a file (pictures beside `path`).
inline std::unique_ptr<ShaderFXEffect> Load(const std::string& text,
                                            const char* path = "/nonexistent/test.xml") {
    return std::unique_ptr<ShaderFXEffect>(FXList::load_text(text, path));
}

// A "shader_fx" document around the given sections.
inline std::string Doc(const std::string& sections, const char* id = "TEST",
                       const char* name = "Test") {
    return std::string("<shader_fx id=\"") + id + "\" name=\"" + name + "\" category=\"Tests\">" +
           sections + "</shader_fx>";
}

// A pixel shader element named `name` with the Cg code.
inline std::string Pixel(const char* name, const std::string& code,
                         const char* profile = "CG_PROFILE_ARBFP1") {
    return std::string("<pixel_shader name=\"") + name + "\"><CG_code profile=\"" + profile +
           "\"><![CDATA[" + code + "]]></CG_code></pixel_shader>";
}

class ShaderFXGpuTest : public fxtest::EffectTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace sfxtest
