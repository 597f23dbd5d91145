// MIDI on Linux through RtMidi 5: the ALSA sequencer on desktops, JACK where
// a JACK server runs. The API is always chosen explicitly (RtMidi's default
// tries ALSA first and throws without /dev/snd/seq).
//
// An input on the ALSA sequencer is RtMidi's, whose reader thread calls the
// device's ProcessBytes; one on JACK is our own client (JackMidiInput), whose
// process thread does. Either only copies into the device's ring, which lives
// as long as the device: the client goes first.
//
// An output on JACK is our own client (JackMidiOutput): RtMidi 5.0's JACK
// output frees the ring its process callback reads before it closes its
// client, so a cycle under way when the output closes read freed memory.
#pragma once

#include <atomic>
#include <jack/jack.h>
#include <memory>
#include <string>

#include "controller/midi/Midi.h"
#include "foundation/linux/JackClient.h"

class RtMidiIn;
class RtMidiOut;
class JackMidiOutput;
class JackMidiInput;

enum class LinuxMidiApi { kNone, kAlsa, kJack };

// The API to use: $LUMIVO_MIDI_API ("jack", "alsa" or "none") when set;
// else JACK when a JACK server answers, else ALSA when /dev/snd/seq exists,
// else none.
LinuxMidiApi ChooseLinuxMidiApi();
const char* LinuxMidiApiName(LinuxMidiApi api);

// Whether an endpoint name as RtMidi reports it belongs to the device
// called wanted: the name itself, or its client or port part ("client:port")
// with the numeric suffix JACK or ALSA add to duplicates ("-01", " 20:0").
bool LinuxMidiNameMatches(const std::string& endpoint, const std::string& wanted);

class LinuxMidiDevice : public MidiDevice {
public:
    LinuxMidiDevice(const char* name, LinuxMidiApi api);
    ~LinuxMidiDevice() override;
    // Opens an input port named after the device + "port" and connects the
    // endpoint; false when it is gone or cannot be opened.
    bool Init() override;
    void Close() override;
    // JACK: our client lives and its port is connected; ALSA: the port is
    // open (a device gone is seen by the next look at the system's list).
    bool IsConnected() override;

private:
    static void onMessage(double stamp, std::vector<unsigned char>* message, void* user);
    LinuxMidiApi api_;
    std::unique_ptr<RtMidiIn> in_;        // ALSA
    std::unique_ptr<JackMidiInput> jack_; // JACK
};

class LinuxMidiOutDevice : public MidiOutDevice {
public:
    LinuxMidiOutDevice(const char* name, LinuxMidiApi api);
    ~LinuxMidiOutDevice() override;
    bool Init() override;
    void Close() override;
    bool IsConnected() override;

protected:
    bool sendBytes(const uint8_t* bytes, size_t length) override;

private:
    LinuxMidiApi api_;
    std::unique_ptr<RtMidiOut> out_;       // ALSA
    std::unique_ptr<JackMidiOutput> jack_; // JACK
};

// Every endpoint present at start-up, named as RtMidi reports them (at most
// 63 characters).
class LinuxMidiService : public MidiService {
public:
    explicit LinuxMidiService(LinuxMidiApi api);
    ~LinuxMidiService() override;
    LinuxMidiApi GetApi() const { return api_; }

    // JACK: every MIDI port of the server but ours (hardware bridged as
    // system:midi_capture_N or by a2j included); ALSA: the sequencer's
    // ports. Empty while the server is away.
    // One JACK client of ours stays to ask (opening one at every look
    // would make the server rebuild its graph each time); it also hears
    // ports come and go.
    bool List(std::vector<std::string>& inputs, std::vector<std::string>& outputs) override;
    bool TakeAnnouncement() override { return announced_.exchange(false); }
    bool Announces() override { return lister_.IsOpen() && !listerDead_.load(); }
    MidiDevice* MakeInput(const std::string& name) override;
    MidiOutDevice* MakeOutput(const std::string& name) override;

private:
    bool openLister();
    void closeLister();
    static void onListerShutdown(void* arg);
    static void onPortRegistration(jack_port_id_t port, int registered, void* arg);
    LinuxMidiApi api_;
    JackClient lister_;
    std::atomic<bool> listerDead_{false};
    std::atomic<bool> announced_{false};
    std::unique_ptr<RtMidiIn> alsaIn_; // ALSA listing, made on first use
    std::unique_ptr<RtMidiOut> alsaOut_;
};

class LinuxMidiInterfaceFinder : public MidiInterfaceFinder {
public:
    // Looks for the controller under that name in the service's lists.
    explicit LinuxMidiInterfaceFinder(MidiService& service, const char* name = "Lumivo Controller");
    bool FindInterfaces(MidiDevice** in, MidiOutDevice** out) override;

private:
    MidiService& service_;
    std::string name_;
};
