/*
 * Four library trees that the user drags material out of: effects grouped by category with a
 * branch for refused files, one thumbnail per loaded visual, live sources filled through installed
 * providers, and the disk. Each tree binds its own handlers in an Init call. A drag turns the item
 * into a text (an effect name, a visual's path or a source's path) and hands it to
 * VelDragObject::Drag. The visual tree keeps itself in step with the visual library through
 * observer notifications. The source tree also opens a camera menu that acts on whichever item is
 * selected.
 */
#include "ui/Browsers.h"

#include <exception>
#include <memory>

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/menu.h>

#include "app/LMApplication.h"
#include "display/BlitterService.h"
#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "model/VisualLibrary.h"
#include "sources/Camera.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "ui/DragAndDrop.h"
#include "ui/SkinnedControls.h"

wxIMPLEMENT_DYNAMIC_CLASS(VelEffectLibrary, wxTreeCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(VelVisualLibrary, wxTreeCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(VelSourceLibrary, wxTreeCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(VelFileBrowser, wxGenericDirCtrl);

namespace {
// A solid white image of the given size, used wherever an image list needs a placeholder.
wxBitmap Blank(int w, int h) {
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), 255, 255, 255);
    return wxBitmap(image);
}

// A 16x16 icon; an empty one when the file is missing.
wxBitmap Icon(const char* path) {
    // Any bitmap that does not load or is not exactly 16x16 is replaced by a blank one, so every
    // entry of a 16x16 image list has the same size.
    wxBitmap b = Skin::LoadBitmap(Path(path));
    if (!b.IsOk() || b.GetWidth() != 16 || b.GetHeight() != 16) {
        return Blank(16, 16);
    }
    return b;
}

// A cross on a light red square: a file that was refused.
wxBitmap RefusedIcon() {
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 255, 220, 220);
    // Draws two diagonals that are two pixels thick, for rows 3 to 12. For example, when i is 3
    // the pixels at x 3 and 4 and at x 12 and 11 turn dark red.
    for (int i = 3; i < 13; ++i) {
        for (int d = 0; d < 2; ++d) {
            image.SetRGB(i + d, i, 200, 0, 0);
            image.SetRGB(15 - i - d, i, 200, 0, 0);
        }
    }
    return wxBitmap(image);
}

// Tree item payload for a refused effect file. ReasonOf finds it with dynamic_cast, so only items
// that carry this type count as refused.
class RefusedData : public wxTreeItemData {
public:
    explicit RefusedData(const std::string& reason) : reason(reason) {}
    std::string reason;
};

// Tree item payload that links a thumbnail item to its visual. The pointer is only compared or
// used while the visual is in the library.
class VisualData : public wxTreeItemData {
public:
    explicit VisualData(VisualSource* visual) : visual(visual) {}
    VisualSource* visual;
};
} // namespace

// ---------------------------------------------------------------------------

void VelEffectLibrary::Init(EffectLibrary* library) {
    Bind(wxEVT_TREE_BEGIN_DRAG, &VelEffectLibrary::OnBeginDrag, this);
    Bind(wxEVT_TREE_ITEM_GETTOOLTIP, &VelEffectLibrary::OnToolTip, this);
    library_ = library;
    // The image indexes are fixed by the order of these calls: 0 is blank, 1 is an effect and 2 is
    // refused. fill relies on indexes 1 and 2.
    images_.RemoveAll();
    images_.Add(Blank(16, 16));
    images_.Add(Icon("res:bitmaps/skin/effects.png"));
    images_.Add(RefusedIcon());
    SetImageList(&images_);
    fill({});
}

void VelEffectLibrary::Rebuild(const std::vector<Refused>& refused) {
    // Freezing the tree stops it redrawing while it is emptied and filled again.
    Freeze();
    fill(refused);
    Thaw();
}

std::string VelEffectLibrary::ReasonOf(const wxTreeItemId& item) const {
    auto* data = item.IsOk() ? dynamic_cast<RefusedData*>(GetItemData(item)) : nullptr;
    return data ? data->reason : std::string();
}

