/*
 * Runs the render graph once a frame and carries pictures between its elements.
 * Graph::ProcessFrame clears every element and calls its BeforeFrame. It then asks each terminal
 * element to Process, which first processes whatever feeds its connected inputs and then runs its
 * own ProcessFrame, and finally calls AfterFrame on every element; each step is timed and the
 * slowest is kept. BitmapPin content is set on output pins and read through input pins, which
 * follow the connection back to the output and upload a bitmap on demand. RenderTargetPool lends
 * shared render targets whose references SanityCheck resets once a frame.
 */
#include "engine/RenderGraph.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "foundation/TimeService.h"
#include "gpu/Texture.h"
#include "sources/VelBitmap.h"

// Swapped directions are rejected and leave both pins untouched. Each side records the other, so
// an output may feed several inputs, and an input's GetConnection returns the first output it was
// joined to.
bool Pin::Connect(Pin& input, Pin& output) {
    if (input.direction_ != PIN_INPUT || output.direction_ != PIN_OUTPUT) {
        return false;
    }
    input.connections_.Insert(output);
    output.connections_.Insert(input);
    return true;
}

BitmapPin::~BitmapPin() {
    releaseContent();
}

// Only a texture the pin made from its own bitmap is deleted; one given through SetTexture or
// SetContent stays the caller's.
void BitmapPin::releaseContent() {
    if (kind_ == kBitmap) {
        delete texture_;
    }
    texture_ = nullptr;
    bitmap_ = nullptr;
    kind_ = kNone;
    uploaded_ = false;
}

void BitmapPin::SetBitmap(VelBitmap* bitmap) {
    // The same bitmap again keeps the texture made from it: only its
    // pixels changed, and an upload is cheaper than a new texture.
    if (kind_ == kBitmap && bitmap == bitmap_) {
        updated_ = true;
        uploaded_ = false;
        return;
    }
    // A different bitmap drops the old texture, and the new one is made only when GetTexture first
    // reads it.
    releaseContent();
    bitmap_ = bitmap;
    kind_ = kBitmap;
    updated_ = true;
}

// Null is accepted and makes GetTexture return null for every consumer.
void BitmapPin::SetTexture(GPU::Texture2D* texture) {
    releaseContent();
    texture_ = texture;
    kind_ = kTexture;
    updated_ = true;
}

void BitmapPin::SetContent(VelBitmap* bitmap, GPU::Texture2D* texture) {
    releaseContent();
    bitmap_ = bitmap;
    texture_ = texture;
    kind_ = kBoth;
    updated_ = true;
}

// From an input pin, follows first connections until an output pin is reached and returns null
// when a pin is unconnected or the walk ends elsewhere. On an output pin it returns the pin
// itself.
BitmapPin* BitmapPin::source() {
    Pin* pin = this;
    // Bounded: a malformed chain of inputs must not loop forever.
    for (int hops = 0; pin && pin->GetDirection() == PIN_INPUT && hops < 64; ++hops) {
        pin = pin->GetConnection();
    }
    return (pin && pin->GetDirection() == PIN_OUTPUT) ? static_cast<BitmapPin*>(pin) : nullptr;
}

GPU::Texture2D* BitmapPin::GetTexture() {
    BitmapPin* out = source();
    if (!out) {
        return nullptr;
    }
    switch (out->kind_) {
    case kBitmap:
        // The texture is made with the renderer given to the output pin in Init, so before Init,
        // or with no bitmap, nothing is shown.
        if (!out->bitmap_ || !out->renderer_) {
            return nullptr;
        }
        if (!out->texture_) {
            // A kVelBitmap16Alt bitmap takes the creator's default format, and any other type is
            // given an explicit one. A fresh texture already holds the bitmap, so it counts as
            // uploaded.
            GPU::BitmapTexture2D* t =
                out->bitmap_->GetType() == kVelBitmap16Alt
                    ? GPU::BitmapTexture2D::CreateFromBitmap(*out->renderer_, *out->bitmap_)
                    : GPU::BitmapTexture2D::CreateFromBitmap(
                          *out->renderer_, *out->bitmap_, static_cast<GPU::TextureColorFormat>(2));
            out->texture_ = t;
            out->uploaded_ = true;
        } else if (out->updated_ && !out->uploaded_) {
            // Re-uploaded once however many consumers read it this frame.
            static_cast<GPU::BitmapTexture2D*>(out->texture_)->Update();
            out->uploaded_ = true;
        }
        return out->texture_;
    case kTexture:
    case kBoth:
        return out->texture_;
    default:
        return nullptr;
    }
}

