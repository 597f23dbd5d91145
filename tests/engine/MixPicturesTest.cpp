// The whole mix, picture by picture: a table of small scenes (copy modes,
// transitions, keying, the master effect's amount, the final effect) runs
// through the engine thread off-screen at GPU levels 1, 2 and 3, and each output
// is compared with a reference picture kept in tests/engine/data/mix/.
//
// A picture that differs by more than 2/255 in any channel fails the test and
// is written beside the build (build/mix-pictures/NAME@LN.png) for viewing.
// LUMIVO_WRITE_MIX_PICTURES=1 writes the references instead of comparing,
// with every effect drawn in its own pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/image.h>

#include "effects/EffectLibrary.h"
#include "engine/FXElement.h"
#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "gpu/Renderer.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "tests/engine/EngineTestSupport.h"
#include "transitions/TransitionLibrary.h"

using namespace enginetest;

namespace {

constexpr int kPW = 32, kPH = 24; // the pictures compared
constexpr int kTolerance = 2;

using Picture = std::vector<uint32_t>; // 0xAARRGGBB, rows from the top

// Grabs the whole output of the frame after an action.
class PictureProbe : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override {
        if (!grabber_) {
            grabber_.reset(new FrameGrabber(renderer));
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (state_ == kGrab) {
            frameScenes_ = renderer.GetSceneCount() - scenes_;
            picture_.clear();
            GPU::Texture2D* shown =
                subject_ < 0 ? graph.GetOutput() : graph.GetPreview((DeckSelect)subject_);
            if (!grabber_->Grab(shown, kPW, kPH, picture_)) {
                picture_.assign((size_t)kPW * kPH, 0u);
            }
            state_ = kDone;
            cv_.notify_all();
        } else if (state_ == kAct) {
            std::function<void()> action;
            action.swap(action_);
            lock.unlock();
            action();
            lock.lock();
            state_ = kSkip;
        } else if (state_ == kSkip) {
            // The frame that handled the action's events; the next one is
            // grabbed, so state kept from one frame to the next has settled.
            scenes_ = renderer.GetSceneCount();
            state_ = kGrab;
        }
    }
    void OnEngineClosing(GPU::Renderer&) override { grabber_.reset(); }

    // Runs `action` on the engine thread between two frames and returns the
    // output two frames later; empty when the engine ran no frame.
    Picture After(std::function<void()> action) {
        std::unique_lock<std::mutex> lock(mutex_);
        action_ = std::move(action);
        state_ = kAct;
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return state_ == kDone; })) {
            state_ = kIdle;
            return Picture();
        }
        state_ = kIdle;
        return picture_;
    }
    Picture Next() {
        return After([] {});
    }
    // What is grabbed: -1 the output, 0 or 1 a deck's picture.
    void SetSubject(int subject) {
        std::lock_guard<std::mutex> lock(mutex_);
        subject_ = subject;
    }
    // The scenes the grabbed frame drew (its passes and the display's),
    // before it was grabbed.
    unsigned long long FrameScenes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frameScenes_;
    }

private:
    enum State { kIdle, kAct, kSkip, kGrab, kDone };
    std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = kIdle;
    int subject_ = -1;
    std::function<void()> action_;
    Picture picture_;
    unsigned long long scenes_ = 0, frameScenes_ = 0;
    std::unique_ptr<FrameGrabber> grabber_;
};

// What one deck plays.
struct Deck {
    int picture = -1; // index into the test's pictures, -1: the deck is stopped
    const char* effect = nullptr;
    float fx1 = -1.0f, fx2 = -1.0f; // the effect's parameters; below 0: its defaults
    int blending = kBlendCopy;
    int masking = kMaskNone;
    float center = 0.5f, width = 0.1f;
};

struct Scene {
    std::string name;
    Deck a, b;
    const char* transition = "Linear Transparency";
    float crossfader = 0.5f;
    bool background = false;
    bool copyMaskOnA = false;
    const char* master = nullptr;
    float master1 = -1.0f, master2 = -1.0f; // its parameters; below 0: its defaults
    float amount = 1.0f;
    bool finalEffect = false; // brightness and contrast away from neutral
};