void VelEffectLibrary::OnToolTip(wxTreeEvent& e) {
    const std::string reason = ReasonOf(e.GetItem());
    if (!reason.empty()) {
        e.SetToolTip(wxString::FromUTF8(reason));
    }
}

void VelEffectLibrary::fill(const std::vector<Refused>& refused) {
    // Everything is rebuilt from scratch on each call. The root stays even when there is no
    // library, so the tree is never left without a root.
    DeleteAllItems();
    wxTreeItemId root = AddRoot("EffectList");
    EffectLibrary* library = library_;
    if (!library) {
        return;
    }
    wxTreeItemId refusedBranch;
    if (!refused.empty()) {
        // First, where the user sees it.
        wxTreeItemId branch = AppendItem(root, _("Refused"));
        refusedBranch = branch;
        for (const Refused& r : refused) {
            wxTreeItemId item =
                AppendItem(branch, wxString::FromUTF8(r.label), 2, 2,
                           new RefusedData(r.reason.empty() ? "Refused" : r.reason));
            SetItemTextColour(item, wxColour(180, 0, 0));
        }
    }
    // Category items are created first, in iterator order, so that each effect can then be placed
    // under its category by matching names.
    std::vector<wxTreeItemId> categories;
    IteratorPtr<EffectCategory> cit(library->GetCategoryIterator());
    for (cit->Begin(); !cit->IsDone(); cit->Next()) {
        categories.push_back(AppendItem(root, wxString::FromUTF8(cit->CurrentItem()->GetName())));
    }
    IteratorPtr<Effect> eit(library->GetEffectIterator());
    for (eit->Begin(); !eit->IsDone(); eit->Next()) {
        Effect* effect = eit->CurrentItem();
        // An effect without a category is matched against the empty name. An effect whose category
        // name matches no listed category gets no item. When names repeat, the first matching
        // category wins.
        const char* category = effect->GetCategory() ? effect->GetCategory()->GetName() : "";
        for (const wxTreeItemId& c : categories) {
            if (GetItemText(c) == wxString::FromUTF8(category)) {
                AppendItem(c, wxString::FromUTF8(effect->GetName()), 1, 1);
                break;
            }
        }
    }
    for (const wxTreeItemId& c : categories) {
        Expand(c);
    }
    if (refusedBranch.IsOk()) {
        Expand(refusedBranch);
    }
}

std::string VelEffectLibrary::DragText(const wxTreeItemId& item) const {
    // Only leaves can be dragged. Direct children of the root (categories and the Refused branch,
    // even when empty) and refused entries give an empty text, and OnBeginDrag drags nothing for
    // an empty text.
    if (!item.IsOk() || ItemHasChildren(item) || GetItemParent(item) == GetRootItem() ||
        !ReasonOf(item).empty()) {
        return std::string();
    }
    return std::string(GetItemText(item).utf8_str());
}

void VelEffectLibrary::OnBeginDrag(wxTreeEvent& e) {
    try {
        const std::string name = DragText(e.GetItem());
        if (!name.empty()) {
            VelDragObject::Drag(*this, kDragEffect, name, wxDrag_DefaultMove);
        }
    } catch (...) {
        Trace::Dump("Got exception doing effect drag");
    }
}

// ---------------------------------------------------------------------------

VelVisualLibrary::~VelVisualLibrary() {
    // The observer is removed only if Init registered it and the library singleton still exists
    // when the tree is destroyed.
    if (observing_ && VisualLibrary::Exists()) {
        VisualLibrary::Instance()->RemoveObserver(*this);
    }
}

bool VelVisualLibrary::Init() {
    Bind(wxEVT_TREE_BEGIN_DRAG, &VelVisualLibrary::OnBeginDrag, this);
    VisualLibrary::Instance()->AddObserver(*this);
    observing_ = true;
    DeleteAllItems();
    root_ = AddRoot("VisualList");
    // AssignImageList gives the tree ownership of the 64x48 list. That list is separate from the
    // 16x16 lists used by the other trees.
    AssignImageList(new wxImageList(64, 48));
    Sync();
    return true;
}

