// The player: display lists per timeline, sprite instances, the root's
// variables, frame actions, and drawing with Cairo.
#include "sources/linux/swf/SwfPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "sources/linux/swf/SwfMovie.h"

namespace swf {

namespace detail {

// Bounds on what one player may do, so that no file can make it run away.
constexpr int kMaxInstances = 20000;   // live display-list entries, all timelines
// Compared with the parent's nesting plus one when a sprite instance is made, and it also bounds
// the recursion of InstanceOf, AppendClip and DrawCharacter, so a sprite that holds itself stops
// growing at this depth.
constexpr int kMaxNesting = 24;        // sprites inside sprites
// One counter, `steps`, is shared by every block RunQueue runs and by the function calls inside
// them: each opcode costs one step, and push adds one more per KiB of string it copies.
constexpr int kMaxActionSteps = 50000; // actions run per frame step
// RunQueue stops after this many blocks, and ApplyFrame and Goto stop queueing once the queue
// holds four times as many (2048).
constexpr int kMaxActionBlocks = 512;  // action blocks run per frame step
// Values pushed past this height are dropped without notice; pop on an empty stack gives
// undefined, so the interpreter keeps running either way.
constexpr size_t kMaxStack = 4096;
// Value::Str cuts every string to this length, so concatenation loops cannot grow a value past 64
// KiB.
constexpr size_t kMaxString = 65536;
constexpr size_t kMaxVariables = 4096;
// 4 << 20 is 4,194,304 bytes, counted by StoreVariable as each name's length plus the length of
// its string value; numbers and booleans count only their name.
constexpr size_t kMaxVariableBytes = 4 << 20; // names and values of all variables
// Goto adds each replayed frame's tag count plus one; RunQueue sets the sum back to zero after
// each public step.
constexpr size_t kMaxGotoWork = 4000000;      // frame tags replayed by jumps per step
// MakeInstance counts each object it makes, replacements included, and RunQueue resets the count.
constexpr int kMaxCreatedPerStep = 50000;

// A tagged value of the action interpreter: Bool keeps 0 or 1 in `num`, and `str` is used only by
// String.
struct Value {
    enum Type { Undefined, Null, Bool, Number, String } type = Undefined;
    double num = 0;
    std::string str;
    // Number values keep NaN and infinities as they are; the conversions below decide how they
    // print or test.
    static Value Num(double d) {
        Value v;
        v.type = Number;
        v.num = d;
        return v;
    }
    // The string is truncated before it is stored, so a 70,000-byte result is kept as its first
    // 65,536 bytes.
    static Value Str(std::string s) {
        Value v;
        v.type = String;
        if (s.size() > kMaxString)
            s.resize(kMaxString);
        v.str = std::move(s);
        return v;
    }
    // Storing the flag as 0 or 1 in `num` lets ToNum and ToBool treat Bool and Number by one case.
    static Value Boolean(bool b) {
        Value v;
        v.type = Bool;
        v.num = b;
        return v;
    }
};

// Whole numbers below 1e15 in size print with no fraction (3.0 gives "3", -42.0 gives "-42");
// others use 15 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string NumberToString(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    // The 1e15 bound keeps "%.0f" short: larger whole numbers fall through to "%g" and print in
    // exponent form.
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char b[32];
        snprintf(b, sizeof b, "%.0f", d);
        return b;
    }
    char b[32];
    snprintf(b, sizeof b, "%.15g", d);
    return b;
}

struct Instance;
struct PlayerStateImpl;

// The play head of the root or of one sprite instance: `frame` is zero-based, and `list` is keyed
// by depth, so walking it goes bottom to top, which is the drawing order.
struct TimelineState {
    const Timeline* tl = nullptr;
    int frame = 0;
    bool playing = true;
    int nesting = 0;
    // The key under which this timeline sits in PlayerState::timelines; queued actions and action
    // targets hold the serial, not the pointer, so they can tell when the timeline has gone.
    uint64_t serial = 0;
    std::map<int, std::unique_ptr<Instance>> list; // by depth
};

// One display-list entry. It owns the timeline of a sprite character when nesting allows, and `ch`
// is null when the id names nothing or a character of kind None.
struct Instance {
    int depth = 0;
    uint16_t charId = 0;
    const Character* ch = nullptr;
    Matrix matrix;
    ColorTransform cx;
    int ratio = 0;
    int clipDepth = 0;
    std::string name;
    // Goto keeps a live instance across a jump only when its depth, character and this frame all
    // match what the replay of the target frame gives.
    int placedFrame = 0; // the frame of the parent that put this character here
    bool fresh = true;   // placed during this step: does not advance yet
    // Null for every kind but sprites, and for sprites made past kMaxNesting; DrawCharacter then
    // draws nothing for them.
    std::unique_ptr<TimelineState> sprite;
    int blend = kBlendNormal;
    std::vector<Filter> filters;
    // Not part of PlaceSpec, so a jump or a re-placement by a move resets it only when a new
    // instance is made.
    bool visible = true; // _visible, set by actions
};

// A parent's display list as a frame's ops describe it (for jumps).
struct PlaceSpec {
    // The same fields ApplyPlace sets on an Instance, kept apart so Goto can rebuild a list in
    // memory before it touches the live one.
    uint16_t charId = 0;
    Matrix matrix;
    ColorTransform cx;
    int ratio = 0, clipDepth = 0;
    std::string name;
    int placedFrame = 0;
    int blend = kBlendNormal;
    std::vector<Filter> filters;
};

// A glyph index into the font's glyph table and the position of its origin in the field's
// coordinates, with `y` on the line's baseline.
struct LaidGlyph {
    int index;
    double x, y;
};

} // namespace detail

using namespace detail;

// A function an action block defined (DefineFunction or DefineFunction2).
struct Function {
    std::vector<uint8_t> body;
    // Copied when the function is defined, so later ConstantPool records in the defining block do
    // not change the strings this body reads.
    std::vector<std::string> pool;                   // the constant pool where it was defined
    // A register number above zero puts the argument in that register; zero, or a number past the
    // frame's registers, makes it a local by name.
    std::vector<std::pair<int, std::string>> params; // register (0: none), name
    // callFunction clamps this to 4..256 registers for each call.
    int registers = 4;
    int flags = 0; // DefineFunction2's preload flags
};

// A call's locals, registers and result.
struct CallFrame {
    // Locals are looked up before root variables by GetVariable, SetVariable and findFunction;
    // `depth` counts nested calls, and a call deeper than 32 is skipped.
    std::map<std::string, Value> locals;
    std::vector<Value> registers;
    Value result;
    int depth = 0;
};

// All state of one player: the timeline tree, the root's variables, defined functions, the action
// queue, the limits' counters and the drawing caches.
struct PlayerState {
    const Movie* movie = nullptr;
    // Named functions under their normalised name, anonymous ones under "#fn N"; a value holding
    // that string stands for the function.
    std::map<std::string, std::shared_ptr<const Function>> functions;
    int anonymous = 0;
    // Tweened shapes by character id and ratio; MorphShapeAt empties the map when it reaches 64
    // entries.
    std::map<std::pair<uint16_t, int>, std::shared_ptr<Shape>> morphs;
    // Device pixels per stage pixel of the picture being drawn (filters).
    double pixelScaleX = 1, pixelScaleY = 1;
    TimelineState root;
    // The only variable store outside calls: every timeline's SetVariable writes here, whatever
    // its target.
    std::map<std::string, Value> vars;
    size_t varBytes = 0;
    int instances = 0;
    // Serials start at 1, so 0, which SetTarget gives an unresolved target, never names a live
    // timeline.
    uint64_t nextSerial = 1;
    // A timeline is here from Register until a ClearList that unregisters it; Run and RunQueue
    // test membership before they touch a timeline.
    std::unordered_map<uint64_t, TimelineState*> timelines;
    // A queued action block: the timeline's serial and a pointer to the bytes inside the movie's
    // frame tags, which live as long as the movie.
    struct Pending {
        uint64_t serial;
        const std::vector<uint8_t>* code;
    };
    std::vector<Pending> queue;
    // The state of the linear congruential generator behind the random opcode; Rewind puts it back
    // to this seed so runs repeat.
    uint32_t random = 12345;
    // Counted by Advance; GetTime turns it into milliseconds at the movie's frame rate.
    int ticks = 0;
    size_t gotoWork = 0; // reset by each public call that moves the play head
    int created = 0;     // objects made, likewise
    // Each key is logged once, and once more than 64 keys are held nothing further is logged.
    std::set<std::string> logged;
    // Cairo surfaces over the movie's own pixels, one per bitmap id; a null entry is cached too,
    // for ids that are no bitmap.
    std::map<uint16_t, cairo_surface_t*> surfaces;
    // Colour-transformed copies of bitmaps keyed by id and CxKey's text; Tinted destroys them all
    // once 16 are held.
    std::map<std::pair<uint16_t, std::string>, cairo_surface_t*> tinted;
    // Edit-text layouts by character and text.
    std::map<std::pair<uint16_t, std::string>, std::vector<LaidGlyph>> layouts;
    // The still back of the stage: the bottom root objects that are plain
    // shapes, bitmaps or static texts, drawn once while they stay as they are.
    struct Still {
        // The parts of a root object that decide how it looks in the still back; anything else
        // that changes its look keeps it out of the key.
        int depth;
        uint16_t charId;
        Matrix m;
        ColorTransform cx;
        // Matrix and colour transform are compared byte by byte, so a value must match bit for bit
        // for the back to be reused.
        bool operator==(const Still& o) const {
            return depth == o.depth && charId == o.charId && !memcmp(&m, &o.m, sizeof m) &&
                   !memcmp(&cx, &o.cx, sizeof cx);
        }
    };
    // The objects, bottom up, that the `still` surface holds, as DrawRoot last drew them.
    std::vector<Still> stillKey;
    cairo_surface_t* still = nullptr;

    // Only the drawing caches are freed here; the instance tree is cleared by Player's destructor
    // while this state still exists.
    ~PlayerState() {
        if (still)
            cairo_surface_destroy(still);
        for (auto& s : surfaces)
            cairo_surface_destroy(s.second);
        for (auto& s : tinted)
            cairo_surface_destroy(s.second);
    }

    // Sets a root variable within the count and byte limits; false, with a
    // log line, when it would pass them.
    bool StoreVariable(const std::string& name, Value v) {
        // `old` is what the name already costs. For example, replacing "a" = "xyz" (4 bytes) with
        // "a" = "hello" gives varBytes - 4 + 6.
        auto it = vars.find(name);
        const size_t old = it == vars.end() ? 0 : name.size() + it->second.str.size();
        const size_t bytes = varBytes - old + name.size() + v.str.size();
        // Only a new name is refused at 4096 variables; overwriting an existing one is checked
        // against the byte limit alone.
        if ((it == vars.end() && vars.size() >= kMaxVariables) || bytes > kMaxVariableBytes) {
            LogOnce("variables", "too many or too large variables: an assignment is ignored");
            return false;
        }
        varBytes = bytes;
        vars[name] = std::move(v);
        return true;
    }

    // The key, not the text, decides repetition, so keys built from ids or names log once per id
    // or name.
    void LogOnce(const std::string& key, const std::string& text) {
        if (logged.size() > 64 || !logged.insert(key).second)
            return;
        if (movie)
            LogAbout(*movie, text.c_str());
        else
            Log("%s", text.c_str());
    }

    // ---- timelines ----

    void Register(TimelineState& ts) {
        // Each registration takes a fresh serial, so a timeline made later under the same address
        // never matches an old queued entry.
        ts.serial = nextSerial++;
        timelines[ts.serial] = &ts;
    }
    // Clears a sprite's whole subtree and unregisters every timeline in it, so queued actions and
    // targets that name them are skipped from then on.
    void DestroyInstance(std::unique_ptr<Instance>& in) {
        if (!in)
            return;
        if (in->sprite)
            ClearList(*in->sprite, true);
        --instances;
        in.reset();
    }
    // Unregister is false only for the root in Rewind, where the root lives on and keeps its
    // serial.
    void ClearList(TimelineState& ts, bool unregister) {
        for (auto& e : ts.list)
            DestroyInstance(e.second);
        ts.list.clear();
        if (unregister)
            timelines.erase(ts.serial);
    }

