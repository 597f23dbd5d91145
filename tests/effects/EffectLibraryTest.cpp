// The effect library: registration with replacement by GPU level, lookup,
// categories, initialisation for a renderer; the built-in effects' names,
// categories, parameters and icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <wx/image.h>

#include "effects/BuiltInEffects.h"
#include "effects/BuiltInProcessors.h"
#include "effects/EffectLibrary.h"
#include "engine/RenderGraph.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "tests/gpu/GpuTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// An effect that records what happens to it.
struct Record {
    // Counts destructor calls, so a test can tell when the library deleted the effect.
    int destroyed = 0;
    // Counts Init calls.
    int inits = 0;
    // Counts Close calls.
    int closes = 0;
};

// Sets level_ directly so each test can choose the effect's level. Init returns whatever the test
// configured. It creates no processor and reports no parameters.
class FakeEffect : public Effect {
public:
    // Holds the Record by reference, so the record must outlive the effect. That is why the
    // fixtures keep their records as members.
    FakeEffect(const char* name, int level, Record& record, bool initResult = true)
        : Effect(name), record_(record), initResult_(initResult) {
        level_ = level;
    }
    ~FakeEffect() override { ++record_.destroyed; }
    bool Init(GPU::Renderer&) override {
        ++record_.inits;
        return initResult_;
    }
    void Close() override { ++record_.closes; }
    Processor* CreateProcessor() override { return nullptr; }
    int GetParameterCount() const override { return 0; }
    const char* GetParameterName(int) const override { return nullptr; }

private:
    Record& record_;
    bool initResult_;
};

class Library : public ::testing::Test {
protected:
    // Resets the singleton library and sets machine level 3, so no test effect is above the
    // machine's level unless a test lowers it.
    void SetUp() override {
        EffectLibrary::Reset();
        GPULevelService::Instance()->SetLevel(3);
    }
    void TearDown() override { EffectLibrary::Reset(); }

    // The library keeps its effects until TearDown, so what they record
    // must outlive the test body.
    Record records_[3];

    static EffectLibrary& Lib() { return *EffectLibrary::Instance(); }
    // Collects the effect names in the library's iteration order.
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        IteratorPtr<Effect> it(Lib().GetEffectIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            names.push_back(it->CurrentItem()->GetName());
        }
        return names;
    }
    static std::vector<std::string> Categories() {
        std::vector<std::string> names;
        IteratorPtr<EffectCategory> it(Lib().GetCategoryIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            names.push_back(it->CurrentItem()->GetName());
        }
        return names;
    }
};

using List = std::vector<std::string>;

// A later Glow of level 2 replaces the level-0 Glow. The old effect is destroyed, the new one
// moves to the end, and the new one keeps its own category.
TEST_F(Library, ALaterEffectOfHigherLevelReplacesTheEarlierAtTheEnd) {
    auto& [low, other, high] = records_;
    Lib().Add(*new FakeEffect("Glow", 0, low), "Color");
    Lib().Add(*new FakeEffect("Other", 0, other), "Color");
    Lib().Add(*new FakeEffect("Glow", 2, high), "Artistic");
    EXPECT_EQ(Names(), (List{"Other", "Glow"}));
    EXPECT_EQ(low.destroyed, 1);
    EXPECT_EQ(high.destroyed, 0);
    ASSERT_NE(Lib().FindByName("Glow"), nullptr);
    EXPECT_EQ(Lib().FindByName("Glow")->GetLevel(), 2);
    EXPECT_STREQ(Lib().FindByName("Glow")->GetCategory()->GetName(), "Artistic");
}

// Level 0 and level 2 as the second Glow both lose to the first, level-2 Glow, so an equal level
// does not replace.
TEST_F(Library, ALaterEffectOfLowerOrEqualLevelIsDroppedAndTheEarlierKeepsItsPlace) {
    for (int second : {0, 2}) {
        EffectLibrary::Reset();
        // The Reset above destroyed the previous round's effects, so the records are zeroed again.
        std::fill(std::begin(records_), std::end(records_), Record());
        auto& [high, other, dropped] = records_;
        Lib().Add(*new FakeEffect("Glow", 2, high), "Color");
        Lib().Add(*new FakeEffect("Other", 0, other), "Color");
        Lib().Add(*new FakeEffect("Glow", second, dropped), "Split");
        EXPECT_EQ(Names(), (List{"Glow", "Other"})) << "second level " << second;
        EXPECT_EQ(dropped.destroyed, 1);
        EXPECT_EQ(high.destroyed, 0);
        EXPECT_STREQ(Lib().FindByName("Glow")->GetCategory()->GetName(), "Color");
        // The dropped effect's category was still created.
        EXPECT_EQ(Categories(), (List{"Color", "Split"}));
    }
}

