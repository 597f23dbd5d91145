/*
 * Registers the transitions the GPU can run, finds them by name, and brackets an engine run.
 * OnGraphInit loads the shared resources and then each transition's own; OnGraphClose releases
 * them in that same order. AddBuiltInTransitions creates the built-ins with translated names and
 * deletes any that Add rejects.
 */
#include "transitions/TransitionLibrary.h"

#include <cstring>

#include <wx/intl.h>

#include "engine/RenderGraph.h"
#include "foundation/Platform.h"
#include "gpu/services/GPUServices.h"
#include "transitions/MaskTransitionEffect.h"
#include "transitions/TransparencyTransitionEffect.h"

bool TransitionLibrary::Add(TransitionEffect& transition) {
    // Checked once, at registration. For example, a level-2 transition on a level-1 machine is
    // refused.
    if (GPULevelService::Instance()->GetLevel() < transition.GetLevel()) {
        return false;
    }
    Insert(transition);
    return true;
}

TransitionEffect* TransitionLibrary::FindByName(const char* name) {
    if (!name) {
        return nullptr;
    }
    IteratorPtr<TransitionEffect> it(GetIterator());
    // Linear scan; with duplicate names the earliest registered wins.
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // Exact, case-sensitive comparison of the characters.
        if (it->CurrentItem()->GetName() == name) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}

bool TransitionLibrary::OnGraphInit(GraphInitParams& params) {
    if (!params.renderer) {
        Trace::UserLog("Transition library: no renderer");
        return false;
    }
    GPU::Renderer& renderer = *params.renderer;
    // A shared object that failed is logged; the transitions still run with
    // what could be made.
    TransitionEffect::LoadResources(renderer);
    IteratorPtr<TransitionEffect> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // Stops at the first failure; transitions already set up keep their objects until
        // OnGraphClose.
        if (!it->CurrentItem()->OnInit(renderer)) {
            return false;
        }
    }
    return true;
}

void TransitionLibrary::OnGraphClose() {
    TransitionEffect::UnloadResources();
    IteratorPtr<TransitionEffect> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->OnClose();
    }
}

namespace {
std::string translated(const char* name) {
    wxLocale* locale = wxGetLocale();
    // Without an installed locale the English name is used as is.
    if (!locale) {
        return name;
    }
    return std::string(locale->GetString(wxString::FromUTF8(name)).utf8_str());
}
} // namespace

void TransitionLibrary::AddBuiltInTransitions() {
    const struct {
        const char* name;
        TransparencyCurve curve;
        int level;
    } transparencies[] = {
        {"Exponential Transparency", kCurveExponential, 2},
        {"Smooth Exponential Transparency", kCurveSmoothExponential, 2},
        {"Linear Transparency", kCurveLinear, 0},
    };
    for (const auto& t : transparencies) {
        auto* transition = new TransparencyTransitionEffect(translated(t.name), t.curve, t.level);
        // Only a rejected transition is deleted here; an accepted one belongs to the list.
        if (!Add(*transition)) {
            delete transition;
        }
    }
    const struct {
        const char* name;
        MaskTransitionEffectType type;
    } masks[] = {
        {"Circular Mask", kMaskCircle},
        {"Rectangular Mask", kMaskRectangle},
        {"Smooth Circular Mask", kMaskSmoothCircle},
        {"Smooth Rectangular Mask", kMaskSmoothRectangle},
    };
    for (const auto& m : masks) {
        auto* transition = new MaskTransitionEffect(translated(m.name), m.type);
        if (!Add(*transition)) {
            delete transition;
        }
    }
}
