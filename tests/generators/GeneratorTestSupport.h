// What the generator tests share: a trace that keeps each user-log and
// debug line, and a fixture with a scratch generator folder behind "gen:".
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "generators/Generator.h"
#include "tests/support/TempDir.h"

namespace gentest {

// Keeps every line; installed for a test's lifetime, the previous trace
// restored afterwards.
class CapturingTrace : public Trace {
public:
    CapturingTrace() : previous_(Trace::instance_) { Trace::Install(this); }
    ~CapturingTrace() override { Trace::Install(previous_); }
    void AddDebugBuffer(char* text) override { debug.emplace_back(text); }
    void AddUserLogBuffer(char* text) override { user.emplace_back(text); }
    void Clear() {
        user.clear();
        debug.clear();
    }
    std::vector<std::string> user, debug;

private:
    Trace* previous_;
};

// True when `expected` appear in `lines` in this order (other lines may lie
// between them).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

// A scratch folder as "gen:", the resource service booted and the
// generator library built (its module libraries registered).
class GeneratorFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes gen:NAME with this content.
    void Write(const std::string& name, const std::string& content) { dir_.Write(name, content); }
    // A generator loaded from gen:NAME holding this text; null (and the
    // log kept) when it does not load.
    std::unique_ptr<Generator> Load(const std::string& text, const std::string& name = "g.xml");

    TempDir dir_;
    CapturingTrace trace_;
};

} // namespace gentest
