// The keys a VJ plays with, whatever control of the window has the focus
// (a click in a browser must not turn the cell letters into a tree search),
// except an editable text field, which keeps its typing:
// - the cell letters fire their cell (two 3 x 3 blocks, deck A on the left of
//   the keyboard, deck B on the right); with the deck's latch off, releasing
//   the letter stops the cell as releasing the mouse does;
// - Up and Down switch deck A's bank, with Shift deck B's;
// - Left and Right put the crossfader at deck A's and deck B's end, Space in
//   its middle;
// - Return taps the tempo;
// - Escape leaves full screen and Ctrl+F flips it, also when the keys reach
//   the full-screen output's window.
// An event filter of the application sees every key before the control with
// the focus does. Window thread only.
#pragma once

#include <map>

#include <wx/eventfilter.h>

#include "model/Project.h"

class MyFrame;
class wxKeyEvent;
class wxWindow;

class PlayKeys : public wxEventFilter {
public:
    explicit PlayKeys(MyFrame& frame);
    ~PlayKeys() override;
    int FilterEvent(wxEvent& event) override;

    // Where the crossfader goes for a key; negative for other keys.
    static float CrossfaderFor(int key);

private:
    bool pressed(wxKeyEvent& key);
    bool released(wxKeyEvent& key);
    bool ours(wxWindow* window) const;

    MyFrame& frame_;
    struct Held {
        DeckSelect deck;
        Lumivo::Cell* cell;
    };
    // Cell letters held down, and the other keys that act on their release
    // (tap tempo): a key's automatic repeats are not presses.
    std::map<int, Held> cells_;
    std::map<int, bool> down_;
};
