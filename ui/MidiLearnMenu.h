// "Learn MIDI" and "Forget MIDI" on the window's controls: the items in a
// control's context menu, the status line while learning, and the
// learned mapping (and OSC address) in the control's tool tip.
#pragma once

#include <string>

#include <wx/menu.h>
#include <wx/window.h>

namespace MidiLearnMenu {

enum { kLearn = wxID_HIGHEST + 900, kForget, kCancel };

// The mapping a window control moves ("ID_DECKA_FX1" -> "FXA_CC_1"); the
// cells' own names; null for controls that move none.
const char* MappingOfControl(const char* windowName);

// Appends the items for the control's mapping to a menu.
void Append(wxMenu& menu, const std::string& control);
// Acts on one of the items; false for other menu ids.
bool Handle(int id, const std::string& control, wxWindow& window);
// A right click on a control without a menu of its own opens one with the
// items; its tool tip shows what is learned.
void Attach(wxWindow& window, const std::string& control);
// "MIDI: pads:out, note 36, channel 1" and "OSC: /lumivo/..." lines for
// the control's help; empty when it has neither.
std::string HelpLines(const std::string& control);
// Puts the learned mapping and the OSC address into the tool tip.
void UpdateHelp(wxWindow& window, const std::string& control);

} // namespace MidiLearnMenu