void VelVisualLibrary::addItem(VisualSource* visual) {
    // The thumbnail stays as a freshly made 64x48 image when the visual has no snapshot or no
    // blitter is available.
    wxImage image(64, 48);
    VelBitmap* snapshot = visual->GetSnapshot();
    if (snapshot && BlitterService::Get()) {
        BlitterService::Get()->Blit(*snapshot, image);
    }
    // The item's image index is the position of the image just added. Deleting an item does not
    // remove its image, so the list grows until it is reset.
    const int index = GetImageList()->Add(wxBitmap(image));
    AppendItem(root_, "", index, index, new VisualData(visual));
}

VisualSource* VelVisualLibrary::VisualOf(const wxTreeItemId& item) const {
    auto* data = item.IsOk() ? dynamic_cast<VisualData*>(GetItemData(item)) : nullptr;
    return data ? data->visual : nullptr;
}

int VelVisualLibrary::GetItemCountShown() const {
    // Counts only the direct children of the root, which means one per thumbnail item.
    return root_.IsOk() ? static_cast<int>(GetChildrenCount(root_, false)) : 0;
}

void VelVisualLibrary::Sync() {
    dirty_ = false;
    // The library's visuals, in loading order; every one is alive here.
    std::vector<VisualSource*> visuals;
    IteratorPtr<VisualLibraryItem> it(VisualLibrary::Instance()->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        visuals.push_back(it->CurrentItem()->GetVisual());
    }
    // Items whose visual is gone go first (compared by address only: the
    // visual itself may have been freed).
    std::vector<wxTreeItemId> doomed;
    std::vector<VisualSource*> shown;
    wxTreeItemIdValue cookie;
    // Doomed items are only collected during the walk and deleted afterwards, because deleting
    // while GetNextChild walks the children would break the cookie.
    for (wxTreeItemId c = GetFirstChild(root_, cookie); c.IsOk(); c = GetNextChild(root_, cookie)) {
        VisualSource* v = VisualOf(c);
        if (std::find(visuals.begin(), visuals.end(), v) == visuals.end()) {
            doomed.push_back(c);
        } else {
            shown.push_back(v);
        }
    }
    for (const wxTreeItemId& c : doomed) {
        Trace::Dump("removing %s", "visual");
        Delete(c);
    }
    // Items that are kept stay where they are, and new visuals are appended in library order. For
    // example, if A and B are shown and the library holds A, C, B, nothing is deleted and C is
    // appended after B.
    for (VisualSource* v : visuals) {
        if (std::find(shown.begin(), shown.end(), v) == shown.end()) {
            addItem(v);
        }
    }
    Trace::Dump("image list size:%d", GetImageList() ? GetImageList()->GetImageCount() : 0);
}

void VelVisualLibrary::ObserverUpdate(Observable&, ObservableData* data) {
    // Notifications that are not VisualLibraryEvent are ignored.
    auto* event = dynamic_cast<VisualLibraryEvent*>(data);
    if (!event) {
        return;
    }
    if (!wxIsMainThread()) {
        // A project is loading on its own thread: the window brings the
        // list up to date when the load ends.
        dirty_ = true;
        return;
    }
    if (event->GetType() == kVisualLibraryReset) {
        // On reset, the items and the thumbnail list are replaced and a new root is stored,
        // because the old root id is no longer valid after DeleteAllItems.
        DeleteAllItems();
        AssignImageList(new wxImageList(64, 48));
        root_ = AddRoot("VisualList");
        return;
    }
    Sync();
}

void VelVisualLibrary::OnBeginDrag(wxTreeEvent& e) {
    try {
        if (VisualSource* v = VisualOf(e.GetItem())) {
            // The drag carries the visual's file path, not the item text, which is empty.
            VelDragObject::Drag(*this, kDragVisual, v->GetPath().GetPath(), wxDrag_DefaultMove);
        }
    } catch (...) {
        Trace::Dump("Got exception doing visual drag");
    }
}

// ---------------------------------------------------------------------------

VelSourceLibrary::Provider VelSourceLibrary::providers_[3];

void VelSourceLibrary::SetProvider(Branch branch, Provider provider) {
    // branch indexes a three-slot static array, so it must be kLiveInputs, kLiveGenerators or
    // kTexts. The providers are shared by every VelSourceLibrary.
    providers_[branch] = std::move(provider);
}