    // Gives null when a limit is hit; callers then keep what was at the depth, or leave it empty.
    std::unique_ptr<Instance> MakeInstance(const TimelineState& parent, int depth, uint16_t id) {
        if (instances >= kMaxInstances) {
            LogOnce("instances", "too many objects on the display list, further ones dropped");
            return nullptr;
        }
        // Objects replaced within one step (a sprite placing itself over and
        // over) count too: each brings a whole tree.
        if (++created > kMaxCreatedPerStep) {
            LogOnce("created", "too many objects made in one frame step, further ones dropped");
            return nullptr;
        }
        auto in = std::make_unique<Instance>();
        ++instances;
        in->depth = depth;
        in->charId = id;
        in->ch = movie->Get(id);
        // A character of kind None is treated like a missing one, and every drawing path returns
        // early on a null `ch`.
        if (in->ch && in->ch->kind == Character::None)
            in->ch = nullptr;
        if (in->ch && in->ch->kind == Character::SpriteK) {
            // Past the limit the instance still goes on the list, but without a timeline, so it
            // draws nothing and runs no actions.
            if (parent.nesting + 1 > kMaxNesting) {
                LogOnce("nesting", "sprites nested too deep (sprite " + std::to_string(id) +
                                       "), the inner ones are not drawn");
            } else {
                in->sprite = std::make_unique<TimelineState>();
                in->sprite->tl = in->ch->sprite.get();
                in->sprite->nesting = parent.nesting + 1;
                Register(*in->sprite);
            }
        }
        if (in->ch && in->ch->kind == Character::EditTextK) {
            const EditText& e = *in->ch->edit;
            // A bound field gives its variable its initial text.
            if (!e.variable.empty() && !vars.count(e.variable))
                StoreVariable(e.variable, Value::Str(e.initialText));
        }
        return in;
    }

    // Starts a new sprite instance on its first frame.
    void StartSprite(Instance& in) {
        if (!in.sprite)
            return;
        in.sprite->frame = 0;
        ApplyFrame(*in.sprite, 0);
    }

    // A new instance is made when the op carries a character and the depth is empty, the op is not
    // a move, or the character differs; otherwise the op changes the existing instance in place.
    void ApplyPlace(TimelineState& ts, const FrameOp& op, int frame) {
        auto it = ts.list.find(op.depth);
        Instance* existing = it == ts.list.end() ? nullptr : it->second.get();
        // For example, a move with the same character only changes fields, while a move with
        // another character replaces the object and keeps its matrix, colour, name, clip, blend
        // and filters.
        if (op.hasChar && (!existing || !op.move || existing->charId != op.charId)) {
            auto in = MakeInstance(ts, op.depth, op.charId);
            // On refusal the existing object, if any, stays as it was.
            if (!in)
                return;
            // Ratio is not carried over, and `visible` starts true again on the replacement.
            if (existing && op.move) {
                in->matrix = existing->matrix;
                in->cx = existing->cx;
                in->name = existing->name;
                in->clipDepth = existing->clipDepth;
                in->blend = existing->blend;
                in->filters = existing->filters;
            }
            if (op.hasBlend)
                in->blend = op.blend;
            if (op.hasFilters)
                in->filters = op.filters;
            in->placedFrame = frame;
            if (op.hasMatrix)
                in->matrix = op.matrix;
            if (op.hasCx)
                in->cx = op.cx;
            if (op.hasRatio)
                in->ratio = op.ratio;
            if (op.hasName)
                in->name = op.name;
            if (op.hasClip)
                in->clipDepth = op.clipDepth;
            // The old instance is destroyed after its fields were copied, and before its slot
            // takes the new one.
            if (existing)
                DestroyInstance(it->second);
            Instance* raw = in.get();
            ts.list[op.depth] = std::move(in);
            // Called after insertion, so the new sprite sits on its parent's list while its first
            // frame is applied.
            StartSprite(*raw);
            return;
        }
        // An op with no character at an empty depth changes nothing.
        if (!existing)
            return;
        if (op.hasMatrix)
            existing->matrix = op.matrix;
        if (op.hasCx)
            existing->cx = op.cx;
        if (op.hasRatio)
            existing->ratio = op.ratio;
        if (op.hasName)
            existing->name = op.name;
        if (op.hasClip)
            existing->clipDepth = op.clipDepth;
        if (op.hasBlend)
            existing->blend = op.blend;
        if (op.hasFilters)
            existing->filters = op.filters;
    }

    // Applies one frame's tags to the live list and queues its actions.
    void ApplyFrame(TimelineState& ts, int frame) {
        if (!ts.tl || frame < 0 || frame >= int(ts.tl->frames.size()))
            return;
        for (const FrameOp& op : ts.tl->frames[size_t(frame)]) {
            switch (op.kind) {
            case FrameOp::Place:
                ApplyPlace(ts, op, frame);
                break;
            // Destroyed before being erased, so the subtree's timelines are unregistered while the
            // entry still exists.
            case FrameOp::Remove: {
                auto it = ts.list.find(op.depth);
                if (it != ts.list.end()) {
                    DestroyInstance(it->second);
                    ts.list.erase(it);
                }
                break;
            }
            case FrameOp::Action:
                // Blocks past 2048 are not queued, so a frame that places many sprites with
                // actions drops the later ones.
                if (queue.size() < size_t(kMaxActionBlocks) * 4)
                    queue.push_back({ts.serial, &op.code});
                break;
            case FrameOp::Label:
                break;
            }
        }
    }

    // Jumps: the list as the target frame describes it; instances that the
    // jump does not change (same character placed in the same frame) live on.
    void Goto(TimelineState& ts, int frame) {
        if (!ts.tl)
            return;
        int count = int(ts.tl->frames.size());
        // The target is clamped to the timeline, so a jump to frame 500 of a 10-frame sprite lands
        // on frame 9.
        frame = std::clamp(frame, 0, count - 1);
        // Sequential play costs only the next frame's tags, and that frame's actions are queued by
        // ApplyFrame.
        if (frame == ts.frame + 1) {
            ts.frame = frame;
            ApplyFrame(ts, frame);
            return;
        }
        // Replaying a long timeline is the costly part of a jump: a step
        // (actions jumping back and forth included) gets a budget.
        size_t work = 0;
        for (int f = 0; f <= frame; ++f)
            work += ts.tl->frames[size_t(f)].size() + 1;
        // Over budget the jump is skipped whole: the list and the play head stay as they were.
        if (gotoWork + work > kMaxGotoWork) {
            LogOnce("gotowork", "too many jumps in one frame step, the rest skipped");
            return;
        }
        gotoWork += work;
        // The replay follows ApplyPlace's rules without making objects, so the spec matches what
        // playing from frame 0 would have built.
        std::map<int, PlaceSpec> spec;
        for (int f = 0; f <= frame; ++f) {
            for (const FrameOp& op : ts.tl->frames[size_t(f)]) {
                if (op.kind == FrameOp::Remove) {
                    spec.erase(op.depth);
                } else if (op.kind == FrameOp::Place) {
                    auto it = spec.find(op.depth);
                    if (op.hasChar &&
                        (it == spec.end() || !op.move || it->second.charId != op.charId)) {
                        PlaceSpec s;
                        if (it != spec.end() && op.move)
                            s = it->second;
                        s.charId = op.charId;
                        s.placedFrame = f;
                        spec[op.depth] = s;
                        it = spec.find(op.depth);
                    } else if (it == spec.end()) {
                        continue;
                    }
                    PlaceSpec& s = it->second;
                    if (op.hasMatrix)
                        s.matrix = op.matrix;
                    if (op.hasCx)
                        s.cx = op.cx;
                    if (op.hasRatio)
                        s.ratio = op.ratio;
                    if (op.hasName)
                        s.name = op.name;
                    if (op.hasClip)
                        s.clipDepth = op.clipDepth;
                    if (op.hasBlend)
                        s.blend = op.blend;
                    if (op.hasFilters)
                        s.filters = op.filters;
                }
            }
        }
        // First pass: objects whose depth is gone, or whose character or placing frame differs,
        // are destroyed. A sprite placed at frame 3 and still there with placing frame 3 keeps its
        // own play head and children.
        for (auto it = ts.list.begin(); it != ts.list.end();) {
            auto s = spec.find(it->first);
            if (s == spec.end() || s->second.charId != it->second->charId ||
                s->second.placedFrame != it->second->placedFrame) {
                DestroyInstance(it->second);
                it = ts.list.erase(it);
            } else {
                ++it;
            }
        }
        // Second pass: missing objects are made, and every object, survivor or new, takes the
        // spec's properties; only new sprites start at their first frame.
        for (auto& [depth, s] : spec) {
            auto it = ts.list.find(depth);
            Instance* in = it == ts.list.end() ? nullptr : it->second.get();
            bool fresh = !in;
            if (fresh) {
                auto made = MakeInstance(ts, depth, s.charId);
                if (!made)
                    continue;
                in = made.get();
                ts.list[depth] = std::move(made);
            }
            in->matrix = s.matrix;
            in->cx = s.cx;
            in->ratio = s.ratio;
            in->name = s.name;
            in->clipDepth = s.clipDepth;
            in->placedFrame = s.placedFrame;
            in->blend = s.blend;
            in->filters = s.filters;
            if (fresh)
                StartSprite(*in);
        }
        // Only the target frame's actions are queued; frames passed over in the replay run none.
        ts.frame = frame;
        for (const FrameOp& op : ts.tl->frames[size_t(frame)])
            if (op.kind == FrameOp::Action && queue.size() < size_t(kMaxActionBlocks) * 4)
                queue.push_back({ts.serial, &op.code});
    }

    // Children step first, in depth order, then this timeline; sprites placed during this step are
    // skipped, so they show their first frame before moving on.
    void Step(TimelineState& ts) {
        for (auto& e : ts.list)
            if (e.second->sprite && !e.second->fresh)
                Step(*e.second->sprite);
        if (!ts.tl || !ts.playing)
            return;
        int count = int(ts.tl->frames.size());
        // A timeline of one frame never moves, and its frame actions do not run again.
        if (count <= 1)
            return;
        // The last frame wraps to frame 0 through a full Goto, which rebuilds the list from the
        // first frame.
        Goto(ts, ts.frame + 1 >= count ? 0 : ts.frame + 1);
    }

    // Called at the end of RunQueue, so objects placed by frame actions also count as fresh for
    // the whole step.
    void ClearFresh(TimelineState& ts) {
        for (auto& e : ts.list) {
            e.second->fresh = false;
            if (e.second->sprite)
                ClearFresh(*e.second->sprite);
        }
    }

    // Blocks run in queue order; jumps made by actions append blocks, and the loop reads the size
    // each time, so those run in the same call.
    void RunQueue() {
        int blocks = 0, steps = 0;
        for (size_t i = 0; i < queue.size(); ++i) {
            if (++blocks > kMaxActionBlocks) {
                LogOnce("blocks", "too many action blocks in one frame, the rest skipped");
                break;
            }
            auto it = timelines.find(queue[i].serial);
            // A serial no longer registered belongs to a timeline destroyed earlier in this step;
            // its block is dropped.
            if (it == timelines.end())
                continue; // its sprite went away
            Run(*it->second, *queue[i].code, steps);
        }
        queue.clear();
        // The per-step budgets reset only here, so every public call that moves play heads must
        // end with RunQueue.
        ClearFresh(root);
        gotoWork = 0;
        created = 0;
    }

    // ---- actions ----

    double ToNum(const Value& v) const {
        switch (v.type) {
        case Value::Number:
        case Value::Bool:
            return v.num;
        case Value::String: {
            if (v.str.empty())
                return movie->version >= 7 ? NAN : 0;
            char* end = nullptr;
            double d = strtod(v.str.c_str(), &end);
            // strtod skips leading white space, so " 12" parses, while trailing characters, even a
            // space, make the whole string unparsable.
            return end && *end == 0 ? d : (movie->version >= 7 ? NAN : 0);
        }
        default:
            return movie->version >= 7 ? NAN : 0;
        }
    }
    // Undefined prints as "undefined" only from version 7; before that it prints as the empty
    // string.
    std::string ToStr(const Value& v) const {
        switch (v.type) {
        case Value::Number:
            return NumberToString(v.num);
        case Value::Bool:
            return v.num ? "true" : "false";
        case Value::String:
            return v.str;
        case Value::Null:
            return "null";
        default:
            return movie->version >= 7 ? "undefined" : "";
        }
    }
    // NaN is false. Before version 7 a string is true only when it parses to a non-zero number, so
    // "abc" and "0" are false and "1" is true.
    bool ToBool(const Value& v) const {
        switch (v.type) {
        case Value::Number:
        case Value::Bool:
            return v.num != 0 && !std::isnan(v.num);
        case Value::String:
            if (movie->version >= 7)
                return !v.str.empty();
            return ToNum(v) != 0 && !std::isnan(ToNum(v));
        default:
            return false;
        }
    }

    // Turns a path into a timeline, or null. For example, "_root.a/b" drops "_root.", then looks
    // for a sprite named "a" on the root's list and a sprite named "b" inside it; names compare
    // without case.
    TimelineState* Resolve(TimelineState& self, const std::string& target) {
        if (target.empty() || target == "this")
            return &self;
        std::string t = ToLower(target);
        if (t == "/" || t == "_root" || t == "_level0")
            return &root;
        TimelineState* base = &self;
        // Prefixes are tried in this order, and only the first match is removed; a path with none
        // starts from `self`.
        for (const char* p : {"_root.", "/", "_level0.", "_root/"})
            if (t.compare(0, strlen(p), p) == 0) {
                t.erase(0, strlen(p));
                base = &root;
                break;
            }
        // Down the path, a name at a time ("a.b" or "a/b").
        size_t at = 0;
        // Only instances that own a sprite timeline count, so a named shape or text never
        // resolves.
        while (base && at <= t.size()) {
            size_t end = t.find_first_of("./", at);
            if (end == std::string::npos)
                end = t.size();
            const std::string name = t.substr(at, end - at);
            TimelineState* next = nullptr;
            for (auto& e : base->list)
                if (e.second->sprite && ToLower(e.second->name) == name) {
                    next = e.second->sprite.get();
                    break;
                }
            base = next;
            at = end + 1;
        }
        return base;
    }