// At machine level 0, a level-3 effect is deleted during Add and no category is created for it.
TEST_F(Library, AnEffectAboveTheMachinesLevelIsDestroyedBeforeAnyCategoryExists) {
    GPULevelService::Instance()->SetLevel(0);
    Record& r = records_[0];
    Lib().Add(*new FakeEffect("Heavy", 3, r), "Exotic");
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(Lib().FindByName("Heavy"), nullptr);
    EXPECT_EQ(Lib().GetEffectCount(), 0);
    EXPECT_EQ(Lib().GetCategoryCount(), 0);
}

// Lookup matches whole names exactly, and a null name finds nothing.
TEST_F(Library, LookupIsExactAndCaseSensitive) {
    RegisterBuiltInEffects(Lib());
    ASSERT_NE(Lib().FindByName("Mirror"), nullptr);
    EXPECT_STREQ(Lib().FindByName("Mirror")->GetName(), "Mirror");
    EXPECT_EQ(Lib().FindByName("mirror"), nullptr);
    EXPECT_EQ(Lib().FindByName("Mirro"), nullptr);
    EXPECT_EQ(Lib().FindByName("Mirror "), nullptr);
    EXPECT_EQ(Lib().FindByName(nullptr), nullptr);
}

// Removing a name that is not registered leaves the list and the other effects untouched.
TEST_F(Library, RemoveByNameDestroysOnlyThatEffect) {
    Record& a = records_[0];
    Record& b = records_[1];
    Lib().Add(*new FakeEffect("A", 0, a), "Color");
    Lib().Add(*new FakeEffect("B", 0, b), "Color");
    Lib().RemoveByName("A");
    EXPECT_EQ(Names(), (List{"B"}));
    EXPECT_EQ(a.destroyed, 1);
    Lib().RemoveByName("missing");
    EXPECT_EQ(Names(), (List{"B"}));
    EXPECT_EQ(b.destroyed, 0);
}

// Registers the 15 built-in effects. Categories appear in the order first used: Blur, Color,
// Artistic, Split, 3D.
TEST_F(Library, BuiltInEffectsRegisterInOrderWithTheirCategories) {
    RegisterBuiltInEffects(Lib());
    EXPECT_EQ(Names(), (List{"Motion Blur", "Invert", "Strips", "RGB Cycle", "Stroboscope",
                             "Tiling", "Twirl Feedback", "RotoZoom", "Kaleido", "Split Scrolling",
                             "Irisation", "Mirror", "EarthQuake", "Larsen", "Contrast"}));
    const char* categories[][2] = {
        {"Motion Blur", "Blur"},        {"Invert", "Color"},         {"Strips", "Artistic"},
        {"RGB Cycle", "Color"},         {"Stroboscope", "Artistic"}, {"Tiling", "Split"},
        {"Twirl Feedback", "Artistic"}, {"RotoZoom", "3D"},          {"Kaleido", "Split"},
        {"Split Scrolling", "Split"},   {"Irisation", "Artistic"},   {"Mirror", "Split"},
        {"EarthQuake", "Artistic"},     {"Larsen", "Artistic"},      {"Contrast", "Color"},
    };
    for (auto& c : categories) {
        Effect* e = Lib().FindByName(c[0]);
        ASSERT_NE(e, nullptr) << c[0];
        ASSERT_NE(e->GetCategory(), nullptr);
        EXPECT_STREQ(e->GetCategory()->GetName(), c[1]) << c[0];
    }
    // A shader effect's own category comes after the built-in ones; one of
    // the same name and a higher level replaces the built-in effect.
    Record& shader = records_[0];
    // A level-3 Mirror replaces the built-in one. Distort is appended as a new category, Mirror
    // moves to the end, and the count stays 15.
    Lib().Add(*new FakeEffect("Mirror", 3, shader), "Distort");
    EXPECT_EQ(Categories(), (List{"Blur", "Color", "Artistic", "Split", "3D", "Distort"}));
    EXPECT_EQ(Names().back(), "Mirror");
    EXPECT_EQ(Lib().FindByName("Mirror")->GetLevel(), 3);
    EXPECT_EQ(Lib().GetEffectCount(), 15);
}

// Gives the library a real renderer and resets it around each test, before and after the base
// fixture's own steps.
class LibraryOnRenderer : public gputest::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        EffectLibrary::Reset();
        GPULevelService::Instance()->SetLevel(3);
    }
    void TearDown() override {
        EffectLibrary::Reset();
        GpuTest::TearDown();
    }
    Record records_[2];
};