bool VelSourceLibrary::Init() {
    Bind(wxEVT_TREE_BEGIN_DRAG, &VelSourceLibrary::OnBeginDrag, this);
    Bind(wxEVT_TREE_ITEM_MENU, &VelSourceLibrary::OnItemMenu, this);
    // One binding covers the whole id range from kCameraSetupSource to kCameraDeinterlace, which
    // is how the entries of the camera menu reach OnCameraSetupMenu.
    Bind(wxEVT_MENU, &VelSourceLibrary::OnCameraSetupMenu, this, kCameraSetupSource,
         kCameraDeinterlace);
    images_.RemoveAll();
    // Image indexes 1 to 3 follow the branch order, so branch b uses image b + 1.
    images_.Add(Blank(16, 16));
    images_.Add(Icon("res:bitmaps/skin/cameras.png"));
    images_.Add(Icon("res:bitmaps/skin/generators.png"));
    images_.Add(Icon("res:bitmaps/skin/texts.png"));
    SetImageList(&images_);
    DeleteAllItems();
    wxTreeItemId root = AddRoot("rootItem");
    const char* titles[3] = {"Live Inputs", "Live Generators", "Texts"};
    for (int b = 0; b < 3; ++b) {
        branches_[b] = AppendItem(root, titles[b]);
        // A branch whose provider has no names function stays empty but is still created and
        // expanded.
        if (providers_[b].names) {
            for (const std::string& name : providers_[b].names()) {
                AppendItem(branches_[b], wxString::FromUTF8(name.c_str()), b + 1, b + 1);
            }
        }
        Expand(branches_[b]);
    }
    return true;
}

std::string VelSourceLibrary::DragText(const wxTreeItemId& item) const {
    if (!item.IsOk()) {
        return std::string();
    }
    const wxTreeItemId parent = GetItemParent(item);
    // An item counts only if its parent is one of the three branches and that branch has a pathOf.
    // The branch headers themselves, whose parent is the root, give an empty text.
    for (int b = 0; b < 3; ++b) {
        if (parent == branches_[b] && providers_[b].pathOf) {
            const std::string name(GetItemText(item).utf8_str());
            if (b == kLiveGenerators) {
                Trace::Dump("got generator %s", name.c_str());
            }
            return providers_[b].pathOf(name);
        }
    }
    return std::string();
}

Camera* VelSourceLibrary::CameraOf(const wxTreeItemId& item) const {
    if (!item.IsOk() || GetItemParent(item) != branches_[kLiveInputs] ||
        !providers_[kLiveInputs].pathOf || !CameraEnumerator::Get()) {
        return nullptr;
    }
    const std::string path =
        providers_[kLiveInputs].pathOf(std::string(GetItemText(item).utf8_str()));
    static const std::string kPrefix = "#camera:";
    // Only paths that start with "#camera:" name a camera. The rest of the path is the camera's
    // name; for example, "#camera:Cam1" looks up "Cam1".
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) {
        return nullptr;
    }
    return CameraEnumerator::Get()->FindByName(path.c_str() + kPrefix.size());
}

wxMenu* VelSourceLibrary::MakeCameraMenu(const wxTreeItemId& item) {
    Camera* camera = CameraOf(item);
    if (!camera) {
        return nullptr;
    }
    // The caller owns the returned menu. Application-specific entries come first, then a
    // deinterlace check item that shows the camera's current setting.
    auto* menu = new wxMenu();
    if (LMApplication* app = LMApplication::Instance()) {
        app->FillCameraSetupMenuSpecific(*menu);
    }
    menu->AppendCheckItem(kCameraDeinterlace, wxGetTranslation("Deinterlace"));
    menu->Check(kCameraDeinterlace, camera->GetDeInterlacing());
    return menu;
}

void VelSourceLibrary::OnItemMenu(wxTreeEvent& e) {
    std::unique_ptr<wxMenu> menu;
    try {
        // Selecting the clicked item first matters because OnCameraSetupMenu acts on GetSelection,
        // not on the item that was clicked.
        SelectItem(e.GetItem());
        menu.reset(MakeCameraMenu(e.GetItem()));
    } catch (...) {
        Trace::Dump("Got exception opening camera setup menu");
        return;
    }
    if (menu) {
        // The unique_ptr deletes the menu once PopupMenu returns. Items that name no camera show
        // no menu.
        PopupMenu(menu.get());
    }
}