const char* const kCopyNames[] = {"copy", "add", "subtract", "multiply", "maximum", "minimum"};
const int kBlendings[] = {kBlendCopy,     kBlendAddition, kBlendSubstraction,
                          kBlendMultiply, kBlendMaximum,  kBlendMinimum};

enum { kStripes = 0, kShapes = 1, kSky = 2 };

std::vector<Scene> Scenes() {
    std::vector<Scene> scenes;
    const Deck a{kStripes}, b{kShapes};
    // Each copy mode on deck B, half way and at the end; on deck A over the
    // background.
    for (int i = 0; i < 6; ++i) {
        Deck top = b;
        top.blending = kBlendings[i];
        for (float x : {0.5f, 1.0f}) {
            Scene s;
            s.name = std::string("copyB_") + kCopyNames[i] + (x == 1.0f ? "_end" : "_half");
            s.a = a;
            s.b = top;
            s.crossfader = x;
            scenes.push_back(s);
        }
        Scene s;
        s.name = std::string("copyA_") + kCopyNames[i];
        s.a = a;
        s.a.blending = kBlendings[i];
        s.background = true;
        s.copyMaskOnA = true;
        s.crossfader = 0.0f;
        scenes.push_back(s);
    }
    // Every transition at both ends and half way.
    const char* transitions[] = {
        "Linear Transparency",    "Exponential Transparency", "Smooth Exponential Transparency",
        "Circular Mask",          "Rectangular Mask",         "Smooth Circular Mask",
        "Smooth Rectangular Mask"};
    for (const char* t : transitions) {
        for (float x : {0.0f, 0.5f, 1.0f}) {
            Scene s;
            s.name = std::string("transition_") + t + "_" + std::to_string((int)(x * 100));
            for (char& c : s.name) {
                c = c == ' ' ? '_' : c;
            }
            s.a = a;
            s.b = b;
            s.transition = t;
            s.crossfader = x;
            s.background = true;
            scenes.push_back(s);
        }
    }
    // Keying on deck B (dark parts, the red disc), and on deck A over the
    // background; with a copy mode and through a mask.
    {
        Deck luma = b, chroma = b;
        luma.masking = kMaskLuminance;
        luma.center = 0.1f;
        luma.width = 0.2f;
        chroma.masking = kMaskChrominance;
        chroma.center = 0.0f;
        chroma.width = 0.1f;
        Scene s;
        s.a = a;
        s.background = true;
        s.b = luma;
        s.name = "keyB_luma";
        scenes.push_back(s);
        s.b = chroma;
        s.name = "keyB_chroma";
        scenes.push_back(s);
        s.b.blending = kBlendAddition;
        s.transition = "Smooth Circular Mask";
        s.name = "keyB_chroma_add_smoothcircle";
        scenes.push_back(s);
        s.b = luma;
        s.b.blending = kBlendMultiply;
        s.crossfader = 1.0f;
        s.transition = "Rectangular Mask";
        s.name = "keyB_luma_multiply_rectangle_end";
        scenes.push_back(s);

        Deck keyedA = a;
        keyedA.masking = kMaskLuminance;
        keyedA.center = 0.0f;
        keyedA.width = 0.3f;
        Scene k;
        k.a = keyedA;
        k.b = b;
        k.background = true;
        k.copyMaskOnA = true;
        k.crossfader = 0.5f;
        k.name = "keyA_luma";
        scenes.push_back(k);
        k.a.masking = kMaskChrominance;
        k.a.center = 0.65f;
        k.a.width = 0.2f;
        k.a.blending = kBlendSubstraction;
        k.transition = "Circular Mask";
        k.name = "keyA_chroma_subtract_circle";
        scenes.push_back(k);
        k.crossfader = 0.0f;
        k.name = "keyA_chroma_subtract_alone";
        scenes.push_back(k);
    }
    // The master effect's amount, with the final effect and without.
    for (float amount : {0.0f, 0.3f, 0.5f, 1.0f}) {
        Scene s;
        s.name = "master_" + std::to_string((int)(amount * 100));
        s.a = a;
        s.b = b;
        s.background = true;
        s.master = "Mirror";
        s.amount = amount;
        s.finalEffect = true;
        scenes.push_back(s);
        s.name += "_plain";
        s.finalEffect = false;
        scenes.push_back(s);
        s.name = "master_invert_" + std::to_string((int)(amount * 100));
        s.master = "Invert";
        s.finalEffect = true;
        scenes.push_back(s);
        if (amount >= 0.5f) {
            // A master effect that only tints, standing still: (1, 0.4, 0.4).
            s.name = "master_tint_" + std::to_string((int)(amount * 100));
            s.master = "RGB Cycle";
            s.master1 = 0.0f;
            s.master2 = 0.3f;
            scenes.push_back(s);
            s.name += "_plain";
            s.finalEffect = false;
            scenes.push_back(s);
        }
    }
    // The benchmark's scene: an effect on each deck, luma keying on A, a
    // mask half way, the master effect half way and the final effect.
    {
        Scene s;
        s.name = "bench";
        s.a = a;
        s.a.effect = "Mirror";
        s.a.masking = kMaskLuminance;
        s.a.center = 0.0f;
        s.a.width = 0.3f;
        s.b = b;
        s.b.effect = "Tiling";
        s.copyMaskOnA = true;
        s.transition = "Circular Mask";
        s.master = "Mirror";
        s.amount = 0.5f;
        s.finalEffect = true;
        scenes.push_back(s);
        s.name = "bench_nobackground_b_only";
        s.a.picture = -1;
        scenes.push_back(s);
    }
    // Deck effects that only move the picture, off their centres, through
    // each way the blenders read a deck: both decks in one pass, keyed and
    // masked, deck B alone as it is, and in a copy mode at the end.
    {
        Deck mirror = a, tiles = b;
        mirror.effect = "Mirror";
        mirror.fx1 = 0.3f;
        mirror.fx2 = 0.7f;
        tiles.effect = "Tiling";
        tiles.fx1 = 0.45f;
        Scene s;
        s.name = "moved_both";
        s.a = mirror;
        s.b = tiles;
        s.background = true;
        s.copyMaskOnA = true;
        scenes.push_back(s);
        s.name = "moved_keyed_masked";
        s.a.masking = kMaskLuminance;
        s.a.center = 0.0f;
        s.a.width = 0.3f;
        s.b.masking = kMaskChrominance;
        s.b.center = 0.0f;
        s.b.width = 0.1f;
        s.transition = "Circular Mask";
        scenes.push_back(s);
        Scene e;
        e.name = "moved_b_alone_end";
        e.a = a;
        e.b = mirror;
        e.b.fx1 = 0.8f;
        e.b.fx2 = 0.25f;
        e.crossfader = 1.0f;
        scenes.push_back(e);
        e.name = "moved_b_add_end";
        e.b = tiles;
        e.b.blending = kBlendAddition;
        scenes.push_back(e);
    }
    return scenes;
}

