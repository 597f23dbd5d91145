// The processors of the built-in effects. They follow one
// pattern: Start creates the GPU objects of the table and remembers the
// time; BeforeFrame remembers the time (and the time since the previous
// frame, Δt); ProcessFrame updates the animation from the parameters and Δt
// and draws into private targets and finally into the target, each inside
// BeginScene ... EndScene; Stop destroys what Start created.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/Effect.h"
#include "gpu/GPUTypes.h"
#include "gpu/Mapping.h"
#include "gpu/Shader.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"

class BuiltInProcessor : public Processor {
public:
    // word: what the log line "Exception trapped doing %s" names.
    BuiltInProcessor(GPU::Renderer& renderer, const char* word)
        : Processor(renderer), word_(word) {}

    bool Start(GPU::Renderer& renderer, double& time) override;
    void Stop() override { destroy(); }
    void BeforeFrame(double& time) override;
    // False (pass-through) without a source or a target; an exception while
    // drawing is logged, the scene ended, and the frame counts as processed.
    bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D* source,
                      int count, float* parameters) final;

    double GetTime() const { return time_; }
    double GetDeltaTime() const { return dt_; }
    const char* GetWord() const { return word_; }

protected:
    // Creates the objects of Start; false when the processor cannot run.
    virtual bool create() = 0;
    virtual void destroy() = 0;
    virtual bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
                      const float* parameters) = 0;

    const char* word_;
    double time_ = 0.0;
    double dt_ = 0.0;
    bool firstFrame_ = true;
};

// ---- Blur ----

class MotionBlurProcessor : public BuiltInProcessor {
public:
    explicit MotionBlurProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "motion blur") {}
    ~MotionBlurProcessor() override { destroy(); }
    GPU::RenderTarget2D* GetAccumulator() const { return accumulator_.get(); }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPU::RenderTarget2D> accumulator_;
    std::unique_ptr<GPUSurface> surfaces_[4];
};

// ---- Color ----

class InvertProcessor : public BuiltInProcessor {
public:
    explicit InvertProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "invert") {}
    ~InvertProcessor() override { destroy(); }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPUSurface> picture_;
    std::unique_ptr<GPUSurface> white_;
};

class RGBCycleProcessor : public BuiltInProcessor {
public:
    explicit RGBCycleProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "RGBCycle") {}
    ~RGBCycleProcessor() override { destroy(); }
    double GetPhase() const { return phase_; }
    // The tint for a phase and a pattern value (steps 2 to 5 of the
    // algorithm), each channel clamped to 0 ... 1.
    static GPU::Color ColorFor(double phase, float pattern);
    bool TakeTint(int count, const float* parameters, GPU::Color& tint) override;

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    // Moves the phase on by a frame and gives the frame's tint.
    GPU::Color nextTint(int count, const float* parameters);

    std::unique_ptr<GPUSurface> surface_;
    double phase_ = 0.0;
};

class StroboscopeProcessor : public BuiltInProcessor {
public:
    explicit StroboscopeProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "Stroboscope") {}
    ~StroboscopeProcessor() override { destroy(); }
    double GetPhase() const { return phase_; }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPUSurface> picture_;
    std::unique_ptr<GPUSurface> flash_;
    double phase_ = 0.0;
};

class ContrastProcessorGPULevel0 : public BuiltInProcessor {
public:
    explicit ContrastProcessorGPULevel0(GPU::Renderer& r)
        : BuiltInProcessor(r, "contrast level 0") {}
    ~ContrastProcessorGPULevel0() override { destroy(); }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPU::RenderTarget2D> private_;
    std::unique_ptr<GPUSurface> r_; // (|k|, |k|, |k|, 0)
    std::unique_ptr<GPUSurface> s_; // (0, 0, 0, c)
};

class ContrastProcessorGPULevel1 : public BuiltInProcessor {
public:
    static const char* kShaderPath;        // "shaders:contrast_ps_1_3.psh"
    static const char* kMixShaderPath;     // "shaders:contrast_mix_ps.psh"
    static const char* kTintMixShaderPath; // "shaders:contrast_tint_mix_ps.psh"