void VelSourceLibrary::OnCameraSetupMenu(wxCommandEvent& e) {
    try {
        Camera* camera = CameraOf(GetSelection());
        if (!camera) {
            return;
        }
        const int id = e.GetId();
        // Ids from kCameraSetupSource to kCameraSetupVideo map one to one onto
        // CameraSetupMenuEntry values. kCameraDeinterlace flips the current setting.
        if (id >= kCameraSetupSource && id <= kCameraSetupVideo) {
            camera->Setup(static_cast<CameraSetupMenuEntry>(id));
        } else if (id == kCameraDeinterlace) {
            camera->SetDeInterlacing(!camera->GetDeInterlacing());
        }
    } catch (...) {
        Trace::Dump("Got exception doing camera setup");
    }
}

void VelSourceLibrary::OnBeginDrag(wxTreeEvent& e) {
    try {
        const std::string path = DragText(e.GetItem());
        if (!path.empty()) {
            VelDragObject::Drag(*this, kDragVisual, path, wxDrag_CopyOnly | wxDrag_AllowMove);
        }
    } catch (...) {
        Trace::Dump("Got exception doing source drag");
    }
}

// ---------------------------------------------------------------------------

void VelFileBrowser::Init() {
    // The handlers go on the inner tree control, because that control is the one that sends the
    // tree events.
    GetTreeCtrl()->Bind(wxEVT_TREE_BEGIN_DRAG, &VelFileBrowser::OnFileStartDrag, this);
    GetTreeCtrl()->Bind(wxEVT_TREE_END_DRAG, &VelFileBrowser::OnFileEndDrag, this);
    GetTreeCtrl()->Bind(wxEVT_TREE_SEL_CHANGED, &VelFileBrowser::OnSelect, this);
}

std::string VelFileBrowser::DragText(const wxTreeItemId& item) const {
    auto* data =
        item.IsOk() ? dynamic_cast<wxDirItemData*>(GetTreeCtrl()->GetItemData(item)) : nullptr;
    if (!data) {
        return std::string();
    }
    std::string path(data->m_path.utf8_str());
    // The path from the item's wxDirItemData is kept only when Path reports a non-zero file type
    // for it. Otherwise the drag text is empty.
    return Path(path.c_str()).GetFileType() != 0 ? path : std::string();
}

void VelFileBrowser::OnFileStartDrag(wxTreeEvent& e) {
    try {
        const std::string path = DragText(e.GetItem());
        if (!path.empty()) {
            // The dragged item is selected first, so the selection follows the file being dragged.
            GetTreeCtrl()->SelectItem(e.GetItem());
            VelDragObject::Drag(*this, kDragVisual, path, wxDrag_CopyOnly | wxDrag_AllowMove);
        }
    } catch (...) {
        Trace::Dump("Got exception doing file drag");
    }
}

wxTreeItemId VelFileBrowser::FindChild(wxTreeItemId parent, const wxString& pathIn, bool& done) {
    // Backslashes become slashes and a trailing slash is added, so "C:\media\clips" is compared as
    // "C:/media/clips/".
    wxString path = pathIn;
    path.Replace("\\", "/");
    path += "/";
    wxTreeItemId best;
    size_t bestLength = 0;
    done = false;
    wxTreeItemIdValue cookie;
    wxTreeCtrl* tree = GetTreeCtrl();
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie)) {
        auto* data = dynamic_cast<wxDirItemData*>(tree->GetItemData(c));
        if (!data) {
            continue;
        }
        wxString own = data->m_path;
        if (!own.EndsWith("/")) {
            own += "/";
        }
        // The child with the longest path that is a prefix of the target wins, and done is set
        // when that path equals the whole target. For example, "C:/media/" matches
        // "C:/media/clips/" with done false.
        if (path.StartsWith(own) && own.length() > bestLength) {
            best = c;
            bestLength = own.length();
            done = own.length() == path.length();
        }
    }
    return best;
}