uint32_t Argb(int a, int r, int g, int b) {
    auto c = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// The deck pictures: varied enough that copy modes and keys really differ.
uint32_t PicturePixel(int which, int x, int y, int w, int h) {
    const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
    switch (which) {
    case kStripes: {
        // A red-to-blue ramp crossed by dark and light bands.
        const int band = (x * 6 / w) % 3;
        const float k = band == 0 ? 0.15f : band == 1 ? 0.6f : 1.0f;
        return Argb(255, (int)(255 * (1 - u) * k), (int)(90 * v * k + 40 * k), (int)(255 * u * k));
    }
    case kShapes: {
        // A green-cyan diagonal ramp, a red disc, a white square, a dark bar.
        const float dx = u - 0.35f, dy = v - 0.45f;
        if (dx * dx + dy * dy < 0.05f) {
            return Argb(255, 230, 20, 30);
        }
        if (u > 0.65f && u < 0.9f && v > 0.15f && v < 0.5f) {
            return Argb(255, 250, 250, 250);
        }
        if (v > 0.8f) {
            return Argb(255, 10, 10, 20);
        }
        return Argb(255, (int)(40 * u), (int)(120 + 120 * v), (int)(200 * u * v + 30));
    }
    default:
        // A yellow-to-purple sky.
        return Argb(255, (int)(240 - 150 * v), (int)(220 - 200 * v), (int)(40 + 120 * v));
    }
}

std::string DataDir() {
    return std::string(LUMIVO_SOURCE_DIR) + "/tests/engine/data/mix";
}

std::string FailureDir() {
    return std::string(LUMIVO_TEST_BIN_DIR) + "/../mix-pictures";
}

bool SavePicture(const Picture& p, const std::string& file) {
    wxImage image(kPW, kPH);
    image.InitAlpha();
    for (int y = 0; y < kPH; ++y) {
        for (int x = 0; x < kPW; ++x) {
            const uint32_t c = p[(size_t)y * kPW + x];
            image.SetRGB(x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
            image.SetAlpha(x, y, (c >> 24) & 0xFF);
        }
    }
    return image.SaveFile(file, wxBITMAP_TYPE_PNG);
}

bool LoadPicture(const std::string& file, Picture& p) {
    wxImage image;
    if (!wxFileName::FileExists(file) || !image.LoadFile(file, wxBITMAP_TYPE_PNG) ||
        image.GetWidth() != kPW || image.GetHeight() != kPH) {
        return false;
    }
    p.assign((size_t)kPW * kPH, 0u);
    for (int y = 0; y < kPH; ++y) {
        for (int x = 0; x < kPW; ++x) {
            const int a = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
            p[(size_t)y * kPW + x] =
                Argb(a, image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
        }
    }
    return true;
}

// The largest channel difference, and where.
int Difference(const Picture& a, const Picture& b, int& at) {
    int worst = 0;
    at = -1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs((int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF));
            if (d > worst) {
                worst = d;
                at = (int)i;
            }
        }
    }
    return a.size() == b.size() ? worst : 255;
}

class MixPictures : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ratedLevel_ = GPULevelService::Instance()->GetLevel();
        saved_ = Preferences::Instance()->GetParams();
        PreferenceParams prefs = saved_;
        prefs.fullScreenWidth = kW;
        prefs.fullScreenHeight = kH;
        Preferences::Instance()->SetParams(prefs);
        engine().SetFrameListener(&pictures_);
        const int sizes[][2] = {{40, 30}, {24, 18}, {32, 24}};
        for (int i = 0; i < 3; ++i) {
            pictureFiles_.push_back(WritePicture(i, sizes[i][0], sizes[i][1]));
        }
    }
    void TearDown() override {
        EngineTest::TearDown();
        LMFXElement::SetFolding(true);
        GPULevelService::Instance()->SetLevel(ratedLevel_);
        Preferences::Instance()->SetParams(saved_);
    }

    std::string WritePicture(int which, int w, int h) {
        wxImage image(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t c = PicturePixel(which, x, y, w, h);
                image.SetRGB(x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
            }
        }
        const std::string file = dir_ / ("picture" + std::to_string(which) + ".png");
        EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));
        visuals_.emplace_back(VisualSourceService::Instance()->GetSource(Path(file.c_str())));
        EXPECT_NE(visuals_.back(), nullptr) << file;
        return file;
    }
    VisualSource* PictureVisual(int which) { return visuals_[(size_t)which].get(); }

    Lumivo::Cell* DeckCell(const Deck& d) {
        if (d.picture < 0) {
            return nullptr;
        }
        cells_.emplace_back(new Lumivo::Cell);
        Lumivo::Cell& cell = *cells_.back();
        cell.SetVisual(*PictureVisual(d.picture));
        if (d.effect) {
            Effect* fx = EffectLibrary::Instance()->FindByName(d.effect);
            EXPECT_NE(fx, nullptr) << d.effect;
            if (fx) {
                cell.SetEffect(*fx);
            }
        }
        if (d.fx1 >= 0.0f) {
            cell.GetParams().fxParam1 = d.fx1;
        }
        if (d.fx2 >= 0.0f) {
            cell.GetParams().fxParam2 = d.fx2;
        }
        cell.GetParams().blendingMode = d.blending;
        cell.GetParams().maskingMode = d.masking;
        cell.GetParams().maskCenter = d.center;
        cell.GetParams().maskWidth = d.width;
        return &cell;
    }

    // Sets the scene up between two frames, as the window would.
    void Apply(const Scene& s) {
        TransitionEffect* t = TransitionLibrary::Instance()->FindByName(s.transition);
        ASSERT_NE(t, nullptr) << s.transition;
        Effect* master = s.master ? EffectLibrary::Instance()->FindByName(s.master) : nullptr;
        ASSERT_EQ(master != nullptr, s.master != nullptr) << s.master;
        Lumivo::Cell* a = DeckCell(s.a);
        Lumivo::Cell* b = DeckCell(s.b);
        pictures_.After([&] {
            PreferenceParams prefs = Preferences::Instance()->GetParams();
            prefs.copyMaskOnA = s.copyMaskOnA;
            prefs.disableBrightness = false;
            Preferences::Instance()->SetParams(prefs);
            room_->SetVariable(ControlCodes::kMixAB, s.crossfader);
            room_->SetVariable(ControlCodes::kFXMix, s.amount);
            room_->SetVariable(ControlCodes::kFXF1, s.finalEffect ? 0.58f : 0.5f);
            room_->SetVariable(ControlCodes::kFXF2, s.finalEffect ? 0.15f : 0.0f);
            engine().UpdateBackground(s.background ? PictureVisual(kSky) : nullptr);
            engine().SetTransition(*t);
            engine().UpdateMasterFX(master);
            if (master && (s.master1 >= 0.0f || s.master2 >= 0.0f)) {
                // The same effect again with the scene's parameters: handled
                // in the same frame, it starts from the same state.
                LMGraph::Instance()->PostEvent(*new UpdateMasterFXEvent(
                    master, s.master1 >= 0.0f ? s.master1 : master->GetPameterDefault(0),
                    s.master2 >= 0.0f ? s.master2 : master->GetPameterDefault(1)));
            }
            if (a) {
                engine().TriggerCell(0, *a);
            } else {
                engine().StopDeck(0);
            }
            if (b) {
                engine().TriggerCell(1, *b);
            } else {
                engine().StopDeck(1);
            }
        });
    }

    PictureProbe pictures_;
    int ratedLevel_ = -1;
    PreferenceParams saved_;
    std::vector<std::string> pictureFiles_;
};