    // The object on the display list that plays a sprite's timeline (null
    // for the root).
    Instance* InstanceOf(const TimelineState* ts, TimelineState* in = nullptr, int level = 0) {
        if (!in)
            in = &root;
        if (level > kMaxNesting)
            return nullptr;
        for (auto& e : in->list) {
            if (!e.second->sprite)
                continue;
            if (e.second->sprite.get() == ts)
                return e.second.get();
            if (Instance* found = InstanceOf(ts, e.second->sprite.get(), level + 1))
                return found;
        }
        return nullptr;
    }

    // Clip properties by their index (GetProperty) or name (GetMember):
    // _x 0, _y 1, _xscale 2, _yscale 3, _currentframe 4, _totalframes 5,
    // _alpha 6, _visible 7, _rotation 10, _name 13; -1 for others.
    static int PropertyIndex(const std::string& name) {
        static const std::map<std::string, int> kIndex = {{"_x", 0},
                                                          {"_y", 1},
                                                          {"_xscale", 2},
                                                          {"_yscale", 3},
                                                          {"_currentframe", 4},
                                                          {"_totalframes", 5},
                                                          {"_alpha", 6},
                                                          {"_visible", 7},
                                                          {"_rotation", 10},
                                                          {"_name", 13}};
        auto it = kIndex.find(ToLower(name));
        return it == kIndex.end() ? -1 : it->second;
    }

    // Frame properties come from the timeline itself, one-based; all others come from the instance
    // that plays it.
    Value GetProperty(TimelineState* ts, int index) {
        if (!ts)
            return Value();
        if (index == 4)
            return Value::Num(ts->frame + 1);
        if (index == 5)
            return Value::Num(ts->tl ? double(ts->tl->frames.size()) : 1);
        Instance* in = InstanceOf(ts);
        if (!in)
            return index == 0 || index == 1 || index == 10  ? Value::Num(0)
                   : index == 2 || index == 3 || index == 6 ? Value::Num(100)
                   : index == 7                             ? Value::Boolean(true)
                                                            : Value();
        const Matrix& m = in->matrix;
        switch (index) {
        case 0:
            // Matrix units are twentieths of a pixel, so tx 2000 reads as _x 100.
            return Value::Num(m.tx / 20);
        case 1:
            return Value::Num(m.ty / 20);
        case 2:
            // Scales are column lengths, so a = 0.5, b = 0 gives 50, and a mirrored clip reads as
            // a positive scale.
            return Value::Num(std::hypot(m.a, m.b) * 100);
        case 3:
            return Value::Num(std::hypot(m.c, m.d) * 100);
        case 6:
            // The alpha multiplier as a percentage: 0.5 gives 50.
            return Value::Num(in->cx.ma * 100);
        case 7:
            return Value::Boolean(in->visible);
        case 10:
            // Rotation in degrees from the first column: a = 0, b = 1 gives 90.
            return Value::Num(std::atan2(m.b, m.a) * 180 / M_PI);
        case 13:
            return Value::Str(in->name);
        default:
            return Value();
        }
    }

    // Does nothing for the root or a missing timeline, and for non-finite numbers except in
    // _visible, which takes any value through ToBool.
    void SetProperty(TimelineState* ts, int index, const Value& v) {
        Instance* in = ts ? InstanceOf(ts) : nullptr;
        const double d = ToNum(v);
        if (!in || (index != 7 && !std::isfinite(d)))
            return;
        Matrix& m = in->matrix;
        const double xs = std::hypot(m.a, m.b), ys = std::hypot(m.c, m.d);
        const double angle = std::atan2(m.b, m.a);
        // Builds the 2×2 part from scales and an angle, so setting one of them keeps the other two
        // as read from the current matrix and drops any skew.
        auto rebuild = [&](double sx, double sy, double rad) {
            m.a = sx * std::cos(rad);
            m.b = sx * std::sin(rad);
            m.c = -sy * std::sin(rad);
            m.d = sy * std::cos(rad);
        };
        switch (index) {
        case 0:
            // Clamped to a million pixels either way before conversion to twentieths.
            m.tx = std::clamp(d, -1e6, 1e6) * 20;
            break;
        case 1:
            m.ty = std::clamp(d, -1e6, 1e6) * 20;
            break;
        case 2:
            // Percent to factor: 150 gives 1.5; the clamp keeps the factor within ±1000.
            rebuild(std::clamp(d, -1e5, 1e5) / 100, ys, angle);
            break;
        case 3:
            rebuild(xs, std::clamp(d, -1e5, 1e5) / 100, angle);
            break;
        case 6:
            // A percentage becomes the alpha multiplier: 50 gives 0.5.
            in->cx.ma = float(std::clamp(d, -1e4, 1e4) / 100);
            break;
        case 7:
            in->visible = ToBool(v);
            break;
        case 10:
            // fmod keeps the sign, so 450 becomes 90 and -90 stays -90, then degrees become
            // radians.
            rebuild(xs, ys, std::fmod(d, 360.0) * M_PI / 180);
            break;
        default:
            break;
        }
    }

    // gotoAndPlay and its kin on a clip; false for other names.
    bool ClipMethod(TimelineState* t, const std::string& method, const std::vector<Value>& args) {
        const std::string m = ToLower(method);
        if (!t)
            return m == "gotoandplay" || m == "gotoandstop" || m == "play" || m == "stop" ||
                   m == "nextframe" || m == "prevframe";
        if (m == "play") {
            t->playing = true;
        } else if (m == "stop") {
            t->playing = false;
        } else if (m == "nextframe") {
            GotoFrom(t, t->frame + 1, false);
        } else if (m == "prevframe") {
            GotoFrom(t, t->frame - 1, false);
        } else if (m == "gotoandplay" || m == "gotoandstop") {
            const bool play = m == "gotoandplay";
            const Value where = args.empty() ? Value() : args[0];
            // A string argument is tried as a label first; a string that is no label falls through
            // to ToNum, so "5" goes to frame index 4.
            if (where.type == Value::String && t->tl) {
                auto it = t->tl->labels.find(ToLower(where.str));
                if (it != t->tl->labels.end()) {
                    GotoFrom(t, it->second, play);
                    return true;
                }
            }
            const double f = ToNum(where);
            if (std::isfinite(f))
                GotoFrom(t, int(std::clamp(f, 1.0, double(kMaxFrames))) - 1, play);
        } else {
            return false;
        }
        return true;
    }

    // `playing` is set after the jump, even when Goto skipped it for budget.
    void GotoFrom(TimelineState* ts, int frame, bool play) {
        if (!ts || !ts->tl)
            return;
        Goto(*ts, frame);
        ts->playing = play;
    }

