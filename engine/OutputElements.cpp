/*
 * Holds the graph's terminal elements. The previews and the main output expose their input pin's
 * texture without drawing, and the switcher forwards one of its two inputs to its output pin each
 * frame.
 */
#include "engine/OutputElements.h"

#include "engine/ControlAccess.h"

LMPreviewElement::LMPreviewElement() {
    in_ = AddBitmapPin(PIN_INPUT);
}

GPU::Texture2D* LMPreviewElement::GetOutput() {
    return in_->GetTexture();
}

bool LMPreviewElement::Init(GraphInitParams& params) {
    GraphElement::Init(params);
    renderer_ = params.renderer;
    return true;
}

void LMPreviewElement::Close() {
    GraphElement::Close();
}

LMMainOutElement::LMMainOutElement() {
    in_ = AddBitmapPin(PIN_INPUT);
}

GPU::Texture2D* LMMainOutElement::GetOutput() {
    return in_->GetTexture();
}

bool LMMainOutElement::Init(GraphInitParams& params) {
    return GraphElement::Init(params);
}

void LMMainOutElement::Close() {
    GraphElement::Close();
}

LMSwitcher::LMSwitcher() {
    out_ = AddBitmapPin(PIN_OUTPUT);
    inA_ = AddBitmapPin(PIN_INPUT);
    inB_ = AddBitmapPin(PIN_INPUT);
    // The mapping is looked up once here, so the control room must already be installed; without
    // the mapping, input A is always forwarded.
    instaBlack_ = EngineControls::FindMapping("INSTA_BLACK");
}

bool LMSwitcher::Init(GraphInitParams& params) {
    GraphElement::Init(params);
    renderer_ = params.renderer;
    return true;
}

void LMSwitcher::Close() {
    GraphElement::Close();
}

void LMSwitcher::ProcessFrame() {
    // A value above 0.5 selects input B.
    if (instaBlack_ && instaBlack_->GetValue() > 0.5f) {
        out_->SetTexture(inB_->GetTexture());
    } else {
        out_->SetTexture(inA_->GetTexture());
    }
}