// With no renderer, OnGraphInit returns true without calling Init. With a renderer, it calls Init
// on every effect. A false result marks only that effect dirty; OnGraphInit still returns true,
// and OnGraphClose closes both effects.
TEST_F(LibraryOnRenderer, GraphInitInitialisesEveryEffectAndMarksFailuresDirty) {
    EffectLibrary& lib = *EffectLibrary::Instance();
    auto& [good, bad] = records_;
    lib.Add(*new FakeEffect("Good", 0, good, true), "Color");
    lib.Add(*new FakeEffect("Bad", 0, bad, false), "Color");
    GraphInitParams params;
    // Without a renderer nothing can be initialised.
    EXPECT_TRUE(lib.OnGraphInit(params));
    EXPECT_EQ(good.inits, 0);

    params.renderer = renderer_;
    EXPECT_TRUE(lib.OnGraphInit(params));
    EXPECT_EQ(good.inits, 1);
    EXPECT_EQ(bad.inits, 1);
    EXPECT_FALSE(lib.FindByName("Good")->IsDirty());
    EXPECT_TRUE(lib.FindByName("Bad")->IsDirty());
    lib.OnGraphClose();
    EXPECT_EQ(good.closes, 1);
    EXPECT_EQ(bad.closes, 1);
}

// Once initialised, every built-in effect is clean and creates a processor bound to the same
// renderer. The processor is owned here.
TEST_F(LibraryOnRenderer, BuiltInEffectsCreateProcessorsOnceInitialised) {
    EffectLibrary& lib = *EffectLibrary::Instance();
    RegisterBuiltInEffects(lib);
    GraphInitParams params;
    params.renderer = renderer_;
    ASSERT_TRUE(lib.OnGraphInit(params));
    IteratorPtr<Effect> it(lib.GetEffectIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Effect* e = it->CurrentItem();
        EXPECT_FALSE(e->IsDirty()) << e->GetName();
        std::unique_ptr<Processor> p(e->CreateProcessor());
        ASSERT_NE(p, nullptr) << e->GetName();
        EXPECT_EQ(&p->GetRenderer(), renderer_);
    }
}