    // Interprets one block of action bytes on behalf of `self`; `steps` is the shared budget,
    // `call` is set inside functions, and `inherited` is the pool the function was defined with.
    void Run(TimelineState& self, const std::vector<uint8_t>& code, int& steps,
             CallFrame* call = nullptr, const std::vector<std::string>* inherited = nullptr) {
        std::vector<Value> stack;
        std::vector<std::string> pool;
        if (inherited)
            pool = *inherited;
        // Outside functions there are four registers.
        std::vector<Value> globalRegisters(4);
        std::vector<Value>& registers = call ? call->registers : globalRegisters;
        // Runs a function with `on` as its own `self`, depth up to 32, and returns undefined
        // unless its body reaches Return.
        auto callFunction = [&](const std::shared_ptr<const Function>& fn, std::vector<Value> args,
                                TimelineState* on) -> Value {
            const int depth = call ? call->depth + 1 : 1;
            if (depth > 32 || !on) {
                LogOnce("calls", "functions called too deep, the call is skipped");
                return Value();
            }
            CallFrame frame;
            frame.depth = depth;
            frame.registers.assign(size_t(std::clamp(fn->registers, 4, 256)), Value());
            // DefineFunction2 preloads, in register order from 1: this,
            // arguments, super, _root, _parent, _global.
            int r = 1;
            const int f = fn->flags;
            // Flag bits pick the preloads in register order; a set bit whose value is not filled
            // still takes a register. For example, flags 0x41 give register 1 "" and register 2
            // "_root".
            if (f & 0x01)
                frame.registers[size_t(r++)] = Value::Str("");
            if (f & 0x04)
                ++r;
            if (f & 0x10)
                ++r;
            if (f & 0x40 && size_t(r) < frame.registers.size())
                frame.registers[size_t(r++)] = Value::Str("_root");
            if (f & 0x80)
                ++r;
            // Missing arguments are undefined; extra arguments are ignored.
            for (size_t i = 0; i < fn->params.size(); ++i) {
                Value v = i < args.size() ? args[i] : Value();
                const int reg = fn->params[i].first;
                if (reg > 0 && size_t(reg) < frame.registers.size())
                    frame.registers[size_t(reg)] = std::move(v);
                else
                    frame.locals[NormaliseVariable(fn->params[i].second)] = std::move(v);
            }
            Run(*on, fn->body, steps, &frame, &fn->pool);
            return frame.result;
        };
        // A named function wins over a variable; otherwise a local, then a root variable, may hold
        // the "#fn N" name of an anonymous one.
        auto findFunction = [&](const std::string& name) -> std::shared_ptr<const Function> {
            std::string key = NormaliseVariable(name);
            auto it = functions.find(key);
            if (it != functions.end())
                return it->second;
            // A variable holding an anonymous function.
            Value held;
            if (call && call->locals.count(key))
                held = call->locals[key];
            else if (vars.count(key))
                held = vars[key];
            if (held.type == Value::String && held.str.compare(0, 4, "#fn ") == 0) {
                it = functions.find(held.str);
                if (it != functions.end())
                    return it->second;
            }
            return nullptr;
        };
        // The target, set by SetTarget, is where frame opcodes and paths act; `self` stays the
        // block's own timeline, and the serial tells whether the target still lives.
        TimelineState* target = &self;
        uint64_t targetSerial = self.serial;
        size_t pc = 0, n = code.size();
        auto pop = [&]() {
            if (stack.empty())
                return Value();
            Value v = std::move(stack.back());
            stack.pop_back();
            return v;
        };
        auto push = [&](Value v) {
            // For example, a 5000-byte string costs 4 extra steps each time it is pushed.
            steps += int(v.str.size() >> 10); // long strings cost their copying
            if (stack.size() < kMaxStack)
                stack.push_back(std::move(v));
        };
        // Little-endian 16-bit read; each caller checks that both bytes lie inside the record.
        auto u16 = [&](size_t at) { return uint16_t(code[at] | (code[at + 1] << 8)); };
        auto current = [&]() -> TimelineState* {
            // The target may have gone away through a jump.
            auto it = timelines.find(targetSerial);
            return it == timelines.end() ? nullptr : target;
        };
        // Captured once, so a jump that destroys this block's own timeline ends the run at the
        // next opcode.
        const uint64_t selfSerial = self.serial;
        while (pc < n) {
            // A jump of the root may have taken this sprite away.
            if (!timelines.count(selfSerial))
                return;
            if (++steps > kMaxActionSteps) {
                LogOnce("steps", "actions ran too long in one frame and were cut short");
                return;
            }
            // A zero byte ends the block. Codes from 0x80 carry a 16-bit length, and `pc` moves
            // past the whole record before it runs, so jumps count from the next record.
            uint8_t op = code[pc++];
            if (op == 0)
                return;
            size_t len = 0, at = pc;
            if (op >= 0x80) {
                if (pc + 2 > n)
                    return;
                len = u16(pc);
                at = pc + 2;
                // A record that runs past the end of the code ends the block instead of being
                // read.
                if (at + len > n)
                    return;
                pc = at + len;
            }
            switch (op) {
            case 0x04: // NextFrame
                if (TimelineState* t = current())
                    GotoFrom(t, t->frame + 1, false);
                break;
            case 0x05: // PreviousFrame
                if (TimelineState* t = current())
                    GotoFrom(t, t->frame - 1, false);
                break;
            // These two set the target's `playing` flag on and off.
            case 0x06:
                if (TimelineState* t = current())
                    t->playing = true;
                break;
            case 0x07:
                if (TimelineState* t = current())
                    t->playing = false;
                break;
            case 0x81: // GotoFrame
                if (len >= 2)
                    if (TimelineState* t = current())
                        GotoFrom(t, u16(at), false);
                break;
            case 0x8C: { // GotoLabel
                // The label ends at its zero byte or at the record's end, whichever comes first.
                std::string label(reinterpret_cast<const char*>(code.data() + at),
                                  strnlen(reinterpret_cast<const char*>(code.data() + at), len));
                TimelineState* t = current();
                if (t && t->tl) {
                    auto it = t->tl->labels.find(ToLower(label));
                    if (it != t->tl->labels.end())
                        GotoFrom(t, it->second, false);
                }
                break;
            }
            case 0x9F: { // GotoFrame2
                if (len < 1)
                    break;
                // Bit 0 chooses play, bit 1 says a 16-bit bias follows; the bias is added after
                // the one-based number becomes an index, so 3 with bias 10 gives index 12.
                bool play = code[at] & 1;
                int bias = (code[at] & 2) && len >= 3 ? u16(at + 1) : 0;
                Value f = pop();
                TimelineState* t = current();
                if (!t || !t->tl)
                    break;
                if (f.type == Value::String) {
                    std::string s = f.str;
                    // Only the part after the last colon is used, and the jump acts on the current
                    // target.
                    size_t colon = s.rfind(':');
                    if (colon != std::string::npos)
                        s.erase(0, colon + 1);
                    auto it = t->tl->labels.find(ToLower(s));
                    if (it != t->tl->labels.end()) {
                        GotoFrom(t, it->second, play);
                    } else {
                        char* end = nullptr;
                        long k = strtol(s.c_str(), &end, 10);
                        // A digit string that is no label is taken as a one-based frame number, so
                        // "4" goes to index 3.
                        if (end && *end == 0 && !s.empty())
                            GotoFrom(t, int(std::clamp(k, 1L, long(kMaxFrames))) - 1 + bias, play);
                    }
                } else {
                    double d = ToNum(f);
                    if (std::isfinite(d))
                        GotoFrom(t, int(std::clamp(d, 1.0, double(kMaxFrames))) - 1 + bias, play);
                }
                break;
            }
            case 0x8B: { // SetTarget
                // An empty name resolves to `self`; an unresolved one leaves no target, and frame
                // opcodes do nothing until the next SetTarget.
                std::string t(reinterpret_cast<const char*>(code.data() + at),
                              strnlen(reinterpret_cast<const char*>(code.data() + at), len));
                target = Resolve(self, t);
                targetSerial = target ? target->serial : 0;
                break;
            }
            case 0x20: { // SetTarget2
                Value t = pop();
                target = Resolve(self, ToStr(t));
                targetSerial = target ? target->serial : 0;
                break;
            }
            case 0x88: { // ConstantPool
                // Each pool replaces the last. Its strings end at zero bytes, and reading stops at
                // the count or at the record's end.
                pool.clear();
                if (len < 2)
                    break;
                size_t count = u16(at), p = at + 2, end = at + len;
                for (size_t i = 0; i < count && p < end; ++i) {
                    size_t l = strnlen(reinterpret_cast<const char*>(code.data() + p), end - p);
                    pool.emplace_back(reinterpret_cast<const char*>(code.data() + p), l);
                    p += l + 1;
                }
                break;
            }
            case 0x96: { // Push
                // A record may push several typed values; an entry that does not fit, or has an
                // unknown type, ends the record's values.
                size_t p = at, end = at + len;
                while (p < end) {
                    uint8_t type = code[p++];
                    if (type == 0) {
                        size_t l = strnlen(reinterpret_cast<const char*>(code.data() + p), end - p);
                        push(Value::Str(
                            std::string(reinterpret_cast<const char*>(code.data() + p), l)));
                        p += l + 1;
                    } else if (type == 1) {
                        if (p + 4 > end)
                            break;
                        float f;
                        uint32_t b = uint32_t(code[p]) | uint32_t(code[p + 1]) << 8 |
                                     uint32_t(code[p + 2]) << 16 | uint32_t(code[p + 3]) << 24;
                        memcpy(&f, &b, 4);
                        push(Value::Num(f));
                        p += 4;
                    } else if (type == 2) {
                        Value v;
                        v.type = Value::Null;
                        push(v);
                    } else if (type == 3) {
                        push(Value());
                    } else if (type == 4) {
                        if (p + 1 > end)
                            break;
                        // Registers past the current register count read as undefined.
                        const size_t reg = code[p++];
                        push(reg < registers.size() ? registers[reg] : Value());
                    } else if (type == 5) {
                        if (p + 1 > end)
                            break;
                        push(Value::Boolean(code[p++] != 0));
                    } else if (type == 6) {
                        if (p + 8 > end)
                            break;
                        // Stored as the high 32-bit word first, each little-endian.
                        uint64_t hi = uint32_t(code[p]) | uint32_t(code[p + 1]) << 8 |
                                      uint32_t(code[p + 2]) << 16 | uint32_t(code[p + 3]) << 24;
                        uint64_t lo = uint32_t(code[p + 4]) | uint32_t(code[p + 5]) << 8 |
                                      uint32_t(code[p + 6]) << 16 | uint32_t(code[p + 7]) << 24;
                        uint64_t bits = hi << 32 | lo;
                        double d;
                        memcpy(&d, &bits, 8);
                        push(Value::Num(d));
                        p += 8;
                    } else if (type == 7) {
                        if (p + 4 > end)
                            break;
                        int32_t v =
                            int32_t(uint32_t(code[p]) | uint32_t(code[p + 1]) << 8 |
                                    uint32_t(code[p + 2]) << 16 | uint32_t(code[p + 3]) << 24);
                        push(Value::Num(v));
                        p += 4;
                    } else if (type == 8 || type == 9) {
                        size_t idx;
                        if (type == 8) {
                            if (p + 1 > end)
                                break;
                            idx = code[p++];
                        } else {
                            if (p + 2 > end)
                                break;
                            idx = u16(p);
                            p += 2;
                        }
                        push(idx < pool.size() ? Value::Str(pool[idx]) : Value());
                    } else {
                        break;
                    }
                }
                break;
            }
            // Pops and discards the top value.
            case 0x17:
                pop();
                break;
            case 0x1C: { // GetVariable
                // Looks in call locals, then root variables, then for a clip by path; the name is
                // normalised for the lookups, but the path keeps the popped text.
                const std::string given = ToStr(pop());
                std::string name = NormaliseVariable(given);
                if (call && call->locals.count(name)) {
                    push(call->locals[name]);
                    break;
                }
                auto it = vars.find(name);
                if (it != vars.end()) {
                    push(it->second);
                } else if (TimelineState* t = current(); t && Resolve(*t, given)) {
                    // A clip by its name: its path stands for it.
                    push(Value::Str(given));
                } else {
                    push(Value());
                }
                break;
            }
            case 0x1D: { // SetVariable
                Value v = pop();
                // An existing local takes the value; otherwise it goes to the root variables, and
                // an empty name is dropped.
                std::string name = NormaliseVariable(ToStr(pop()));
                if (call && call->locals.count(name))
                    call->locals[name] = std::move(v);
                else if (!name.empty())
                    StoreVariable(name, std::move(v));
                break;
            }
            case 0x3C: { // DefineLocal
                Value v = pop();
                std::string name = NormaliseVariable(ToStr(pop()));
                // Inside a call up to 1000 locals may exist; outside a call it stores a root
                // variable like SetVariable.
                if (call && call->locals.size() < 1000)
                    call->locals[name] = std::move(v);
                else if (!call && !name.empty())
                    StoreVariable(name, std::move(v));
                break;
            }
            case 0x41: { // DefineLocal2
                // Declares an undefined local only if the name is not yet a local; outside a call
                // it only pops.
                std::string name = NormaliseVariable(ToStr(pop()));
                if (call && call->locals.size() < 1000 && !call->locals.count(name))
                    call->locals[name] = Value();
                break;
            }
            case 0x87: // StoreRegister: the top stays on the stack
                // The value stays on the stack; a register number past the current count is
                // ignored.
                if (len >= 1 && code[at] < registers.size())
                    registers[code[at]] = stack.empty() ? Value() : stack.back();
                break;
            case 0x3E: // Return
                // Outside a function the value stays on the stack, and the block ends.
                if (call)
                    call->result = pop();
                return;
            case 0x22: { // GetProperty
                // The index is popped first, then the path; with no live target the path is still
                // popped, so the stack stays balanced.
                const int index = int(ToNum(pop()));
                TimelineState* t = current();
                TimelineState* of = t ? Resolve(*t, ToStr(pop())) : (pop(), nullptr);
                push(GetProperty(of, index));
                break;
            }
            case 0x23: { // SetProperty
                Value v = pop();
                const int index = int(ToNum(pop()));
                TimelineState* t = current();
                TimelineState* of = t ? Resolve(*t, ToStr(pop())) : (pop(), nullptr);
                SetProperty(of, index, v);
                break;
            }
            // A property name gives its value; a child clip's name gives the joined path, so
            // "clip" with "inner" pushes "clip.inner" and a later GetMember can go deeper.
            case 0x4E: { // GetMember: a clip's property or child clip
                const std::string name = ToStr(pop());
                const std::string object = ToStr(pop());
                TimelineState* t = current();
                TimelineState* of = t ? Resolve(*t, object) : nullptr;
                const int index = PropertyIndex(name);
                if (of && index >= 0)
                    push(GetProperty(of, index));
                else if (of && Resolve(*of, name))
                    push(Value::Str(object.empty() ? name : object + "." + name));
                else
                    push(Value());
                break;
            }
            case 0x4F: { // SetMember
                Value v = pop();
                const std::string name = ToStr(pop());
                const std::string object = ToStr(pop());
                TimelineState* t = current();
                TimelineState* of = t ? Resolve(*t, object) : nullptr;
                const int index = PropertyIndex(name);
                // Only the listed clip properties can be set; other names and non-clip objects are
                // dropped with one log line.
                if (of && index >= 0)
                    SetProperty(of, index, v);
                else
                    LogOnce("members", "members of objects other than clips are not kept");
                break;
            }
            case 0x3D: { // CallFunction
                const std::string name = ToStr(pop());
                // The count is clamped to 0..64; the first value popped becomes argument 0.
                const int argc = int(std::clamp(ToNum(pop()), 0.0, 64.0));
                std::vector<Value> args;
                for (int i = 0; i < argc; ++i)
                    args.push_back(pop());
                TimelineState* t = current();
                if (auto fn = findFunction(name)) {
                    // The function runs on the current target, or on `self` when the target is
                    // gone.
                    push(callFunction(fn, std::move(args), t ? t : &self));
                } else {
                    // A name that is no function may be a clip method, which then acts on the
                    // current target.
                    if (!ClipMethod(t, name, args))
                        LogOnce("fn:" + ToLower(name), "the function " + name + " is not known");
                    push(Value());
                }
                break;
            }
            case 0x52: { // CallMethod
                const std::string method = ToStr(pop());
                const Value object = pop();
                const int argc = int(std::clamp(ToNum(pop()), 0.0, 64.0));
                std::vector<Value> args;
                for (int i = 0; i < argc; ++i)
                    args.push_back(pop());
                TimelineState* t = current();
                TimelineState* of = t ? Resolve(*t, ToStr(object)) : nullptr;
                // An empty method name on a string calls the anonymous function that the string
                // names; with no live target, callFunction logs and returns undefined.
                if (method.empty() && object.type == Value::String) {
                    auto it = functions.find(object.str);
                    push(it != functions.end() ? callFunction(it->second, std::move(args), t)
                                               : Value());
                } else if (of && ClipMethod(of, method, args)) {
                    push(Value());
                } else if (auto fn = of ? findFunction(method) : nullptr) {
                    push(callFunction(fn, std::move(args), of));
                } else {
                    LogOnce("method:" + ToLower(method),
                            "the method " + method + " is not known or its object is missing");
                    push(Value());
                }
                break;
            }
            case 0x0A:
            case 0x0B:
            case 0x0C:
            case 0x0D:
            case 0x3F: {
                // `b` is popped first, so `a` is the deeper value: pushing 7 then 2 and
                // subtracting gives 5. Division by zero gives an infinity or NaN.
                double b = ToNum(pop()), a = ToNum(pop());
                double r = op == 0x0A   ? a + b
                           : op == 0x0B ? a - b
                           : op == 0x0C ? a * b
                           : op == 0x0D ? a / b
                                        : std::fmod(a, b);
                push(Value::Num(r));
                break;
            }
            case 0x47: { // Add2: strings concatenate
                Value b = pop(), a = pop();
                // Either string makes the result a concatenation, so "a" with 1 gives "a1";
                // otherwise both are added as numbers.
                if (a.type == Value::String || b.type == Value::String)
                    push(Value::Str(ToStr(a) + ToStr(b)));
                else
                    push(Value::Num(ToNum(a) + ToNum(b)));
                break;
            }
            case 0x21: { // StringAdd
                Value b = pop(), a = pop();
                push(Value::Str(ToStr(a) + ToStr(b)));
                break;
            }
            case 0x0E:
            case 0x0F:
            case 0x48:
            case 0x67: {
                Value b = pop(), a = pop();
                bool r;
                // 0x0E compares numbers for equality. For 0x48 and 0x67, two strings compare byte
                // by byte; otherwise all three compare as numbers, 0x67 with greater-than and the
                // others with less-than.
                if (op == 0x0E) {
                    r = ToNum(a) == ToNum(b);
                } else if ((op == 0x48 || op == 0x67) && a.type == Value::String &&
                           b.type == Value::String) {
                    r = op == 0x48 ? a.str < b.str : a.str > b.str;
                } else {
                    r = op == 0x67 ? ToNum(a) > ToNum(b) : ToNum(a) < ToNum(b);
                }
                push(Value::Boolean(r));
                break;
            }
            case 0x49:
            case 0x66: { // Equals2, StrictEquals
                Value b = pop(), a = pop();
                bool r;
                // With 0x49, undefined equals null; with 0x66 the types must match too, so the
                // number 1 and the string "1" are equal under 0x49 and not under 0x66.
                if (a.type == Value::String && b.type == Value::String)
                    r = a.str == b.str;
                else if ((a.type == Value::Undefined || a.type == Value::Null) &&
                         (b.type == Value::Undefined || b.type == Value::Null))
                    r = op == 0x49 || a.type == b.type;
                else if (op == 0x66 && a.type != b.type)
                    r = false;
                else
                    r = ToNum(a) == ToNum(b);
                push(Value::Boolean(r));
                break;
            }
            case 0x13:
            case 0x29: {
                Value b = pop(), a = pop();
                // Both compare string forms, 0x13 for equality and 0x29 for byte order.
                push(Value::Boolean(op == 0x13 ? ToStr(a) == ToStr(b) : ToStr(a) < ToStr(b)));
                break;
            }
            case 0x10:
            case 0x11: {
                // Both operands are already evaluated and popped, so nothing short-circuits.
                bool b = ToBool(pop()), a = ToBool(pop());
                push(Value::Boolean(op == 0x10 ? (a && b) : (a || b)));
                break;
            }
            case 0x12:
                push(Value::Boolean(!ToBool(pop())));
                break;
            case 0x14:
                // The length counts bytes of the string form, so a character of two UTF-8 bytes
                // counts two.
                push(Value::Num(double(ToStr(pop()).size())));
                break;
            case 0x18: {
                double d = ToNum(pop());
                // Truncates toward zero: -2.7 gives -2; NaN and infinities give 0.
                push(Value::Num(std::isfinite(d) ? std::trunc(d) : 0));
                break;
            }
            case 0x4A:
                push(Value::Num(ToNum(pop())));
                break;
            case 0x4B:
                push(Value::Str(ToStr(pop())));
                break;
            case 0x50:
            case 0x51:
                // 0x50 adds one and 0x51 subtracts one, after ToNum.
                push(Value::Num(ToNum(pop()) + (op == 0x50 ? 1 : -1)));
                break;
            case 0x4C: {
                // Duplicates the top, or pushes undefined on an empty stack.
                Value v = stack.empty() ? Value() : stack.back();
                push(v);
                break;
            }
            case 0x4D: {
                // Swaps the top two values.
                Value b = pop(), a = pop();
                push(b);
                push(a);
                break;
            }
            case 0x26: // Trace
                pop();
                break;
            case 0x30: { // Random
                double m = ToNum(pop());
                // The seed steps modulo 2^32; the result is bits 8 and up modulo the limit, capped
                // at 1e9, so a limit of 6 gives 0..5 and a limit below 1 gives 0.
                random = random * 1103515245u + 12345u;
                push(Value::Num(m >= 1 && std::isfinite(m)
                                    ? double((random >> 8) % uint32_t(std::min(m, 1e9)))
                                    : 0));
                break;
            }
            case 0x34: // GetTime: the movie's own clock
                // For example, 30 ticks at 12 frames a second give 2500 milliseconds, so the time
                // repeats exactly from run to run.
                push(Value::Num(std::floor(ticks * 1000.0 / movie->frameRate)));
                break;
            case 0x99:   // Jump
            case 0x9D: { // If
                if (len < 2)
                    break;
                // The signed offset counts from the next record; a target outside the code ends
                // the block, and an offset of 0 changes nothing.
                int16_t off = int16_t(u16(at));
                bool jump = op == 0x99 || ToBool(pop());
                if (jump) {
                    long np = long(pc) + off;
                    if (np < 0 || np > long(n))
                        return;
                    pc = size_t(np);
                }
                break;
            }
            case 0x9B:   // DefineFunction
            case 0x8E: { // DefineFunction2
                if (len < 2)
                    break;
                // The last two bytes of the record give the body's size; the body follows the
                // record, is copied, and is stepped over, clamped to the code that is left.
                const size_t bodySize = std::min(n - pc, size_t(u16(at + len - 2)));
                auto fn = std::make_shared<Function>();
                size_t p = at;
                const size_t end = at + len - 2;
                // Reads a zero-terminated string that ends no later than the header's end and
                // moves `p` past its zero byte.
                auto str = [&]() {
                    const size_t l = strnlen(reinterpret_cast<const char*>(code.data() + p),
                                             end > p ? end - p : 0);
                    std::string v(reinterpret_cast<const char*>(code.data() + p), l);
                    p = std::min(end, p + l + 1);
                    return v;
                };
                std::string name = str();
                const size_t params = p + 2 <= end ? u16(p) : 0;
                p = std::min(end, p + 2);
                // The longer form adds the register byte, stored here plus one, and 16 bits of
                // preload flags, and gives each parameter a register number before its name.
                if (op == 0x8E && p + 3 <= end) {
                    fn->registers = code[p] + 1;
                    fn->flags = code[p + 1] | code[p + 2] << 8;
                    p += 3;
                }
                for (size_t i = 0; i < params && i < 256 && p < end; ++i) {
                    int reg = 0;
                    if (op == 0x8E)
                        reg = code[p++];
                    fn->params.emplace_back(reg, str());
                }
                fn->body.assign(code.begin() + long(pc), code.begin() + long(pc + bodySize));
                fn->pool = pool;
                pc += bodySize;
                // The body is skipped even when the function is dropped, so the code after it
                // still runs in order.
                if (functions.size() >= 1000) {
                    LogOnce("functions", "too many functions defined, further ones dropped");
                    break;
                }
                // An anonymous function is pushed as its "#fn N" name; a named one replaces any
                // earlier function under the same normalised name.
                if (name.empty()) {
                    name = "#fn " + std::to_string(++anonymous);
                    functions[name] = fn;
                    push(Value::Str(name));
                } else {
                    functions[NormaliseVariable(name)] = fn;
                }
                break;
            }
            case 0x94: // With: skip its block
                // The block's body is stepped over whole, so none of it runs.
                if (len >= 2)
                    pc = std::min(n, pc + u16(at));
                break;
            default:
                break; // unknown: skipped by its length
            }
        }
    }

