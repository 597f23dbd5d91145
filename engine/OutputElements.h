// The terminals of the mixing graph (the deck previews and the main output)
// and the switcher that shows the background instead of the mix.
#pragma once

#include "engine/RenderGraph.h"

class I_ControlChannel;

class LMPreviewElement : public GraphElement {
public:
    LMPreviewElement();

    BitmapPin* GetPinIn() const { return in_; }
    // The texture at the input; null when nothing is shown.
    GPU::Texture2D* GetOutput();

    bool Init(GraphInitParams& params) override;
    void Close() override;
    void ProcessFrame() override {}
    bool IsTerminal() override { return true; }

    GPU::Renderer* GetRenderer() const { return renderer_; }

private:
    BitmapPin* in_;
    GPU::Renderer* renderer_ = nullptr;
};

class LMMainOutElement : public GraphElement {
public:
    LMMainOutElement();

    BitmapPin* GetPinIn() const { return in_; }
    // The texture at the input; null when nothing is shown.
    GPU::Texture2D* GetOutput();

    bool Init(GraphInitParams& params) override;
    void Close() override;
    void ProcessFrame() override {}
    bool IsTerminal() override { return true; }

private:
    BitmapPin* in_;
};

class LMSwitcher : public GraphElement {
public:
    // Looks up the "INSTA_BLACK" mapping in the control room.
    LMSwitcher();

    BitmapPin* GetPinInA() const { return inA_; }
    BitmapPin* GetPinInB() const { return inB_; }
    BitmapPin* GetPinOut() const { return out_; }

    bool Init(GraphInitParams& params) override;
    void Close() override;
    // Input B (the background) while "INSTA_BLACK" is above 0.5, else input A.
    void ProcessFrame() override;

private:
    BitmapPin* out_;
    BitmapPin* inA_;
    BitmapPin* inB_;
    I_ControlChannel* instaBlack_ = nullptr;
    GPU::Renderer* renderer_ = nullptr;
};