// Calls OnInit directly on a Contrast that is not registered. Level 0 yields the level-0
// processor, and levels 1 and 3 yield the level-1 one.
TEST_F(LibraryOnRenderer, ContrastChoosesItsProcessorByTheMachinesLevel) {
    for (int level : {0, 1, 3}) {
        GPULevelService::Instance()->SetLevel(level);
        Contrast c;
        c.OnInit(*renderer_);
        std::unique_ptr<Processor> p(c.CreateProcessor());
        if (level == 0) {
            EXPECT_NE(dynamic_cast<ContrastProcessorGPULevel0*>(p.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<ContrastProcessorGPULevel1*>(p.get()), nullptr) << level;
        }
    }
}

// The base class's default is 0.2 for index 0 and 0.7 for every other index. An effect has no
// category until it is added.
TEST_F(Library, TheBaseDefaultsAreTwoTenthsThenSevenTenths) {
    Record r;
    FakeEffect e("Plain", 0, r);
    EXPECT_FLOAT_EQ(e.GetPameterDefault(0), 0.2f);
    EXPECT_FLOAT_EQ(e.GetPameterDefault(1), 0.7f);
    EXPECT_FLOAT_EQ(e.GetPameterDefault(2), 0.7f);
    EXPECT_EQ(e.GetCategory(), nullptr);
}

// ---- parameters of the built-in effects ----

struct ParameterCase {
    // Each case holds a factory function for the effect, its name, parameter count, labels and
    // defaults, and the default for an out-of-range index.
    Effect* (*make)();
    const char* name;
    int count;
    const char* labels[3];
    float defaults[3];
    float other; // what an index beyond the count answers
};

// Gives a plain function pointer that constructs each effect type.
template <class T> Effect* make() {
    return new T;
}

TEST_F(Library, BuiltInParameterTables) {
    const ParameterCase cases[] = {
        {make<MotionBlur>, "Motion Blur", 2, {"Blur level", "Burn"}, {0.5f, 0.5f}, 0.5f},
        {make<Invert>, "Invert", 0, {}, {}, 0.5f},
        {make<Strips>, "Strips", 2, {"Speed", "Mode"}, {0.2f, 0.0f}, 0.0f},
        {make<RGBCycle>, "RGB Cycle", 2, {"Speed", "Pattern"}, {0.5f, 0.0f}, 0.0f},
        {make<Stroboscope>,
         "Stroboscope",
         3,
         {"Mode", "Speed", "Hard/soft"},
         {0.0f, 0.4f, 0.4f},
         0.4f},
        {make<Tiling>, "Tiling", 1, {"Level"}, {0.5f}, 0.5f},
        {make<TwirlFeedback>, "Twirl Feedback", 2, {"Blur level", "Rotation"}, {0.7f, 0.8f}, 0.8f},
        {make<RotoZoom>, "RotoZoom", 2, {"Rotation Speed", "Zoom Speed"}, {0.5f, 0.8f}, 0.8f},
        {make<Kaleido>, "Kaleido", 2, {"Speed", "Divisions"}, {0.5f, 0.2f}, -1.0f},
        {make<SplitScrolling>, "Split Scrolling", 2, {"Speed", "Mode"}, {0.25f, 0.0f}, -1.0f},
        {make<Irisation>, "Irisation", 2, {"Offset", "Rotation"}, {0.2f, 0.0f}, 0.0f},
        {make<Mirror>, "Mirror", 2, {"X", "Y"}, {0.5f, 0.5f}, 0.5f},
        {make<EarthQuake>, "EarthQuake", 2, {"EarthQuake", "Update Speed"}, {0.5f, 0.5f}, 0.5f},
        {make<LarsenSimple>, "Larsen", 2, {"Size", "Rotation"}, {0.2f, 0.5f}, 0.5f},
        {make<Contrast>, "Contrast", 2, {"Brightness", "Contrast"}, {0.5f, 0.0f}, 0.0f},
    };
    for (const ParameterCase& c : cases) {
        std::unique_ptr<Effect> e(c.make());
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(e->GetName(), c.name);
        EXPECT_EQ(e->GetParameterCount(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_STREQ(e->GetParameterName(i), c.labels[i]);
            EXPECT_FLOAT_EQ(e->GetPameterDefault(i), c.defaults[i]);
        }
        // Indexes count, 3 and −1 must all answer a null name and the same out-of-range default.
        // For example, Kaleido answers −1 and Invert answers 0.5.
        for (int i : {c.count, 3, -1}) {
            EXPECT_EQ(e->GetParameterName(i), nullptr) << i;
            EXPECT_FLOAT_EQ(e->GetPameterDefault(i), c.other) << i;
        }
        // Contrast is skipped here because its level depends on the machine level.
        if (std::strcmp(c.name, "Contrast") != 0) {
            EXPECT_EQ(e->GetLevel(), 0);
        }
        // No processor before the effect knows its renderer.
        EXPECT_EQ(e->CreateProcessor(), nullptr);
    }
}

// Machine levels 0 and 1 give Contrast level 0, and levels 2 to 4 give level 2. At machine level
// 1, Contrast's level 0 is therefore never above the machine, so it is kept.
TEST_F(Library, ContrastDeclaresLevelTwoOnCapableMachinesOnly) {
    const int machines[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 2}};
    for (auto& m : machines) {
        GPULevelService::Instance()->SetLevel(m[0]);
        Contrast c;
        EXPECT_EQ(c.GetLevel(), m[1]) << "machine level " << m[0];
    }
    // Registered on every supported machine.
    GPULevelService::Instance()->SetLevel(1);
    Lib().Add(*new Contrast, "Color");
    EXPECT_NE(Lib().FindByName("Contrast"), nullptr);
}

// ---- icons ----

TEST_F(Library, TheLargeIconIsTheEffectsOwnPictureAndMayBeMissing) {
    if (!VelResourcesService::Get()) {
        VelResourcesService::Boot();
    }
    TempDir dir;
    // If resolveAlias returns null, an empty string is kept as the value to restore.
    std::string old = Path::resolveAlias("res") ? Path::resolveAlias("res") : "";
    Path::SetAlias("res", dir.path().c_str());
    std::filesystem::create_directories(dir / "bitmaps/effects");
    wxImage picture(24, 18);
    picture.SetRGB(wxRect(0, 0, 24, 18), 200, 30, 30);
    ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8((dir / "bitmaps/effects/Mirror.jpg").c_str()),
                                 wxBITMAP_TYPE_JPEG));

    Mirror mirror;
    Kaleido kaleido; // no picture of its own
    // The alias is restored before GetIcon, which shows the large picture was already read while
    // the effects were constructed.
    Path::SetAlias("res", old.c_str());

    wxBitmap icon = mirror.GetIcon(kEffectIconLarge);
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 24);
    EXPECT_EQ(icon.GetHeight(), 18);
    EXPECT_FALSE(kaleido.GetIcon(kEffectIconLarge).IsOk());
    // Every effect answers the same small icon (whatever the first effect
    // found).
    EXPECT_EQ(mirror.GetIcon(kEffectIconSmall).IsOk(), kaleido.GetIcon(kEffectIconSmall).IsOk());
}

} // namespace