    // ---- drawing ----

    cairo_surface_t* Surface(uint16_t id) {
        auto it = surfaces.find(id);
        if (it != surfaces.end())
            return it->second;
        const Character* c = movie->Get(id);
        cairo_surface_t* s = nullptr;
        if (c && c->kind == Character::BitmapK && c->bitmap->width > 0) {
            const Bitmap& b = *c->bitmap;
            // Read only: Cairo never writes to a source surface.
            s = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(b.pixels.data())),
                CAIRO_FORMAT_ARGB32, b.width, b.height, b.width * 4);
        }
        surfaces[id] = s;
        return s;
    }

    // Prints the eight fields with "%g", six significant digits, so transforms equal to that
    // precision share one cached copy.
    static std::string CxKey(const ColorTransform& c) {
        char b[128];
        snprintf(b, sizeof b, "%g %g %g %g %g %g %g %g", c.mr, c.mg, c.mb, c.ma, c.ar, c.ag, c.ab,
                 c.aa);
        return b;
    }

    // Undoes premultiplication, applies the transform, and premultiplies again. For example, a
    // pixel with alpha 128 and red 64 under alpha multiplier 0.5 becomes alpha 64 and red about
    // 32.
    cairo_surface_t* Tinted(uint16_t id, const ColorTransform& cx) {
        auto key = std::make_pair(id, CxKey(cx));
        auto it = tinted.find(key);
        if (it != tinted.end())
            return it->second;
        cairo_surface_t* base = Surface(id);
        if (!base)
            return nullptr;
        // At 16 copies every copy is freed, not only the oldest.
        if (tinted.size() >= 16) {
            for (auto& t : tinted)
                cairo_surface_destroy(t.second);
            tinted.clear();
        }
        // Surface gave a surface, so this id is a bitmap.
        const Bitmap& b = *movie->Get(id)->bitmap;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        // Flushed before the raw bytes are written and marked dirty after, as Cairo requires
        // around direct access to image data.
        cairo_surface_flush(s);
        unsigned char* d = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < b.height; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(d + size_t(y) * size_t(stride));
            const uint32_t* src = &b.pixels[size_t(y) * b.width];
            for (int x = 0; x < b.width; ++x) {
                uint32_t p = src[x];
                float a = float(p >> 24);
                float r = float((p >> 16) & 0xFF), g = float((p >> 8) & 0xFF), bl = float(p & 0xFF);
                if (a > 0) {
                    r = r * 255 / a;
                    g = g * 255 / a;
                    bl = bl * 255 / a;
                }
                a = std::clamp(a * cx.ma + cx.aa, 0.f, 255.f);
                r = std::clamp(r * cx.mr + cx.ar, 0.f, 255.f) * a / 255;
                g = std::clamp(g * cx.mg + cx.ag, 0.f, 255.f) * a / 255;
                bl = std::clamp(bl * cx.mb + cx.ab, 0.f, 255.f) * a / 255;
                row[x] = uint32_t(a + 0.5f) << 24 | uint32_t(r + 0.5f) << 16 |
                         uint32_t(g + 0.5f) << 8 | uint32_t(bl + 0.5f);
            }
        }
        cairo_surface_mark_dirty(s);
        tinted[key] = s;
        return s;
    }

    // Each channel is multiplied, offset, clamped to 0..255 and scaled to 0..1: red 200 with
    // multiplier 0.5 and offset 10 gives 110/255.
    static void Rgba(const RGBA& c, const ColorTransform& cx, double out[4]) {
        out[0] = std::clamp(c.r * cx.mr + cx.ar, 0.f, 255.f) / 255.0;
        out[1] = std::clamp(c.g * cx.mg + cx.ag, 0.f, 255.f) / 255.0;
        out[2] = std::clamp(c.b * cx.mb + cx.ab, 0.f, 255.f) / 255.0;
        out[3] = std::clamp(c.a * cx.ma + cx.aa, 0.f, 255.f) / 255.0;
    }

    // A near-zero determinant would make cairo_matrix_invert fail, so such fills and instances are
    // skipped before any inversion.
    static bool Invertible(const Matrix& m) {
        double det = m.a * m.d - m.b * m.c;
        return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(m.tx) &&
               std::isfinite(m.ty);
    }

    // Sets the source for a fill; false when nothing is to be drawn. `alpha`
    // comes back below 1 when the fill has to be painted with that alpha.
    bool SetSource(cairo_t* cr, const FillStyle& f, const ColorTransform& cx, double& alpha) {
        alpha = 1;
        double c[4];
        switch (f.kind) {
        case FillKind::Solid:
            Rgba(f.color, cx, c);
            // A fill that the transform makes fully transparent is skipped.
            if (c[3] <= 0)
                return false;
            cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
            return true;
        case FillKind::Linear:
        case FillKind::Radial:
        case FillKind::Focal: {
            if (f.stops.empty() || !Invertible(f.matrix))
                return false;
            // The gradient square (-16384..16384) shrunk 256 times: pixman's
            // fixed-point radial gradients lose a focal point at full size.
            const double r = 64;
            cairo_pattern_t* p =
                f.kind == FillKind::Linear
                    ? cairo_pattern_create_linear(-r, 0, r, 0)
                    : cairo_pattern_create_radial(f.kind == FillKind::Focal ? f.focal * r : 0, 0, 0,
                                                  0, 0, r);
            for (const GradientStop& s : f.stops) {
                Rgba(s.color, cx, c);
                cairo_pattern_add_color_stop_rgba(p, s.offset, c[0], c[1], c[2], c[3]);
            }
            cairo_matrix_t m = f.matrix.ToCairo();
            // The scale by 16384/64 = 256 maps the ±64 square to the ±16384 gradient square; the
            // inverse is then set, as pattern matrices map user space to pattern space.
            cairo_matrix_scale(&m, 16384 / r, 16384 / r);
            cairo_matrix_invert(&m);
            cairo_pattern_set_matrix(p, &m);
            // Spread 1 reflects, 2 repeats, and any other value pads with the end colours.
            cairo_pattern_set_extend(p, f.spread == 1   ? CAIRO_EXTEND_REFLECT
                                        : f.spread == 2 ? CAIRO_EXTEND_REPEAT
                                                        : CAIRO_EXTEND_PAD);
            cairo_set_source(cr, p);
            cairo_pattern_destroy(p);
            return true;
        }
        case FillKind::Bitmap: {
            if (!Invertible(f.matrix))
                return false;
            cairo_surface_t* s;
            // Only the alpha multiplier can be applied by painting with alpha; any other
            // non-identity field, alpha offset included, needs a tinted copy.
            bool alphaOnly = cx.mr == 1 && cx.mg == 1 && cx.mb == 1 && cx.ar == 0 && cx.ag == 0 &&
                             cx.ab == 0 && cx.aa == 0;
            if (alphaOnly) {
                s = Surface(f.bitmapId);
                alpha = std::clamp(double(cx.ma), 0.0, 1.0);
            } else {
                s = Tinted(f.bitmapId, cx);
            }
            if (!s) {
                LogOnce("nobitmap" + std::to_string(f.bitmapId),
                        "fill refers to missing bitmap " + std::to_string(f.bitmapId));
                return false;
            }
            // An alpha multiplier of zero or below draws nothing.
            if (alpha <= 0)
                return false;
            cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
            cairo_matrix_t m = f.matrix.ToCairo();
            cairo_matrix_invert(&m);
            cairo_pattern_set_matrix(p, &m);
            // Non-repeating bitmaps pad, so their edge pixels extend past the image inside the
            // filled path.
            cairo_pattern_set_extend(p, f.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(p, f.smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
            cairo_set_source(cr, p);
            cairo_pattern_destroy(p);
            return true;
        }
        }
        return false;
    }

    // cairo_fill takes no alpha, so a translucent fill clips to the path and paints the source at
    // that alpha.
    void FillCurrent(cairo_t* cr, double alpha) {
        if (alpha >= 1) {
            cairo_fill(cr);
        } else {
            cairo_save(cr);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, alpha);
            cairo_restore(cr);
        }
    }

    // Layers draw in order, each with all its fills then all its lines; the matrix is set before
    // every path, since paths are added in the current user space.
    void DrawShape(cairo_t* cr, const Shape& s, const cairo_matrix_t& m, const ColorTransform& cx) {
        double det = std::fabs(m.xx * m.yy - m.xy * m.yx);
        for (const ShapeLayer& l : s.layers) {
            for (size_t i = 0; i < l.fills.size() && i < l.fillPaths.size(); ++i) {
                if (l.fillPaths[i].Empty())
                    continue;
                cairo_set_matrix(cr, &m);
                double alpha;
                if (!SetSource(cr, l.fills[i], cx, alpha))
                    continue;
                cairo_set_fill_rule(cr,
                                    s.nonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
                cairo_new_path(cr);
                l.fillPaths[i].Append(cr);
                FillCurrent(cr, alpha);
            }
            for (size_t i = 0; i < l.lines.size() && i < l.linePaths.size(); ++i) {
                if (l.linePaths[i].Empty())
                    continue;
                const LineStyle& ls = l.lines[i];
                cairo_set_matrix(cr, &m);
                double alpha;
                if (!SetSource(cr, ls.fill, cx, alpha))
                    continue;
                // Never thinner than a device pixel.
                double scale = std::sqrt(det);
                double w = ls.width;
                if (w * scale < 1.0)
                    w = scale > 0 ? 1.0 / scale : 1.0;
                cairo_set_line_width(cr, w);
                // Cap 1 is butt and 2 square, join 1 bevel and 2 miter; other values are round.
                cairo_set_line_cap(cr, ls.cap == 1   ? CAIRO_LINE_CAP_BUTT
                                       : ls.cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(cr, ls.join == 1   ? CAIRO_LINE_JOIN_BEVEL
                                        : ls.join == 2 ? CAIRO_LINE_JOIN_MITER
                                                       : CAIRO_LINE_JOIN_ROUND);
                cairo_set_miter_limit(cr, ls.miter);
                cairo_new_path(cr);
                l.linePaths[i].Append(cr);
                cairo_stroke(cr);
            }
        }
    }

    // The fill matrix scales one bitmap pixel to 20 units, and the rectangle covers the whole
    // image in those units.
    void DrawBitmapChar(cairo_t* cr, uint16_t id, const cairo_matrix_t& m,
                        const ColorTransform& cx) {
        const Bitmap& b = *movie->Get(id)->bitmap;
        FillStyle f;
        f.kind = FillKind::Bitmap;
        f.bitmapId = id;
        f.matrix.a = f.matrix.d = 20;
        cairo_set_matrix(cr, &m);
        double alpha;
        if (!SetSource(cr, f, cx, alpha))
            return;
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, b.width * 20.0, b.height * 20.0);
        FillCurrent(cr, alpha);
    }

    // Logs once per text character id, so each text that misses a font is named once.
    const Font* FontOf(uint16_t id, uint16_t charId) {
        const Character* c = movie->Get(id);
        if (c && c->kind == Character::FontK)
            return c->font.get();
        LogOnce("nofont" + std::to_string(charId),
                "text " + std::to_string(charId) + " refers to missing font " + std::to_string(id));
        return nullptr;
    }

    // Glyphs use a 1024-unit square scaled by height/1024 (height 240 gives 0.234375); each run's
    // glyphs form one path, filled once in the run's colour.
    void DrawStaticText(cairo_t* cr, uint16_t id, const StaticText& t, const cairo_matrix_t& m,
                        const ColorTransform& cx) {
        if (!Invertible(t.matrix))
            return;
        // The text's matrix goes first, then the instance's, so glyph positions are in the text's
        // own space.
        cairo_matrix_t tm = t.matrix.ToCairo(), base;
        cairo_matrix_multiply(&base, &tm, &m);
        for (const GlyphRun& run : t.runs) {
            const Font* font = FontOf(run.fontId, id);
            if (!font)
                continue;
            double c[4];
            Rgba(run.color, cx, c);
            if (c[3] <= 0 || run.height <= 0)
                continue; // a glyph of no height would make the matrix singular
            cairo_new_path(cr);
            double s = run.height / 1024.0;
            for (const GlyphRun::Entry& g : run.glyphs) {
                // Glyph indices outside the font are skipped.
                if (g.index < 0 || size_t(g.index) >= font->glyphs.size())
                    continue;
                cairo_matrix_t gm, full;
                cairo_matrix_init(&gm, s, 0, 0, s, g.x, g.y);
                cairo_matrix_multiply(&full, &gm, &base);
                cairo_set_matrix(cr, &full);
                font->glyphs[size_t(g.index)].path.Append(cr);
            }
            cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
    }

    // Decodes UTF-8 when asked, else takes each byte as a code point; a broken sequence keeps its
    // lead byte as one character, and "é" as C3 A9 gives 0xE9.
    static std::vector<uint32_t> Decode(const std::string& s, bool utf8) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < s.size();) {
            uint8_t c = uint8_t(s[i]);
            if (!utf8 || c < 0x80) {
                out.push_back(c);
                ++i;
                continue;
            }
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
            uint32_t cp = extra == 3 ? c & 7 : extra == 2 ? c & 15 : c & 31;
            bool ok = extra > 0 && i + size_t(extra) < s.size() + 0;
            for (int k = 1; ok && k <= extra; ++k) {
                if (i + size_t(k) >= s.size() || (uint8_t(s[i + size_t(k)]) & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = cp << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
            }
            if (ok) {
                out.push_back(cp);
                i += size_t(extra) + 1;
            } else {
                out.push_back(c); // not UTF-8: taken as Latin-1
                ++i;
            }
        }
        return out;
    }

    // Drops tags, turns "<br" and "</p" into line breaks, decodes five entities and trims trailing
    // breaks: "<p>a</p><p>b</p>" gives "a\nb". An unclosed tag drops the rest of the text.
    static std::string StripHtml(const std::string& s) {
        std::string out;
        bool tag = false;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (tag) {
                tag = c != '>';
                continue;
            }
            if (c == '<') {
                // Paragraph and line breaks keep their break.
                if (s.compare(i, 3, "<br") == 0 || s.compare(i, 4, "</p") == 0)
                    out += '\n';
                tag = true;
                continue;
            }
            if (c == '&') {
                static const char* ents[][2] = {{"&amp;", "&"},
                                                {"&lt;", "<"},
                                                {"&gt;", ">"},
                                                {"&quot;", "\""},
                                                {"&apos;", "'"}};
                bool done = false;
                for (auto& e : ents)
                    if (s.compare(i, strlen(e[0]), e[0]) == 0) {
                        out += e[1];
                        i += strlen(e[0]) - 1;
                        done = true;
                        break;
                    }
                if (done)
                    continue;
            }
            out += c;
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // A bound variable that exists overrides the initial text, through ToStr, and HTML fields lose
    // their markup before layout.
    std::string FieldText(const EditText& e) {
        std::string text = e.initialText;
        if (!e.variable.empty()) {
            auto it = vars.find(e.variable);
            if (it != vars.end())
                text = ToStr(it->second);
        }
        if (e.html)
            text = StripHtml(text);
        return text;
    }

    // Lines of code points, broken at new lines and, for word-wrapped
    // fields, at spaces where a line grows wider than the field.
    // Lines of code points, broken at new lines and, for word-wrapped
    // fields, at spaces where a line grows wider than the field. `adv` is
    // the advance of one character.
    template <class Advance>
    std::vector<std::vector<uint32_t>> Lines(const EditText& e, const std::vector<uint32_t>& cps,
                                             double maxWidth, Advance adv) {
        const size_t kMaxLines = 2000; // far more than any field shows
        std::vector<std::vector<uint32_t>> lines(1);
        for (uint32_t c : cps) {
            // In a multi-line field CR and LF each start a line, so CR LF leaves an empty line
            // between; a single-line field turns them into spaces.
            if (c == '\r' || c == '\n') {
                if (e.multiline) {
                    if (lines.size() >= kMaxLines)
                        break;
                    lines.emplace_back();
                } else {
                    lines.back().push_back(' ');
                }
                continue;
            }
            // Password fields lay out stars, so widths are those of '*'.
            lines.back().push_back(e.password ? '*' : c);
        }
        if (!e.wordWrap || maxWidth <= 0)
            return lines;
        std::vector<std::vector<uint32_t>> wrapped;
        for (auto& line : lines) {
            std::vector<uint32_t> cur;
            double w = 0;
            size_t lastSpace = SIZE_MAX;
            // Greedy wrap: with width 100 and 30 per character, "ab cd" breaks at the space after
            // "b", giving "ab" and "cd".
            for (uint32_t c : line) {
                cur.push_back(c);
                w += adv(c);
                if (c == ' ')
                    lastSpace = cur.size() - 1;
                if (w > maxWidth && cur.size() > 1) {
                    // Only a space after the line's first character is a break point; without one
                    // the line breaks before its last character, so one character always fits.
                    if (lastSpace != SIZE_MAX && lastSpace > 0) {
                        wrapped.emplace_back(cur.begin(), cur.begin() + long(lastSpace));
                        cur.erase(cur.begin(), cur.begin() + long(lastSpace) + 1);
                    } else {
                        uint32_t last = cur.back();
                        cur.pop_back();
                        wrapped.push_back(cur);
                        cur.assign(1, last);
                    }
                    w = 0;
                    lastSpace = SIZE_MAX;
                    // The width and last space are measured again for what was carried to the next
                    // line.
                    for (size_t k = 0; k < cur.size(); ++k) {
                        w += adv(cur[k]);
                        if (cur[k] == ' ')
                            lastSpace = k;
                    }
                    if (wrapped.size() >= kMaxLines)
                        break;
                }
            }
            wrapped.push_back(cur);
            if (wrapped.size() >= kMaxLines)
                break;
        }
        return wrapped;
    }

    // Cached by character id and exact text; the returned reference stays valid until a later call
    // empties the cache past 64 entries.
    const std::vector<LaidGlyph>& Layout(uint16_t id, const EditText& e, const Font& f,
                                         const std::string& text) {
        auto key = std::make_pair(id, text);
        auto it = layouts.find(key);
        if (it != layouts.end())
            return it->second;
        if (layouts.size() > 64)
            layouts.clear();
        std::vector<LaidGlyph>& out = layouts[key];
        double s = e.height / 1024.0;
        // A character with no glyph takes no room, except a space, which takes 0.3 × height; fonts
        // without layout give every glyph 0.6 × height.
        auto advance = [&](uint32_t c) {
            auto g = f.codeToGlyph.find(c);
            if (g == f.codeToGlyph.end())
                return c == ' ' ? e.height * 0.3 : 0.0;
            return f.hasLayout ? f.glyphs[size_t(g->second)].advance * s : e.height * 0.6;
        };
        auto width = [&](const std::vector<uint32_t>& line) {
            double w = 0;
            for (uint32_t c : line)
                w += advance(c);
            return w;
        };
        const double gutter = 40; // two pixels, as the player of old
        // The text box is the field's bounds less the gutter and margins on each side.
        double left = e.xmin + gutter + e.leftMargin, right = e.xmax - gutter - e.rightMargin;
        auto lines = Lines(e, Decode(text, movie->version >= 6), right - left - e.indent, advance);
        double ascent = f.hasLayout ? f.ascent * s : e.height * 0.8;
        double descent = f.hasLayout ? f.descent * s : e.height * 0.2;
        // The first baseline sits one ascent below the top gutter.
        double y = e.ymin + gutter + ascent;
        for (size_t li = 0; li < lines.size(); ++li) {
            const auto& line = lines[li];
            double w = width(line);
            double x = left + (li == 0 ? e.indent : 0);
            // Align 1 puts the line at the right edge and 2 centres it; both ignore the indent,
            // which only the first left-aligned line gets.
            if (e.align == 1)
                x = right - w;
            else if (e.align == 2)
                x = (left + right - w) / 2;
            for (uint32_t c : line) {
                auto g = f.codeToGlyph.find(c);
                if (g == f.codeToGlyph.end()) {
                    if (c != ' ') {
                        char code[16];
                        snprintf(code, sizeof code, "U+%04X", c);
                        LogOnce("glyph" + std::to_string(id), "edit text " + std::to_string(id) +
                                                                  ": the font has no glyph for " +
                                                                  code + ", left out");
                    }
                } else {
                    // Missing glyphs are logged once per field and left out, but their advance is
                    // still added.
                    out.push_back({g->second, x, y});
                }
                x += advance(c);
            }
            y += ascent + descent + e.leading;
        }
        return out;
    }

    // A bordered field is filled white and outlined black, both through the colour transform, then
    // all text is clipped to the field's bounds.
    void DrawEditText(cairo_t* cr, uint16_t id, const EditText& e, const cairo_matrix_t& m,
                      const ColorTransform& cx) {
        cairo_save(cr);
        cairo_set_matrix(cr, &m);
        if (e.border) {
            cairo_rectangle(cr, e.xmin, e.ymin, e.xmax - e.xmin, e.ymax - e.ymin);
            double c[4];
            Rgba(RGBA{255, 255, 255, 255}, cx, c);
            cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
            cairo_fill_preserve(cr);
            Rgba(RGBA{0, 0, 0, 255}, cx, c);
            cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
            // 20 units, one stage pixel.
            cairo_set_line_width(cr, 20);
            cairo_stroke(cr);
        }
        cairo_rectangle(cr, e.xmin, e.ymin, e.xmax - e.xmin, e.ymax - e.ymin);
        cairo_clip(cr);
        double c[4];
        Rgba(e.color, cx, c);
        std::string text = FieldText(e);
        const Font* font = nullptr;
        if (e.hasFont) {
            const Character* fc = movie->Get(e.fontId);
            if (fc && fc->kind == Character::FontK)
                font = fc->font.get();
            else
                LogOnce("nofont" + std::to_string(id), "edit text " + std::to_string(id) +
                                                           " refers to missing font " +
                                                           std::to_string(e.fontId));
        }
        if (c[3] > 0 && !text.empty() && e.height > 0) {
            // Embedded outlines are used only when the field asks for them and the font has
            // glyphs; otherwise text goes through Cairo's own fonts.
            if (font && e.useOutlines && !font->glyphs.empty()) {
                double s = e.height / 1024.0;
                cairo_new_path(cr);
                for (const LaidGlyph& g : Layout(id, e, *font, text)) {
                    cairo_matrix_t gm, full;
                    cairo_matrix_init(&gm, s, 0, 0, s, g.x, g.y);
                    cairo_matrix_multiply(&full, &gm, &m);
                    cairo_set_matrix(cr, &full);
                    font->glyphs[size_t(g.index)].path.Append(cr);
                }
                cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr);
            } else {
                DrawDeviceText(cr, e, font, text, c);
            }
        }
        cairo_restore(cr);
    }

    // Fields with a device font, or a font without outlines: Cairo's sans.
    void DrawDeviceText(cairo_t* cr, const EditText& e, const Font* font, const std::string& text,
                        const double c[4]) {
        cairo_select_font_face(
            cr, "Sans", font && font->italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
            font && font->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, e.height);
        // Surrogate code points become U+FFFD, and values from 0x110000 up are left out.
        auto toUtf8 = [](const std::vector<uint32_t>& cps) {
            std::string s;
            for (uint32_t cp : cps) {
                if (cp < 0x80) {
                    s += char(cp);
                } else if (cp < 0x800) {
                    s += char(0xC0 | (cp >> 6));
                    s += char(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    if (cp >= 0xD800 && cp < 0xE000)
                        cp = 0xFFFD;
                    s += char(0xE0 | (cp >> 12));
                    s += char(0x80 | ((cp >> 6) & 0x3F));
                    s += char(0x80 | (cp & 0x3F));
                } else if (cp < 0x110000) {
                    s += char(0xF0 | (cp >> 18));
                    s += char(0x80 | ((cp >> 12) & 0x3F));
                    s += char(0x80 | ((cp >> 6) & 0x3F));
                    s += char(0x80 | (cp & 0x3F));
                }
            }
            return s;
        };
        // Advances by character, measured once each.
        std::map<uint32_t, double> advances;
        auto advance = [&](uint32_t c) {
            auto it = advances.find(c);
            if (it != advances.end())
                return it->second;
            cairo_text_extents_t ex;
            cairo_text_extents(cr, toUtf8({c}).c_str(), &ex);
            return advances[c] = ex.x_advance;
        };
        auto width = [&](const std::vector<uint32_t>& line) {
            double w = 0;
            for (uint32_t c : line)
                w += advance(c);
            return w;
        };
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        const double gutter = 40;
        double left = e.xmin + gutter + e.leftMargin, right = e.xmax - gutter - e.rightMargin;
        auto lines = Lines(e, Decode(text, movie->version >= 6), right - left - e.indent, advance);
        // The first baseline comes from the face's ascent, not the movie font's.
        double y = e.ymin + gutter + fe.ascent;
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
        for (size_t li = 0; li < lines.size(); ++li) {
            std::string s = toUtf8(lines[li]);
            double w = width(lines[li]);
            double x = left + (li == 0 ? e.indent : 0);
            if (e.align == 1)
                x = right - w;
            else if (e.align == 2)
                x = (left + right - w) / 2;
            cairo_move_to(cr, x, y);
            cairo_show_text(cr, s.c_str());
            y += fe.ascent + fe.descent + e.leading;
        }
    }

    // A shape tween at the instance's ratio, made once and kept while the
    // tween is on show (a few ratios at a time).
    const Shape& MorphShapeAt(const Instance& in) {
        const auto key = std::make_pair(in.charId, in.ratio);
        auto it = morphs.find(key);
        if (it == morphs.end()) {
            if (morphs.size() >= 64)
                morphs.clear();
            it = morphs.emplace(key, MorphAt(*in.ch->morph, in.ratio / 65535.0)).first;
        }
        return *it->second;
    }

    // Mask layers: the fill outlines of the mask's shapes, texts as boxes.
    void AppendClip(cairo_t* cr, const Instance& in, const cairo_matrix_t& parent, int level) {
        if (!in.ch || level > kMaxNesting)
            return;
        if (!Invertible(in.matrix))
            return;
        // The instance's matrix goes first, then the parent's.
        cairo_matrix_t im = in.matrix.ToCairo(), m;
        cairo_matrix_multiply(&m, &im, &parent);
        switch (in.ch->kind) {
        case Character::ShapeK:
        case Character::MorphK:
            cairo_set_matrix(cr, &m);
            for (const ShapeLayer& l :
                 (in.ch->kind == Character::ShapeK ? *in.ch->shape : MorphShapeAt(in)).layers)
                for (const PathData& p : l.fillPaths)
                    p.Append(cr);
            break;
        case Character::BitmapK:
            cairo_set_matrix(cr, &m);
            cairo_rectangle(cr, 0, 0, in.ch->bitmap->width * 20.0, in.ch->bitmap->height * 20.0);
            break;
        case Character::TextK: {
            const StaticText& t = *in.ch->text;
            cairo_set_matrix(cr, &m);
            cairo_rectangle(cr, t.xmin, t.ymin, t.xmax - t.xmin, t.ymax - t.ymin);
            break;
        }
        case Character::EditTextK: {
            const EditText& t = *in.ch->edit;
            cairo_set_matrix(cr, &m);
            cairo_rectangle(cr, t.xmin, t.ymin, t.xmax - t.xmin, t.ymax - t.ymin);
            break;
        }
        case Character::SpriteK:
            if (in.sprite)
                for (auto& e : in.sprite->list)
                    if (e.second->clipDepth == 0)
                        AppendClip(cr, *e.second, m, level + 1);
            break;
        default:
            break;
        }
    }

    // Draws the root, reusing the still back when it has not changed.
    void DrawRoot(cairo_t* cr, cairo_surface_t* target, int width, int height,
                  const cairo_matrix_t& m) {
        std::vector<Still> key;
        for (auto& e : root.list) {
            const Instance& in = *e.second;
            if (!in.ch || in.clipDepth > 0 || in.blend > kBlendLayer || !in.filters.empty() ||
                (in.ch->kind != Character::ShapeK && in.ch->kind != Character::BitmapK &&
                 in.ch->kind != Character::TextK))
                break;
            key.push_back({in.depth, in.charId, in.matrix, in.cx});
        }
        size_t skip = 0;
        // The objects that stayed as they were since the back was drawn; when
        // none did, all are tried again.
        size_t same = 0;
        // `same` counts the leading objects that still match the back. For example, with a back of
        // 3 objects of which object 2 changed, same is 1: the back is drawn again with 1 object,
        // and is reused from the next frame on.
        while (same < key.size() && same < stillKey.size() && key[same] == stillKey[same])
            ++same;
        bool sized = still && cairo_image_surface_get_width(still) == width &&
                     cairo_image_surface_get_height(still) == height;
        // When the first object differs, same is 0 and the back is drawn again with every object
        // in the key.
        bool valid = sized && same > 0 && same == stillKey.size();
        // The back holds the objects both lists share; objects added after
        // them are drawn over it.
        if (same > 0)
            key.resize(same);
        if (!key.empty()) {
            if (!valid) {
                if (still && (cairo_image_surface_get_width(still) != width ||
                              cairo_image_surface_get_height(still) != height)) {
                    cairo_surface_destroy(still);
                    still = nullptr;
                }
                if (!still)
                    still = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
                cairo_t* sc = cairo_create(still);
                // The caller has painted the background colour, so copying the target gives the
                // back its background.
                cairo_set_source_surface(sc, target, 0, 0);
                cairo_set_operator(sc, CAIRO_OPERATOR_SOURCE);
                cairo_paint(sc); // the background colour
                cairo_set_operator(sc, CAIRO_OPERATOR_OVER);
                cairo_set_tolerance(sc, 0.2);
                // The first key.size() list entries go into the back; the back's context keeps
                // Cairo's default anti-aliasing.
                for (auto& e : root.list) {
                    if (skip == key.size())
                        break;
                    DrawInstance(sc, *e.second, m, ColorTransform(), 0);
                    ++skip;
                }
                cairo_destroy(sc);
                cairo_surface_flush(still);
                stillKey = key;
            }
            // Entries drawn in the back are counted off and skipped when the list is drawn below.
            skip = key.size();
            cairo_save(cr);
            cairo_set_source_surface(cr, still, 0, 0);
            // The source operator copies the back, background included, over the whole picture.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        DrawList(cr, root, m, ColorTransform(), 0, skip);
    }

    // A mask clips the entries above it up to its clip depth: a mask at depth 1 with clip depth 5
    // clips depths 2 to 5, and depth 6 restores.
    void DrawList(cairo_t* cr, const TimelineState& ts, const cairo_matrix_t& m,
                  const ColorTransform& cx, int level, size_t skip = 0) {
        std::vector<int> clipEnds; // open masks, innermost last
        for (auto& e : ts.list) {
            if (skip > 0) {
                --skip;
                continue;
            }
            const Instance& in = *e.second;
            // Only the innermost mask's end is tested, so nested masks close in order as depths
            // pass their ends.
            while (!clipEnds.empty() && in.depth > clipEnds.back()) {
                cairo_restore(cr);
                clipEnds.pop_back();
            }
            if (in.clipDepth > 0) {
                // Beyond 16 open masks, a further mask is neither drawn nor applied.
                if (clipEnds.size() >= 16)
                    continue;
                cairo_save(cr);
                cairo_new_path(cr);
                AppendClip(cr, in, m, level);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr);
                clipEnds.push_back(in.clipDepth);
                continue;
            }
            DrawInstance(cr, in, m, cx, level);
        }
        while (!clipEnds.empty()) {
            cairo_restore(cr);
            clipEnds.pop_back();
        }
    }

    // The instance's matrix goes first, then the parent's, and a singular result is skipped.
    void DrawInstance(cairo_t* cr, const Instance& in, const cairo_matrix_t& parent,
                      const ColorTransform& pcx, int level) {
        if (!in.ch || !in.visible || !Invertible(in.matrix))
            return;
        cairo_matrix_t im = in.matrix.ToCairo(), m;
        cairo_matrix_multiply(&m, &im, &parent);
        double det = m.xx * m.yy - m.xy * m.yx;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12)
            return;
        ColorTransform cx = pcx * in.cx;
        // The larger of the alpha offset and 255 × multiplier + offset is the most any pixel can
        // get; at or below zero nothing can show.
        if (std::max(cx.aa, 255 * cx.ma + cx.aa) <= 0)
            return; // fully transparent whatever the alpha drawn
        // Blend modes beyond kBlendLayer and any filters need an offscreen layer; other modes draw
        // straight onto the picture.
        if (in.blend > kBlendLayer || !in.filters.empty()) {
            DrawEffected(cr, in, m, cx, level);
            return;
        }
        DrawCharacter(cr, in, m, cx, level);
    }

    // Draws one character with a ready matrix and colour transform and no blend or filters.
    void DrawCharacter(cairo_t* cr, const Instance& in, const cairo_matrix_t& m,
                       const ColorTransform& cx, int level) {
        switch (in.ch->kind) {
        case Character::ShapeK:
            DrawShape(cr, *in.ch->shape, m, cx);
            break;
        case Character::MorphK:
            DrawShape(cr, MorphShapeAt(in), m, cx);
            break;
        case Character::BitmapK:
            DrawBitmapChar(cr, in.charId, m, cx);
            break;
        case Character::TextK:
            DrawStaticText(cr, in.charId, *in.ch->text, m, cx);
            break;
        case Character::EditTextK:
            DrawEditText(cr, in.charId, *in.ch->edit, m, cx);
            break;
        case Character::SpriteK:
            // A sprite's children inherit this matrix and transform, and nesting past kMaxNesting
            // draws nothing.
            if (in.sprite && level < kMaxNesting)
                DrawList(cr, *in.sprite, m, cx, level + 1);
            break;
        default:
            break;
        }
    }

    // Box blur of premultiplied pixels, radius in pixels each way, `passes`
    // times (three come near a Gaussian).
    static void BoxBlur(std::vector<uint32_t>& px, int w, int h, int rx, int ry, int passes) {
        std::vector<uint32_t> line(size_t(std::max(w, h)));
        auto run = [&](uint32_t* base, int n, int step, int r) {
            if (r <= 0 || n <= 1)
                return;
            for (int i = 0; i < n; ++i)
                line[size_t(i)] = base[size_t(i) * size_t(step)];
            uint32_t sum[4] = {0, 0, 0, 0};
            const int span = 2 * r + 1;
            auto add = [&](int i, int sign) {
                if (i < 0 || i >= n)
                    return;
                const uint32_t p = line[size_t(i)];
                for (int c = 0; c < 4; ++c)
                    sum[c] += sign * ((p >> (8 * c)) & 0xFF);
            };
            for (int i = -r; i <= r; ++i)
                add(i, 1);
            for (int i = 0; i < n; ++i) {
                uint32_t out = 0;
                for (int c = 0; c < 4; ++c)
                    out |= (sum[c] / span) << (8 * c);
                base[size_t(i) * size_t(step)] = out;
                add(i - r, -1);
                add(i + r + 1, 1);
            }
        };
        for (int p = 0; p < passes; ++p) {
            for (int y = 0; y < h; ++y)
                run(px.data() + size_t(y) * size_t(w), w, 1, rx);
            for (int x = 0; x < w; ++x)
                run(px.data() + x, h, w, ry);
        }
    }

    // The instance drawn alone, its filters applied, then put on the
    // picture by its blend mode.
    void DrawEffected(cairo_t* cr, const Instance& in, const cairo_matrix_t& m,
                      const ColorTransform& cx, int level) {
        cairo_surface_t* target = cairo_get_target(cr);
        if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) {
            DrawCharacter(cr, in, m, cx, level);
            return;
        }
        const int w = cairo_image_surface_get_width(target);
        const int h = cairo_image_surface_get_height(target);
        std::vector<uint32_t> layer(size_t(w) * size_t(h), 0);
        cairo_surface_t* ls = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(layer.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4);
        cairo_t* lc = cairo_create(ls);
        cairo_set_tolerance(lc, 0.2);
        DrawCharacter(lc, in, m, cx, level);
        cairo_destroy(lc);
        cairo_surface_flush(ls);
        for (const Filter& f : in.filters) {
            // Blur sizes are in stage pixels; at 2 device pixels per stage pixel, blurX 8 gives
            // radius 8 each way.
            const int rx = int(std::lround(f.blurX * pixelScaleX / 2));
            const int ry = int(std::lround(f.blurY * pixelScaleY / 2));
            if (f.kind == Filter::Blur) {
                BoxBlur(layer, w, h, rx, ry, f.passes);
                continue;
            }
            // Shadow and glow: the layer's coverage, blurred, in the filter's
            // colour, moved by the shadow's distance, under the layer.
            std::vector<uint32_t> shade(layer.size(), 0);
            const int dx = int(std::lround(std::cos(f.angle) * f.distance * pixelScaleX));
            const int dy = int(std::lround(std::sin(f.angle) * f.distance * pixelScaleY));
            for (int y = 0; y < h; ++y) {
                const int sy = y - dy;
                if (sy < 0 || sy >= h)
                    continue;
                for (int x = 0; x < w; ++x) {
                    const int sx = x - dx;
                    if (sx >= 0 && sx < w)
                        shade[size_t(y) * w + x] = layer[size_t(sy) * w + sx] >> 24;
                }
            }
            BoxBlur(shade, w, h, rx, ry, f.passes);
            for (size_t i = 0; i < shade.size(); ++i) {
                // Blurred coverage times strength, capped at 1: coverage 128 with strength 2 gives
                // 1.0.
                const double cover = std::min(1.0, (shade[i] & 0xFF) / 255.0 * f.strength);
                const double a = cover * f.color.a / 255.0;
                const uint32_t s = uint32_t(std::lround(a * 255)) << 24 |
                                   uint32_t(std::lround(f.color.r * a)) << 16 |
                                   uint32_t(std::lround(f.color.g * a)) << 8 |
                                   uint32_t(std::lround(f.color.b * a));
                const uint32_t p = layer[i];
                const uint32_t pa = p >> 24;
                // Knockout keeps only the shade where the layer is transparent, removing the
                // object itself.
                if (f.knockout) {
                    // Only the shade, where the layer is not.
                    uint32_t out = 0;
                    for (int c = 0; c < 4; ++c)
                        out |= (((s >> (8 * c)) & 0xFF) * (255 - pa) / 255) << (8 * c);
                    layer[i] = out;
                } else {
                    // Premultiplied compositing puts the shade under the layer: each channel adds
                    // the shade times the layer's transparency, capped at 255.
                    uint32_t out = 0;
                    for (int c = 0; c < 4; ++c)
                        out |=
                            std::min<uint32_t>(255, ((p >> (8 * c)) & 0xFF) +
                                                        ((s >> (8 * c)) & 0xFF) * (255 - pa) / 255)
                            << (8 * c);
                    layer[i] = out;
                }
            }
        }
        cairo_surface_mark_dirty(ls);
        // Indexed by blend mode; indices 0 to 2 and 9 composite normally, and index 10 takes the
        // masked path below.
        static const cairo_operator_t kOps[] = {
            CAIRO_OPERATOR_OVER,     CAIRO_OPERATOR_OVER,       CAIRO_OPERATOR_OVER,
            CAIRO_OPERATOR_MULTIPLY, CAIRO_OPERATOR_SCREEN,     CAIRO_OPERATOR_LIGHTEN,
            CAIRO_OPERATOR_DARKEN,   CAIRO_OPERATOR_DIFFERENCE, CAIRO_OPERATOR_ADD,
            CAIRO_OPERATOR_OVER,     CAIRO_OPERATOR_DIFFERENCE, CAIRO_OPERATOR_DEST_IN,
            CAIRO_OPERATOR_DEST_OUT, CAIRO_OPERATOR_OVERLAY,    CAIRO_OPERATOR_HARD_LIGHT};
        const int blend = std::clamp(in.blend, 0, int(kBlendLast));
        cairo_save(cr);
        // The layer is in device pixels, so it is painted with no transform.
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, kOps[blend]);
        // White painted with the difference operator through the layer's alpha inverts the picture
        // where the layer covers it.
        if (blend == 10) {
            // Invert: white differenced through the layer's coverage.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_mask_surface(cr, ls, 0, 0);
        } else {
            cairo_set_source_surface(cr, ls, 0, 0);
            cairo_paint(cr);
        }
        cairo_restore(cr);
        cairo_surface_destroy(ls);
    }
};