    explicit ContrastProcessorGPULevel1(GPU::Renderer& r)
        : BuiltInProcessor(r, "contrast level 1") {}
    ~ContrastProcessorGPULevel1() override { destroy(); }

    // The mix and the brightness and contrast in one pass (the master
    // effect's amount with the final effect).
    bool ProcessMixedFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                           GPU::Texture2D* under, GPU::Texture2D* over, float amount, int count,
                           float* parameters) override;
    // The same with the picture laid over being under times a colour (the
    // master effect's tint), in one read.
    bool ProcessTintedMixFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                               GPU::Texture2D* under, const GPU::Color& tint, float amount,
                               int count, float* parameters) override;

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    void createMix();
    // Draws the mix shader with its pictures into target; false when it
    // has nothing to do.
    bool drawMix(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::PixelShader& shader,
                 GPU::ShaderProgram& program, GPUSurface& surface, GPU::Texture2D* const* pictures,
                 int count, float amount, const float* parameters);

    std::unique_ptr<GPU::PixelShader> shader_;
    std::unique_ptr<GPU::ShaderProgram> program_;
    std::unique_ptr<GPUSurface> surface_;
    // The mix shader, from GPU level 2; absent, the mix is drawn apart.
    std::unique_ptr<GPU::PixelShader> mixShader_;
    std::unique_ptr<GPU::ShaderProgram> mixProgram_;
    std::unique_ptr<GPUSurface> mixSurface_;
    std::unique_ptr<GPU::PixelShader> tintShader_;
    std::unique_ptr<GPU::ShaderProgram> tintProgram_;
    std::unique_ptr<GPUSurface> tintSurface_;
};

// ---- Artistic ----

class StripsProcessor : public BuiltInProcessor {
public:
    struct Strip {
        float position, target;           // 0 ... 1 across the picture, -0.4 / 1.4 off it
        float halfWidth, targetHalfWidth; // in the -1 ... 1 space
        float speedFactor;
    };
    enum { kStrips = 4 };

    explicit StripsProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "Strips") {}
    ~StripsProcessor() override { destroy(); }
    const Strip& GetStrip(int i) const { return strips_[i]; }
    void SetStrip(int i, const Strip& s) { strips_[i] = s; }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPUSurface> background_;
    std::unique_ptr<GPUSurface> surfaces_[kStrips];
    Strip strips_[kStrips] = {};
};

class TwirlFeedbackProcessor : public BuiltInProcessor {
public:
    enum { kGridCells = 30 };
    explicit TwirlFeedbackProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "TwirlFeedback") {}
    ~TwirlFeedbackProcessor() override { destroy(); }
    // Δt ← 0.1·(time − previous) + 0.9·Δt, from 0.04 s.
    void BeforeFrame(double& time) override;

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    void twirl(GPUGrid& grid, float angle, float factor);

    std::unique_ptr<GPU::RenderTarget2D> front_, back_;
    std::unique_ptr<GPUSurface> picture_; // the source, faded by its vertex alpha
    std::unique_ptr<GPUSurface> copy_;
    std::unique_ptr<GPUGrid> grids_[2];
};

class EarthQuakeProcessor : public BuiltInProcessor {
public:
    explicit EarthQuakeProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "EarthQuake") {}
    ~EarthQuakeProcessor() override { destroy(); }
    double GetLastShake() const { return lastShake_; }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPUSurface> surface_;
    double lastShake_ = -1.0;
    float dx_ = 0, dy_ = 0, scale_ = 2;
};

class LarsenSimpleProcessor : public BuiltInProcessor {
public:
    explicit LarsenSimpleProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "Larsen") {}
    ~LarsenSimpleProcessor() override { destroy(); }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPU::RenderTarget2D> front_, back_;
    std::unique_ptr<GPUSurface> feedback_; // (0, 0, 0, 0.8)
    std::unique_ptr<GPUSurface> plain_;
};

