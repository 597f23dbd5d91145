// The control room: reads the mapping file that binds every named control
// ("FULL_A", "ID_DECKA_CELL3" ...) to a channel (a MIDI note or controller,
// a window control, an audio band), owns those mappings, creates the
// program's control variables, opens the controller and its feedback, and
// is ticked by the main window's timer. It fills the engine's control-room
// slot while it is initialised.
//
// Window thread only, except that the engine thread reads the variables'
// and mapped channels' values (single floats, no lock).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/Channel.h"
#include "controller/ControlVariables.h"
#include "engine/ControlAccess.h"
#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "foundation/Variable.h"

class TiXmlDocument;
class MidiDevice;
class MidiOutDevice;
class KestromFeedback;
class KestromCadmus;
class MixChannel;
class MultiChannelAdapter;

struct ChannelMapping {
    ChannelMapping(const char* n, Channel* c) : name(n), channel(c) {}
    std::string name;
    Channel* channel; // not owned
};

class ControlRoom : public T_Singleton<ControlRoom>,
                    public VariableContainer,
                    public I_ControlRoom {
public:
    ~ControlRoom() override;

    // Finds the controller through the installed interface finder, reads the
    // mapping file (the user's own, "userdata:mappings.xml", or where it was
    // kept before, "prefs:mappings.xml"; else "res:mappings.xml"), makes the mappings and variables
    // and starts the feedback. False, with nothing made, when no file can be parsed.
    bool Init();
    // The same on a mapping document given as text (tools and tests).
    bool InitWithText(const std::string& text);
    // Undoes Init: LEDs off, controller closed, mappings and variables gone,
    // the engine's slot emptied. The window calls it before its controls go.
    void Close();

    // The channel of the first mapping of exactly this name, or null.
    Channel* FindMapping(const char* name) override;
    Variable* FindVariable(int id) override { return VariableContainer::FindVariable(id); }
    using VariableContainer::FindVariable;

    // One tick of the main window's timer: jog wheels, feedback, crossfader.
    void Trigger(double& time);
    // The next tick resends the controller's LEDs and displays.
    void ForceFeedback();

    // Reads one interface section of a parsed mapping document; false when
    // the document has no root or no section of that class.
    bool ReadSection(TiXmlDocument& document, const char* interfaceName);

    T_SimpleList<ChannelMapping>& GetMappings() { return mappings_; }
    MidiDevice* GetInputDevice() const { return input_; }
    MidiOutDevice* GetOutputDevice() const { return output_; }
    KestromFeedback* GetFeedback() const { return feedback_; }
    KestromCadmus* GetController() const { return cadmus_; }
    double GetLastTickTime() const { return lastTick_; }
    // The section that was read ("Kestrom Cadmus", "NoInterface"), or empty.
    const std::string& GetInterfaceName() const { return interface_; }

    // The file the mappings come from: the user's own when present (in the
    // data folder, else in the settings folder).
    static std::string GetMappingFileName();
    // Where learned mappings are written: the user's own file, or a new one
    // in the data folder.
    static std::string GetUserMappingFileForWriting();
    // The shipped mapping file's text; false when it cannot be read.
    static bool ReadShippedText(std::string& text);
    // Whether the program looks a mapping of this name up.
    static bool IsKnownMapping(const char* name);

    // The mapping of that name; one is made (a plain channel at the shipped
    // file's default) when there is none and the name is known. made tells
    // which. Null for unknown names.
    Channel* EnsureMapping(const char* name, bool* made = nullptr);
    // Moves the control's mapping as its own source would (made first when
    // missing, see EnsureMapping); false for names the program does not know.
    bool Drive(const char* name, float value);
    // The crossfader itself (the mix the window's slider and the
    // controller's fader share), or null before Init.
    Channel* GetCrossfader() const;
    // The kind of MIDI channel the shipped controller's section uses for
    // that control ("note", "note+", "cc", "cc+", "cc*"), or empty.
    std::string GetShippedKind(const char* name) const;

private:
    friend class T_Singleton<ControlRoom>;
    ControlRoom();

    bool initWithDocument(std::unique_ptr<TiXmlDocument> document);
    void readItem(class TiXmlElement& item);
    class TiXmlElement* shippedItem(const char* name) const;
    void createVariables();

    // The variables (owned by the container), for the tick's write-back.
    std::vector<ControlVariable*> controls_;
    T_SimpleList<ChannelMapping> mappings_{true};
    T_SimpleList<MultiChannelAdapter> adapters_{true};
    MidiDevice* input_ = nullptr;
    MidiOutDevice* output_ = nullptr;
    double lastTick_ = 0.0;
    KestromFeedback* feedback_ = nullptr;
    MixChannel* mix_ = nullptr;
    MultiChannelAdapter* mixAdapter_ = nullptr;
    std::unique_ptr<TiXmlDocument> document_;
    // Mappings made for learned or remote controls the file did not map.
    // The window's controls watch them until they go, after Close: they
    // stay until the room itself goes.
    std::vector<std::unique_ptr<Channel>> made_;
    KestromCadmus* cadmus_ = nullptr;
    JogVariable* jog_[2] = {nullptr, nullptr};
    std::string interface_;
    bool initialised_ = false;
};