// ---- the public face ----

Player::Player(std::shared_ptr<const Movie> movie)
    : movie_(std::move(movie)), state_(std::make_unique<PlayerState>()) {
    // Set even with no movie; every public call then returns early, so the null pointer is never
    // used.
    state_->movie = movie_.get();
    if (movie_) {
        state_->root.tl = &movie_->root;
        // The root is registered once, so its serial stays the same across Rewind.
        state_->Register(state_->root);
        Rewind();
    }
}

Player::~Player() {
    // Clears and unregisters the whole tree while the state still exists, before its caches are
    // freed.
    if (state_)
        state_->ClearList(state_->root, true);
}

// Clears the list, variables, layouts, queue, clock and seed, then applies frame 0 and runs its
// actions; defined functions and drawing caches are kept.
void Player::Rewind() {
    if (!movie_)
        return;
    PlayerState& s = *state_;
    // Unregister is false, so the root keeps its serial and queued entries for it stay valid.
    s.ClearList(s.root, false);
    s.vars.clear();
    s.varBytes = 0;
    s.layouts.clear();
    s.queue.clear();
    s.ticks = 0;
    s.random = 12345;
    s.root.frame = 0;
    s.root.playing = true;
    s.ApplyFrame(s.root, 0);
    s.RunQueue();
}

