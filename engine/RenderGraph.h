// The render graph: processing elements joined by pins, pulled once per
// frame from the terminal elements (outputs and previews).
#pragma once

#include <string>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "gpu/GPUTypes.h"

class VelBitmap;
class GraphElement;

namespace GPU {
class Renderer;
class Texture2D;
class RenderTarget2D;
} // namespace GPU

enum PIN_DIRECTION { PIN_INPUT = 0, PIN_OUTPUT = 1 };

class Pin {
public:
    Pin(GraphElement& element, PIN_DIRECTION direction)
        : element_(element), direction_(direction) {}
    virtual ~Pin() = default;

    // The first pin must be an input and the second an output.
    static bool Connect(Pin& input, Pin& output);

    GraphElement& GetElement() const { return element_; }
    PIN_DIRECTION GetDirection() const { return direction_; }
    bool IsConnected() const { return !connections_.IsEmpty(); }
    Pin* GetConnection() const { return connections_.GetFirst(); }
    // The caller deletes the iterator.
    I_Iterator<Pin>* GetConnections() { return connections_.GetIterator(); }
    // The number of connected pins, each of which satisfies accept(pin); -1
    // when one does not.
    template <class F> int CountConnections(F accept) {
        int n = 0;
        I_Iterator<Pin>* it = GetConnections();
        for (it->Begin(); !it->IsDone() && n >= 0; it->Next()) {
            n = accept(*it->CurrentItem()) ? n + 1 : -1;
        }
        delete it;
        return n;
    }

private:
    GraphElement& element_;
    PIN_DIRECTION direction_;
    T_SimpleList<Pin> connections_{false};
};

// Carries a picture: a bitmap the pin uploads itself, a texture, or both.
class BitmapPin : public Pin {
public:
    enum Content { kNone = 0, kBitmap = 1, kTexture = 2, kBoth = 3 };

    BitmapPin(GraphElement& element, PIN_DIRECTION direction) : Pin(element, direction) {}
    ~BitmapPin() override;

    void Init(GPU::Renderer* renderer) { renderer_ = renderer; }
    void SetBitmap(VelBitmap* bitmap);
    void SetTexture(GPU::Texture2D* texture);
    void SetContent(VelBitmap* bitmap, GPU::Texture2D* texture);
    void Close() { releaseContent(); }
    void ClearUpdate() { updated_ = false; }

    // On an input pin: the content of the output pin at the end of the
    // chain (a bitmap is uploaded on first use and again when it changed).
    GPU::Texture2D* GetTexture();
    VelBitmap* GetBitmap();
    bool Updated();

    int GetContentKind() const { return kind_; }

private:
    void releaseContent();
    BitmapPin* source();

    GPU::Texture2D* texture_ = nullptr;
    VelBitmap* bitmap_ = nullptr;
    GPU::Renderer* renderer_ = nullptr;
    int kind_ = kNone;
    bool updated_ = false;
    bool uploaded_ = false; // the pin's own texture holds this frame's bitmap
};

struct GraphInitParams {
    GPU::Renderer* renderer = nullptr;
};

// Told around each element's ProcessFrame on the engine thread (the engine's
// benchmark times the elements); not owned.
class I_ElementProfiler {
public:
    virtual ~I_ElementProfiler() = default;
    virtual void ElementBegin(GraphElement& element) = 0;
    virtual void ElementEnd(GraphElement& element) = 0;
};

class GraphElement : public T_SimpleList<Pin> {
public:
    enum State { kNotVisited = 0, kProcessing = 1, kDone = 2 };

    GraphElement() : T_SimpleList<Pin>(true) {}

    virtual void ClearState() { state_ = kNotVisited; }
    // Runs every element feeding this one, then this one: once a frame.
    virtual void Process();
    virtual bool Init(GraphInitParams& params);
    virtual void Close();
    virtual bool Start(double& time);
    virtual void Stop() {}
    virtual void BeforeFrame(double& time);
    virtual void ProcessFrame() {}
    virtual void AfterFrame() {}
    virtual bool IsTerminal() { return false; }

    int GetState() const { return state_; }
    // What a stall report calls this element.
    virtual std::string Describe() const;

    // A new pin of this element (owned by it).
    BitmapPin* AddBitmapPin(PIN_DIRECTION direction);

    // Null (the default) costs one test per element and frame.
    static void SetProfiler(I_ElementProfiler* profiler) { profiler_ = profiler; }

private:
    friend class Graph;
    int state_ = kNotVisited;
    static inline I_ElementProfiler* profiler_ = nullptr;
};

// The element that took longest in one frame, and in which of its steps:
// a late frame names it.
struct SlowestElement {
    const char* step = "";
    double seconds = 0.0;
    std::string element; // only filled for a step of at least kNamedSeconds
    static constexpr double kNamedSeconds = 0.02;
};

class Graph : public T_SimpleList<GraphElement> {
public:
    Graph() : T_SimpleList<GraphElement>(true) {}

    bool Connect(Pin& input, Pin& output) {
        Pin::Connect(input, output);
        return true;
    }
    bool Init(GraphInitParams& params);
    bool Start();
    virtual void ProcessFrame();
    void Stop();
    void Close();

    double GetStartTime() const { return startTime_; }
    // Engine thread: the last frame's slowest element step.
    const SlowestElement& GetSlowest() const { return slowest_; }

private:
    friend class GraphElement;
    void note(const GraphElement& element, const char* step, double seconds);
    double startTime_ = 0.0;
    SlowestElement slowest_;
    const GraphElement* slowestElement_ = nullptr;
};

// Intermediate render targets of the engine's size, recycled every frame.
class RenderTargetPool : public T_Singleton<RenderTargetPool> {
public:
    struct Entry {
        GPU::RenderTarget2D* target;
        int references;
        const char* borrower;
    };

    ~RenderTargetPool() override;

    void Init(GPU::Renderer& renderer, const GPU::Vector2DI& size);
    // A free target with one reference, or a new one; null when it cannot
    // be created.
    GPU::RenderTarget2D* Allocate(const char* borrower);
    void AddReference(GPU::RenderTarget2D* target);
    void ReleaseReference(GPU::RenderTarget2D* target);
    // Once a frame: every target is free again.
    void SanityCheck();
    void Close();

    int GetCount() const { return entries_.GetCount(); }
    int GetHighWaterMark() const { return highWater_; }

private:
    friend class T_Singleton<RenderTargetPool>;
    RenderTargetPool() = default;
    Entry* find(GPU::RenderTarget2D* target);

    T_SimpleList<Entry> entries_{true};
    GPU::Vector2DI size_{};
    GPU::Renderer* renderer_ = nullptr;
    int highWater_ = 0;
};