TEST_P(MixPictures, EachSceneDrawsItsReferencePicture) {
    const int level = GetParam();
    const bool write = getenv("LUMIVO_WRITE_MIX_PICTURES") != nullptr;
    LMFXElement::SetFolding(!write);
    GPULevelService::Instance()->SetLevel(level);
    StartEngine();
    ASSERT_FALSE(pictures_.Next().empty()) << "the engine runs";
    const std::string levelTag = "@L" + std::to_string(level);
    if (write) {
        wxFileName::Mkdir(DataDir(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    int compared = 0;
    for (const Scene& s : Scenes()) {
        SCOPED_TRACE(s.name + levelTag);
        Apply(s);
        const Picture shown = pictures_.Next();
        ASSERT_EQ(shown.size(), (size_t)kPW * kPH) << "no frame";
        int at = -1;
        ASSERT_LE(Difference(pictures_.Next(), shown, at), 1) << "the picture is not steady";

        // A level's own reference when its pictures differ from the shared one.
        const std::string shared = DataDir() + "/" + s.name + ".png";
        const std::string own = DataDir() + "/" + s.name + levelTag + ".png";
        Picture expected;
        const bool haveOwn = LoadPicture(own, expected);
        const bool have = haveOwn || LoadPicture(shared, expected);
        if (write) {
            if (!have) {
                EXPECT_TRUE(SavePicture(shown, shared));
            } else if (Difference(shown, expected, at) > kTolerance) {
                EXPECT_TRUE(SavePicture(shown, own));
            }
            continue;
        }
        ASSERT_TRUE(have) << "no reference " << shared;
        const int worst = Difference(shown, expected, at);
        if (worst > kTolerance) {
            wxFileName::Mkdir(FailureDir(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
            const std::string file = FailureDir() + "/" + s.name + levelTag + ".png";
            SavePicture(shown, file);
            ADD_FAILURE() << "differs by " << worst << "/255 at (" << at % kPW << ", " << at / kPW
                          << "): shown " << std::hex << shown[(size_t)at] << ", expected "
                          << expected[(size_t)at] << std::dec << "; written to " << file;
        }
        ++compared;
    }
    if (!write) {
        EXPECT_EQ(compared, (int)Scenes().size());
    }
}

// Each frame draws the full-screen passes it needs and no more: one
// composite for both decks (keying, copy mode and transition within it), none
// where a deck contributes nothing, the master effect's amount within the
// final effect's pass, nothing for an effect with nothing to do.
// From GPU level 2, where the passes are joined.
class MixPasses : public MixPictures {};

TEST_P(MixPasses, EachFrameDrawsOnlyThePassesItNeeds) {
    GPULevelService::Instance()->SetLevel(GetParam());
    StartEngine();
    const struct {
        const char* scene;
        int passes;
    } table[] = {
        {"transition_Linear_Transparency_0", 0},   // deck A as it is
        {"transition_Linear_Transparency_100", 0}, // deck B as it is
        {"transition_Linear_Transparency_50", 1},
        {"transition_Circular_Mask_50", 1},
        {"copyB_add_end", 1},
        {"keyB_chroma_add_smoothcircle", 1},
        {"keyA_luma", 1},                  // both blenders in one pass
        {"keyA_chroma_subtract_alone", 1}, // blender A alone, deck B at 0
        {"master_0", 2},                   // the composite, the final effect
        {"master_50", 3},       // the composite, the master effect, the mix with the final effect
        {"master_50_plain", 3}, // ... the mix alone when the final effect has nothing to do
        {"master_100", 3},
        // Both decks' effects read through their maps within the composite;
        // the master effect, its amount with the final effect.
        {"bench", 3},
        {"master_tint_50", 2},       // the composite, the tinted mix with the final effect
        {"master_tint_50_plain", 3}, // ... the tint and the mix apart, the final effect neutral
        {"master_tint_100", 3},      // the composite, the tint, the final effect
        {"moved_both", 1},
        {"moved_b_alone_end", 1}, // deck B's effect: its picture goes on as it is
        {"moved_b_add_end", 1},
    };
    // The display draws the output once a frame.
    const int kDisplay = 1;
    const std::vector<Scene> scenes = Scenes();
    for (const auto& row : table) {
        auto scene = std::find_if(scenes.begin(), scenes.end(),
                                  [&](const Scene& s) { return s.name == row.scene; });
        ASSERT_NE(scene, scenes.end()) << row.scene;
        Apply(*scene);
        ASSERT_FALSE(pictures_.Next().empty()) << row.scene;
        EXPECT_EQ((int)pictures_.FrameScenes() - kDisplay, row.passes) << row.scene;
    }
}

// A deck's own picture shows its effect also when the composite reads the
// deck's input through the effect's map: the same picture as with the
// effect drawn in its own pass. Folded first, so that the effect's target
// holds nothing drawn before.
TEST_P(MixPasses, ADeckShowsItsEffectWhenTheCompositeReadsItsInput) {
    GPULevelService::Instance()->SetLevel(GetParam());
    StartEngine();
    const std::vector<Scene> scenes = Scenes();
    auto scene = std::find_if(scenes.begin(), scenes.end(),
                              [](const Scene& s) { return s.name == "moved_keyed_masked"; });
    ASSERT_NE(scene, scenes.end());
    Apply(*scene);
    ASSERT_FALSE(pictures_.Next().empty());
    const Picture output = pictures_.Next();
    Picture folded[2], own[2];
    for (int deck = 0; deck < 2; ++deck) {
        pictures_.SetSubject(deck);
        folded[deck] = pictures_.Next();
    }
    LMFXElement::SetFolding(false);
    for (int deck = 0; deck < 2; ++deck) {
        pictures_.SetSubject(deck);
        own[deck] = pictures_.Next();
    }
    pictures_.SetSubject(-1);
    for (int deck = 0; deck < 2; ++deck) {
        SCOPED_TRACE(deck == 0 ? "deck A" : "deck B");
        ASSERT_EQ(folded[deck].size(), (size_t)kPW * kPH);
        int at = -1;
        EXPECT_LE(Difference(folded[deck], own[deck], at), kTolerance) << "at " << at;
        EXPECT_GT(Difference(folded[deck], output, at), 20) << "the deck's picture, not the mix";
    }
}

std::string LevelName(const ::testing::TestParamInfo<int>& info) {
    return "Level" + std::to_string(info.param);
}

// Level 1 draws with fixed-function blending and without keying.
INSTANTIATE_TEST_SUITE_P(Levels, MixPictures, ::testing::Values(1, 2, 3), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, MixPasses, ::testing::Values(2, 3), LevelName);

} // namespace