// Takes a zero-based frame, clamped to the movie's frame count, and plays from there after running
// the frame's actions.
void Player::GotoFrame(int frame) {
    if (!movie_)
        return;
    PlayerState& s = *state_;
    s.Goto(s.root, std::clamp(frame, 0, FrameCount(*movie_) - 1));
    s.root.playing = true;
    s.RunQueue();
}

// One tick: the clock moves, every timeline steps, then queued actions run and the per-step
// budgets reset.
void Player::Advance() {
    if (!movie_)
        return;
    PlayerState& s = *state_;
    ++s.ticks;
    s.Step(s.root);
    s.RunQueue();
}

int Player::CurrentFrame() const {
    return movie_ ? state_->root.frame : 0;
}

// Reports the root's play state only; sprites may be stopped or playing apart from it.
bool Player::IsStopped() const {
    return movie_ && !state_->root.playing;
}

// Stores the value as a string under the normalised name; false for an empty name or when a limit
// refuses it.
bool Player::SetVariable(const std::string& name, const std::string& value) {
    if (!movie_)
        return false;
    std::string key = NormaliseVariable(name);
    return !key.empty() && state_->StoreVariable(key, Value::Str(value));
}

// Missing names give "", and other values are converted by ToStr's version rules.
std::string Player::GetVariable(const std::string& name) const {
    if (!movie_)
        return "";
    auto it = state_->vars.find(NormaliseVariable(name));
    if (it == state_->vars.end())
        return "";
    return state_->ToStr(it->second);
}

