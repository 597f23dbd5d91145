// Drag and drop between the window's parts and from the desktop. Drags
// inside the program carry the private format "VelData": a kind (0 a
// visual's path, 1 an effect's name), the dragging window and a text; the
// desktop's file managers send file lists (text/uri-list), received as kind
// 3. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/dataobj.h>
#include <wx/dnd.h>

class wxWindow;

constexpr const char* VEL_DATA_FORMAT = "VelData";

enum VelDragKind : int32_t { kDragVisual = 0, kDragEffect = 1, kDragFiles = 3 };

// The payload: kind (int32, host order), source (int32), the text and its
// terminating zero. The source is the dragging window's identifier: an
// address does not fit the four bytes of the layout on a 64-bit system, and
// the identifier finds the window as well.
class VelDragObject : public wxDataObjectSimple {
public:
    VelDragObject();
    VelDragObject(int32_t kind, wxWindow* source, const std::string& text);

    size_t GetDataSize() const override;
    bool GetDataHere(void* buffer) const override;
    bool SetData(size_t length, const void* buffer) override;

    int32_t GetKind() const { return kind_; }
    int32_t GetSourceId() const { return source_; }
    const std::string& GetText() const { return text_; }
    // Drags it from the window; the result of the drop.
    static wxDragResult Drag(wxWindow& from, int32_t kind, const std::string& text, int flags);

private:
    int32_t kind_ = 0;
    int32_t source_ = 0;
    std::string text_;
};

// What a drop window receives: the desktop's file list (preferred) or the
// private format.
class VelRecieverDataObject : public wxDataObjectComposite {
public:
    VelRecieverDataObject();
    // Reads what was received into the fields below; false when nothing
    // usable came.
    bool Extract();
    // Sets the fields directly, as a drop of that payload would.
    void Set(int32_t kind, wxWindow* source, const std::string& text);
    void SetFiles(const std::vector<std::string>& files);

    int32_t GetKind() const { return kind_; }
    // The window the drag came from, when it is one of this program's.
    wxWindow* GetSource() const;
    const std::string& GetText() const { return text_; }
    const std::vector<std::string>& GetFiles() const { return files_; }

private:
    wxFileDataObject* files_object_;
    VelDragObject* private_object_;
    int32_t kind_ = -1;
    int32_t source_ = 0;
    std::string text_;
    std::vector<std::string> files_;
};

class VelDropWindow {
public:
    virtual ~VelDropWindow() = default;
    virtual void HandleDrop(VelRecieverDataObject& data) = 0;
};

class VelCompositeDropTarget : public wxDropTarget {
public:
    explicit VelCompositeDropTarget(VelDropWindow* window);
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult result) override;
    // Hands a payload to the window as a drop would (tests, and drops
    // whose data arrived by other means).
    wxDragResult Deliver(VelRecieverDataObject& data, wxDragResult result);

private:
    VelDropWindow* window_;
    VelRecieverDataObject* data_;
};
