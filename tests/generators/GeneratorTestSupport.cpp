/*
 * Implements the shared generator-test helpers: an in-order check over captured log lines, and
 * fixture hooks that point "gen" at a scratch folder, build the generator library, then reset it
 * and restore the alias. Load relies on SetUp having run, since it writes and loads through that
 * alias.
 */
#include "tests/generators/GeneratorTestSupport.h"

namespace gentest {

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    // Greedy scan: each expected line matches at most once, at the first later line equal to it,
    // so at stops on the first expected line never found.
    size_t at = 0;
    for (const std::string& line : lines) {
        if (at < expected.size() && line == expected[at]) {
            ++at;
        }
    }
    // When the check fails, at is below expected.size(), so expected[at] names the first missing
    // line. An empty expected list always succeeds.
    if (at == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    std::string all;
    for (const std::string& line : lines) {
        all += "\n  " + line;
    }
    return ::testing::AssertionFailure()
           << "missing \"" << expected[at] << "\" (in order) among:" << all;
}

void GeneratorFolderTest::SetUp() {
    if (!VelResourcesService::Get()) {
        VelResourcesService::Boot();
    }
    Path::SetAlias("gen", dir_.path().c_str());
    GeneratorLibrary::Instance(); // registers the modules
}

void GeneratorFolderTest::TearDown() {
    GeneratorLibrary::Reset();
    // Points the alias back at the shipped folder so later tests resolve gen: as usual.
    Path::SetAlias("gen", "res:GENFiles");
}

std::unique_ptr<Generator> GeneratorFolderTest::Load(const std::string& text,
                                                     const std::string& name) {
    Write(name, text);
    auto generator = std::make_unique<Generator>(Path(("gen:" + name).c_str()));
    if (!generator->LoadResources()) {
        return nullptr;
    }
    return generator;
}

} // namespace gentest