// Rejects a null buffer, an empty size and a stride narrower than the width.
void Player::Render(uint8_t* pixels, int width, int height, int strideBytes) {
    if (!pixels || width < 1 || height < 1 || strideBytes < width * 4)
        return;
    // Cairo's ARGB32 is a premultiplied 0xAARRGGBB word in host order: with
    // an opaque background it is exactly a type-4 bitmap's pixel, so Cairo
    // draws straight into the caller's buffer when the layout allows.
    bool direct = strideBytes % 4 == 0 && reinterpret_cast<uintptr_t>(pixels) % 4 == 0;
    std::vector<uint32_t> temp;
    unsigned char* target = pixels;
    int stride = strideBytes;
    if (!direct) {
        temp.resize(size_t(width) * size_t(height));
        target = reinterpret_cast<unsigned char*>(temp.data());
        stride = width * 4;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(target, CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    uint32_t bg = movie_ ? movie_->background : 0;
    cairo_set_source_rgb(cr, ((bg >> 16) & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0,
                         (bg & 0xFF) / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The background is painted opaque with the source operator, so old pixels in the buffer never
    // show.
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (movie_) {
        cairo_set_tolerance(cr, 0.2);
        // Cairo's fast anti-aliasing halves the time of text-heavy frames and
        // looks the same at video sizes; the still back keeps the best.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
        cairo_matrix_t m;
        // Maps stage units to pixels: a stage 11000 units wide drawn 1100 pixels wide gives sx =
        // 0.1, and with 20 units per stage pixel that is 2 device pixels per stage pixel.
        double sx = width / (movie_->xmax - movie_->xmin);
        double sy = height / (movie_->ymax - movie_->ymin);
        cairo_matrix_init(&m, sx, 0, 0, sy, -movie_->xmin * sx, -movie_->ymin * sy);
        state_->pixelScaleX = sx * 20;
        state_->pixelScaleY = sy * 20;
        // Passing the surface lets DrawRoot copy the background into the still back.
        state_->DrawRoot(cr, surface, width, height, m);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // Copies each row of width × 4 bytes into the caller's stride, leaving any padding bytes as
    // they were.
    if (!direct) {
        for (int y = 0; y < height; ++y)
            memcpy(pixels + size_t(y) * size_t(strideBytes), &temp[size_t(y) * size_t(width)],
                   size_t(width) * 4);
    }
}

} // namespace swf