VelBitmap* BitmapPin::GetBitmap() {
    BitmapPin* out = source();
    return out ? out->bitmap_ : nullptr;
}

// True only in a frame in which the source output's content was set, since BeforeFrame clears the
// flag on output pins.
bool BitmapPin::Updated() {
    BitmapPin* out = source();
    return out && out->updated_;
}

// The element keeps the pin in its own list, and Init and Close later treat every pin in that list
// as a BitmapPin.
BitmapPin* GraphElement::AddBitmapPin(PIN_DIRECTION direction) {
    auto* pin = new BitmapPin(*this, direction);
    Insert(pin);
    return pin;
}

namespace {
// The graph whose frame runs on this thread, for the elements it pulls.
thread_local Graph* tFrameGraph = nullptr;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Returns the demangled name of the most derived class, freed with std::free because
// __cxa_demangle allocates it; the raw mangled name is returned when demangling fails.
std::string GraphElement::Describe() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : mangled;
}

// Keeps only the longest step of the frame, and a tie keeps the earlier one. Only a pointer is
// stored here; the name is made at the end of ProcessFrame.
void Graph::note(const GraphElement& element, const char* step, double seconds) {
    if (seconds > slowest_.seconds) {
        slowest_.seconds = seconds;
        slowest_.step = step;
        slowestElement_ = &element;
    }
}

// kDone makes an element that feeds several terminals run only once a frame. Its inputs are
// processed first, so the time taken below covers only this element's ProcessFrame and the
// profiler calls around it.
void GraphElement::Process() {
    if (state_ == kDone) {
        return;
    }
    state_ = kProcessing;
    IteratorPtr<Pin> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Pin* pin = it->CurrentItem();
        if (pin->GetDirection() == PIN_INPUT && pin->IsConnected()) {
            pin->GetConnection()->GetElement().Process();
        }
    }
    const auto start = std::chrono::steady_clock::now();
    if (profiler_) {
        profiler_->ElementBegin(*this);
        ProcessFrame();
        profiler_->ElementEnd(*this);
    } else {
        ProcessFrame();
    }
    // Null outside Graph::ProcessFrame, so an element processed on its own is not timed.
    if (tFrameGraph) {
        tFrameGraph->note(*this, "frame", secondsSince(start));
    }
    state_ = kDone;
}

// Every pin, input and output alike, gets the renderer; an output pin needs it to upload a bitmap.
bool GraphElement::Init(GraphInitParams& params) {
    IteratorPtr<Pin> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<BitmapPin*>(it->CurrentItem())->Init(params.renderer);
    }
    return true;
}

void GraphElement::Close() {
    IteratorPtr<Pin> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<BitmapPin*>(it->CurrentItem())->Close();
    }
}

bool GraphElement::Start(double&) {
    return true;
}

// Clears only this element's outputs, so a consumer's Updated reads false unless the producer sets
// content again this frame.
void GraphElement::BeforeFrame(double&) {
    IteratorPtr<Pin> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->GetDirection() == PIN_OUTPUT) {
            static_cast<BitmapPin*>(it->CurrentItem())->ClearUpdate();
        }
    }
}

bool Graph::Init(GraphInitParams& params) {
    bool ok = true;
    IteratorPtr<GraphElement> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // Init is evaluated before the &&, so a failing element does not keep the later ones from
        // being initialised; the result is false if any of them failed.
        ok = it->CurrentItem()->Init(params) && ok;
    }
    return ok;
}

bool Graph::Start() {
    startTime_ = TimeService::Instance()->GetTime();
    bool ok = true;
    IteratorPtr<GraphElement> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        double t = 0.0;
        // Each element gets its own zero, so a change one element makes to the time is not seen by
        // the next, and every element is started even after a failure.
        ok = it->CurrentItem()->Start(t) && ok;
    }
    return ok;
}