class IrisationProcessor : public BuiltInProcessor {
public:
    explicit IrisationProcessor(GPU::Renderer& r) : BuiltInProcessor(r, "Irisation") {}
    ~IrisationProcessor() override { destroy(); }

protected:
    bool create() override;
    void destroy() override;
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    std::unique_ptr<GPUSurface> channels_[3]; // red, green, blue
};

// ---- Split and 3D: quads sharing one mapping ----

class QuadsProcessor : public BuiltInProcessor {
public:
    using BuiltInProcessor::BuiltInProcessor;
    ~QuadsProcessor() override { releaseQuads(); }

protected:
    // count quads of 1x1 cells and size 2 on one mapping with one sampler.
    bool createQuads(int count, bool colors, bool previousAlpha);
    void releaseQuads();
    // Corners in the quad's vertex order: top-left, top-right, bottom-left,
    // bottom-right.
    static void setCorners(GPU::Quad& quad, const GPU::Vector2DF (&corners)[4]);
    static void setTexels(GPU::Quad& quad, const GPU::Vector2DF (&texels)[4]);
    // The axis-aligned rectangle, showing the whole picture upright.
    static void setRectangle(GPU::Quad& quad, float x0, float y0, float x1, float y1);

    std::unique_ptr<GPU::Mapping> mapping_;
    std::vector<std::unique_ptr<GPU::Quad>> quads_;
};

class TilingProcessor : public QuadsProcessor {
public:
    explicit TilingProcessor(GPU::Renderer& r) : QuadsProcessor(r, "tiling") {}
    ~TilingProcessor() override { destroy(); }
    int GetDrawnQuads() const { return drawn_; }
    bool GetCoordinateMap(int count, const float* parameters,
                          GPU::CoordinateMap& map) const override;
    // The copies across the picture for the level parameter.
    static float TileCount(float level);

protected:
    bool create() override { return createQuads(400, false, false); }
    void destroy() override { releaseQuads(); }
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    int drawn_ = 0;
};

class RotoZoomProcessor : public QuadsProcessor {
public:
    explicit RotoZoomProcessor(GPU::Renderer& r) : QuadsProcessor(r, "RotoZoom") {}
    ~RotoZoomProcessor() override { destroy(); }
    double GetAngle() const { return angle_; }
    double GetPhase() const { return phase_; }

protected:
    bool create() override { return createQuads(800, true, true); }
    void destroy() override { releaseQuads(); }
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    void layer(int first, float phase, const GPU::Color& color);
    double angle_ = 0.0;
    double phase_ = 0.0;
};

class KaleidoProcessor : public QuadsProcessor {
public:
    explicit KaleidoProcessor(GPU::Renderer& r) : QuadsProcessor(r, "Kaleido") {}
    ~KaleidoProcessor() override { destroy(); }
    double GetAngle() const { return angle_; }
    int GetWedges() const { return wedges_; }

protected:
    bool create() override { return createQuads(400, false, false); }
    void destroy() override { releaseQuads(); }
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    double angle_ = 0.0;
    int wedges_ = 0;
};

class SplitScrollingProcessor : public QuadsProcessor {
public:
    explicit SplitScrollingProcessor(GPU::Renderer& r) : QuadsProcessor(r, "SplitScrolling") {}
    ~SplitScrollingProcessor() override { destroy(); }
    float GetOffset(int band) const { return offsets_[band]; }

protected:
    bool create() override { return createQuads(5 * 10, false, false); }
    void destroy() override { releaseQuads(); }
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;

private:
    float offsets_[3] = {0, 0, 0};
};

class MirrorProcessor : public QuadsProcessor {
public:
    explicit MirrorProcessor(GPU::Renderer& r) : QuadsProcessor(r, "mirror") {}
    ~MirrorProcessor() override { destroy(); }
    bool GetCoordinateMap(int count, const float* parameters,
                          GPU::CoordinateMap& map) const override;

protected:
    bool create() override { return createQuads(4, false, false); }
    void destroy() override { releaseQuads(); }
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D& source, int count,
              const float* parameters) override;
};
