/*
 * Tests three things about cell effects: setting an effect fills a cell's two effect parameters
 * from that effect's defaults, a saved project keeps the parameters set afterwards, and a bank
 * naming an effect the library lacks leaves the cell with none. A fake effect with two known
 * defaults is added once to the shared effect library. Each test finds it again by name.
 */
#include <gtest/gtest.h>
#include <string>

#include "effects/EffectLibrary.h"
#include "gpu/services/GPUServices.h"
#include "model/BankDocument.h"
#include "model/Project.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Reports two parameters whose defaults are the two values given, so a test can tell which default
// reached which field. It renders nothing and makes no processor.
class FakeEffect : public Effect {
public:
    FakeEffect(const char* name, float d0, float d1) : Effect(name), d0_(d0), d1_(d1) {
        level_ = 0;
    }
    bool Init(GPU::Renderer&) override { return true; }
    Processor* CreateProcessor() override { return nullptr; }
    int GetParameterCount() const override { return 2; }
    const char* GetParameterName(int) const override { return nullptr; }
    float GetPameterDefault(int i) const override { return i == 0 ? d0_ : d1_; }

private:
    float d0_, d1_;
};

class Effects : public ModelTest {
protected:
    // Runs once per suite. The effect library outlives each test, so the name check keeps a
    // repeated set-up from adding the effect a second time.
    static void SetUpTestSuite() {
        GPULevelService::Instance()->SetLevel(4);
        if (!EffectLibrary::Instance()->FindByName("Test Wave")) {
            EffectLibrary::Instance()->Add(*new FakeEffect("Test Wave", 0.25f, 0.875f), "Test");
        }
    }
    Effect* wave() { return EffectLibrary::Instance()->FindByName("Test Wave"); }
};

} // namespace

TEST_F(Effects, SettingAnEffectTakesItsDefaultParameters) {
    ASSERT_NE(wave(), nullptr);
    Lumivo::Cell& cell = bank(0).GetCell(0);
    cell.GetParams().maskCenter = 0.75f;
    cell.SetEffect(*wave());
    EXPECT_EQ(cell.GetEffect(), wave());
    // The fake's defaults 0.25 and 0.875 land in fxParam1 and fxParam2. The maskCenter set before
    // SetEffect keeps its 0.75, so only the effect fields are replaced.
    EXPECT_FLOAT_EQ(cell.GetParams().fxParam1, 0.25f);
    EXPECT_FLOAT_EQ(cell.GetParams().fxParam2, 0.875f);
    EXPECT_FLOAT_EQ(cell.GetParams().maskCenter, 0.75f);
}

TEST_F(Effects, LoadingKeepsTheStoredParametersNotTheDefaults) {
    ASSERT_NE(wave(), nullptr);
    TempDir dir;
    Lumivo::Cell& cell = bank(4).GetCell(6);
    cell.SetEffect(*wave());
    cell.GetParams().fxParam1 = 0.125f;
    cell.GetParams().fxParam2 = 0.5f;
    std::string file = dir / "fx.lmv";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(file)));
    std::string text = TempDir::Read(file);
    // The saved element carries only the effect's name and no parameter values; the parameters are
    // expected to come back from Params instead.
    EXPECT_NE(text.find("<Effect NAME=\"Test Wave\" />"), std::string::npos) << text;
    // "Effect" only where a cell has one.
    EXPECT_EQ(text.find("<Effect"), text.rfind("<Effect"));

    Project::Reset();
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file)));
    Lumivo::Cell& loaded = bank(4).GetCell(6);
    EXPECT_EQ(loaded.GetEffect(), wave());
    EXPECT_FLOAT_EQ(loaded.GetParams().fxParam1, 0.125f);
    EXPECT_FLOAT_EQ(loaded.GetParams().fxParam2, 0.5f);
}

TEST_F(Effects, UnknownEffectNamesLeaveTheCellWithoutEffect) {
    TempDir dir;
    struct Case {
        const char* element;
    } cases[] = {{"<Effect NAME=\"test wave\"/>"}, {"<Effect NAME=\"\"/>"}, {"<Effect/>"}};
    for (const Case& c : cases) {
        // The cell gets the effect before each import, so a nullptr afterwards shows the import
        // cleared it. The cases are a name that differs only in case, an empty name and no NAME at
        // all. FXPARAM1 is still read in each case.
        bank(2).GetCell(0).SetEffect(*wave());
        std::string file =
            dir.Write("b.lmvb", std::string("<LUMIVO_Bank><BANK><CELL>") + c.element +
                                    "<Params FXPARAM1=\"0.3\"/></CELL></BANK></LUMIVO_Bank>");
        ASSERT_TRUE(ImportBank(Path(file), bank(2))) << c.element;
        EXPECT_EQ(bank(2).GetCell(0).GetEffect(), nullptr) << c.element;
        EXPECT_FLOAT_EQ(bank(2).GetCell(0).GetParams().fxParam1, 0.3f) << c.element;
    }
}
