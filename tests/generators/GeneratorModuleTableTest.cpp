// The parameter tables of the generator modules: what each row describes is
// what the module's reading does, and the fuzzer's seeds hold every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "generators/Generator.h"
#include "generators/GeneratorModules.h"
#include "tests/generators/GeneratorTestSupport.h"

namespace {

using Rule = GeneratorParameterRule;
using Kind = GeneratorParameterKind;

std::vector<std::string> Words(const char* words) {
    std::vector<std::string> out;
    std::stringstream in(words);
    std::string w;
    while (std::getline(in, w, '|')) {
        out.push_back(w);
    }
    return out;
}

class GeneratorModuleTable : public gentest::GeneratorFolderTest {
protected:
    void SetUp() override {
        GeneratorFolderTest::SetUp();
        targets_.Insert(new GeneratorRenderTarget("mainRenderTarget", true));
        cameras_.Insert(new GeneratorCamera("cam", new ZoomingCameraProcessor));
    }
    // A fresh processor of the module, its lists given, reading one parameter.
    bool Read(GeneratorModule& module, const std::string& name, const std::string& value) {
        std::unique_ptr<GeneratorModuleProcessor> p(module.CreateProcessor());
        p->Init(pictures_, targets_, cameras_);
        return p->LoadParameterRessources(name, value);
    }

    T_SimpleList<GeneratorPicture2D> pictures_{true};
    T_SimpleList<GeneratorRenderTarget> targets_{true};
    T_SimpleList<GeneratorCamera> cameras_{true};
};

// Every row's example, words and limits are taken; what lies beside them is
// refused or ignored as the row's rule says.
TEST_F(GeneratorModuleTable, ReadingFollowsEachRow) {
    GeneratorModuleLibrary& library = *GeneratorModuleLibrary::Instance();
    ASSERT_GT(library.GetCount(), 0);
    for (int m = 0; m < library.GetCount(); ++m) {
        GeneratorModule& module = *library.GetAt(m);
        SCOPED_TRACE(module.GetName());
        const std::vector<GeneratorParameterInfo> rows = module.GetParameters();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(Read(module, "no_such_parameter", "1"), module.IgnoresOtherNames());
        for (const GeneratorParameterInfo& row : rows) {
            SCOPED_TRACE(row.name);
            const bool strict = row.rule == Rule::kStrict;
            EXPECT_TRUE(Read(module, row.name, row.example));
            if (std::string(row.example) == "mainRenderTarget" ||
                std::string(row.example) == "cam") {
                EXPECT_EQ(Read(module, row.name, "nowhere"), row.rule == Rule::kOptional);
                continue;
            }
            EXPECT_EQ(row.words != nullptr, row.kind == Kind::kWord);
            if (row.words) {
                for (const std::string& w : Words(row.words)) {
                    EXPECT_TRUE(Read(module, row.name, w)) << w;
                }
                EXPECT_EQ(Read(module, row.name, std::string(row.example) + "s"), !strict);
            }
            if (row.most > 0) {
                const std::string pair = strchr(row.example, ',') ? "," : "";
                auto both = [&](float v) {
                    const std::string n = std::to_string(v);
                    return pair.empty() ? n : n + "," + n;
                };
                EXPECT_TRUE(Read(module, row.name, both(row.least)));
                EXPECT_TRUE(Read(module, row.name, both(row.most)));
                EXPECT_FALSE(Read(module, row.name, both(row.least - 1)));
                EXPECT_FALSE(Read(module, row.name, both(row.most + 1)));
            }
            if (row.kind == Kind::kNumber || row.kind == Kind::kPair || row.kind == Kind::kColor) {
                // Not a number: refused when strict, the value before kept when lenient.
                EXPECT_EQ(Read(module, row.name, "plenty"), !strict);
            }
        }
    }
}

// The fuzzer starts from one line a row; a row added without its seed
// fails here with the text the seed file should hold.
TEST_F(GeneratorModuleTable, TheFuzzersSeedsHoldEveryRow) {
    // An odd first byte: the fuzzer reads the rest as parameter lines.
    std::vector<std::string> lines;
    GeneratorModuleLibrary& library = *GeneratorModuleLibrary::Instance();
    for (int m = 0; m < library.GetCount(); ++m) {
        for (const GeneratorParameterInfo& row : library.GetAt(m)->GetParameters()) {
            const std::string line = std::string(row.name) + " = " + row.example + "\n";
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) {
                lines.push_back(line);
            }
        }
    }
    std::string expected = "Y";
    for (const std::string& line : lines) {
        expected += line;
    }
    std::ifstream in(LUMIVO_SOURCE_DIR "/fuzz/corpus/generators/seed_modules.txt",
                     std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(committed.str(), expected);
}

} // namespace
