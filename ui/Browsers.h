// The library browsers the user drags material from onto cells, previews
// and the trash: effects by category, the visuals loaded so far, live
// sources (cameras, generators, texts) and the disk. Window thread only;
// the visual library's notifications from the project-loading thread are
// applied here once loading ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include "foundation/Observer.h"

class EffectLibrary;
class VisualSource;

class VelEffectLibrary : public wxTreeCtrl {
public:
    VelEffectLibrary() = default;
    void Init(EffectLibrary* library);
    // The text a drag of the item carries; empty for a category or a
    // refused file.
    std::string DragText(const wxTreeItemId& item) const;

    // Effect files that were refused: each shows as a marked entry of the
    // branch "Refused" (label: the file's name) with the reason as its
    // tooltip.
    struct Refused {
        std::string label;
        std::string reason;
    };
    // Shows the library's effects again, and these refused files.
    void Rebuild(const std::vector<Refused>& refused);
    // The reason a refused file's item carries; empty for other items.
    std::string ReasonOf(const wxTreeItemId& item) const;

private:
    void OnBeginDrag(wxTreeEvent& e);
    void OnToolTip(wxTreeEvent& e);
    void fill(const std::vector<Refused>& refused);

    EffectLibrary* library_ = nullptr;
    wxImageList images_{16, 16};

    wxDECLARE_DYNAMIC_CLASS(VelEffectLibrary);
};

class VelVisualLibrary : public wxTreeCtrl, public Observer {
public:
    VelVisualLibrary() = default;
    ~VelVisualLibrary() override;
    bool Init();
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // Makes the items follow the library: one per loaded visual, in loading
    // order. The window calls it when a project load has ended.
    void Sync();
    // The visual an item holds (null for none).
    VisualSource* VisualOf(const wxTreeItemId& item) const;
    int GetItemCountShown() const;

private:
    void OnBeginDrag(wxTreeEvent& e);
    void addItem(VisualSource* visual);

    wxTreeItemId root_;
    bool observing_ = false;
    // Set when the library changed on another thread.
    std::atomic<bool> dirty_{false};

    wxDECLARE_DYNAMIC_CLASS(VelVisualLibrary);
};

// Live sources by kind. Each branch is filled by the subsystem that provides
// it, through a provider that lists names and finds a name's path.
class Camera;

class VelSourceLibrary : public wxTreeCtrl {
public:
    struct Provider {
        std::function<std::vector<std::string>()> names;
        std::function<std::string(const std::string&)> pathOf;
    };
    enum Branch { kLiveInputs = 0, kLiveGenerators = 1, kTexts = 2 };
    // Installed by the subsystems before the window is initialised.
    static void SetProvider(Branch branch, Provider provider);

    VelSourceLibrary() = default;
    bool Init();
    std::string DragText(const wxTreeItemId& item) const;
    wxTreeItemId GetBranch(Branch branch) const { return branches_[branch]; }
    // The camera an item under "Live Inputs" names, or null.
    Camera* CameraOf(const wxTreeItemId& item) const;
    // The camera menu of an item (null when the item names no camera), and
    // what choosing an entry of it does to the tree's current item.
    wxMenu* MakeCameraMenu(const wxTreeItemId& item);
    void OnCameraSetupMenu(wxCommandEvent& e);

private:
    void OnBeginDrag(wxTreeEvent& e);
    void OnItemMenu(wxTreeEvent& e);

    wxImageList images_{16, 16};
    wxTreeItemId branches_[3];
    static Provider providers_[3];

    wxDECLARE_DYNAMIC_CLASS(VelSourceLibrary);
};

class VelFileBrowser : public wxGenericDirCtrl {
public:
    VelFileBrowser() = default;
    // Drags of files and folders that exist.
    void Init();
    std::string DragText(const wxTreeItemId& item) const;

protected:
    wxTreeItemId FindChild(wxTreeItemId parent, const wxString& path, bool& done) override;

private:
    void OnFileStartDrag(wxTreeEvent& e);
    void OnFileEndDrag(wxTreeEvent&) {}
    void OnSelect(wxTreeEvent&) {}

    wxDECLARE_DYNAMIC_CLASS(VelFileBrowser);
};