void Graph::ProcessFrame() {
    // Seconds since the last Start.
    double t = TimeService::Instance()->GetTime() - startTime_;
    // Reset each frame, so GetSlowest describes only the last frame.
    slowest_ = SlowestElement();
    slowestElement_ = nullptr;
    // Put back however the frame ends: an element may throw, and the engine
    // catches it above this frame.
    struct FrameGraph {
        Graph* const outer = tFrameGraph;
        explicit FrameGraph(Graph* graph) { tFrameGraph = graph; }
        ~FrameGraph() { tFrameGraph = outer; }
    } frameGraph(this);
    // BeforeFrame runs on every element before any is processed, so no consumer reads an output
    // pin whose flag has not yet been cleared.
    IteratorPtr<GraphElement> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const auto start = std::chrono::steady_clock::now();
        it->CurrentItem()->ClearState();
        it->CurrentItem()->BeforeFrame(t);
        note(*it->CurrentItem(), "before", secondsSince(start));
    }
    // Only elements reachable from a terminal run their ProcessFrame; the others still get
    // BeforeFrame and AfterFrame.
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->IsTerminal()) {
            it->CurrentItem()->Process();
        }
    }
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const auto start = std::chrono::steady_clock::now();
        it->CurrentItem()->AfterFrame();
        note(*it->CurrentItem(), "after", secondsSince(start));
    }
    // Named only when it may matter: a name costs an allocation.
    if (slowestElement_ && slowest_.seconds >= SlowestElement::kNamedSeconds) {
        slowest_.element = slowestElement_->Describe();
    }
}

void Graph::Stop() {
    IteratorPtr<GraphElement> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->Stop();
    }
}

void Graph::Close() {
    IteratorPtr<GraphElement> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->Close();
    }
}

RenderTargetPool::~RenderTargetPool() {
    Close();
}

void RenderTargetPool::Init(GPU::Renderer& renderer, const GPU::Vector2DI& size) {
    renderer_ = &renderer;
    size_ = size;
    highWater_ = 0;
}

// Reuses the first target with no references, in insertion order, before creating a new one at the
// pool's size. Before Init there is no renderer, so null comes back once every existing target is
// taken.
GPU::RenderTarget2D* RenderTargetPool::Allocate(const char* borrower) {
    IteratorPtr<Entry> it(entries_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Entry* e = it->CurrentItem();
        if (e->references == 0) {
            e->references = 1;
            e->borrower = borrower;
            return e->target;
        }
    }
    if (!renderer_) {
        return nullptr;
    }
    GPU::RenderTarget2D* target = GPU::RenderTarget2D::Create(
        *renderer_, size_, static_cast<GPU::TextureColorFormat>(3), "RenderTarget2D");
    // An invalid target is deleted rather than pooled, so the next Allocate tries to create one
    // again.
    if (!target || target->IsInvalid()) {
        delete target;
        return nullptr;
    }
    entries_.Insert(new Entry{target, 1, borrower});
    return target;
}

RenderTargetPool::Entry* RenderTargetPool::find(GPU::RenderTarget2D* target) {
    IteratorPtr<Entry> it(entries_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->target == target) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}

// Both reference calls ignore a target the pool did not make, and ReleaseReference stops at zero,
// so a count never goes negative.
void RenderTargetPool::AddReference(GPU::RenderTarget2D* target) {
    if (Entry* e = find(target)) {
        ++e->references;
    }
}

void RenderTargetPool::ReleaseReference(GPU::RenderTarget2D* target) {
    if (Entry* e = find(target); e && e->references > 0) {
        --e->references;
    }
}

// Records the largest pool size seen, then marks every target free whatever its count. A target
// kept past this call may be lent to another borrower.
void RenderTargetPool::SanityCheck() {
    if (entries_.GetCount() > highWater_) {
        highWater_ = entries_.GetCount();
    }
    IteratorPtr<Entry> it(entries_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->references = 0;
    }
}

// Every pointer handed out by Allocate is invalid afterwards.
void RenderTargetPool::Close() {
    IteratorPtr<Entry> it(entries_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        delete it->CurrentItem()->target;
    }
    entries_.Empty();
}
