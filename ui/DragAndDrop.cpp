/*
 * Turns drags inside the program into a flat byte block and reads drops back, whether they carry a
 * desktop file list or that block. VelDragObject writes and parses the block, and
 * VelDragObject::Drag starts a drag from a window. On the receiving side, VelRecieverDataObject
 * pairs a file object with a private object, and Extract copies whichever format arrived into its
 * own fields. VelCompositeDropTarget fetches the drop, runs Extract and hands the result to its
 * VelDropWindow.
 */
#include "ui/DragAndDrop.h"

#include <cstring>
#include <exception>

#include <wx/window.h>

#include "foundation/Platform.h"

VelDragObject::VelDragObject() : wxDataObjectSimple(wxDataFormat(VEL_DATA_FORMAT)) {}

VelDragObject::VelDragObject(int32_t kind, wxWindow* source, const std::string& text)
    : wxDataObjectSimple(wxDataFormat(VEL_DATA_FORMAT)), kind_(kind),
      source_(source ? source->GetId() : 0), text_(text) {}

size_t VelDragObject::GetDataSize() const {
    // Eight header bytes plus the text and its terminating zero, so the text "abc" needs 12 bytes.
    return text_.size() + 9;
}

bool VelDragObject::GetDataHere(void* buffer) const {
    auto* bytes = static_cast<char*>(buffer);
    // These are raw host-order copies into a buffer sized from GetDataSize, so the two methods
    // must agree on the layout.
    memcpy(bytes, &kind_, 4);
    memcpy(bytes + 4, &source_, 4);
    memcpy(bytes + 8, text_.c_str(), text_.size() + 1);
    return true;
}

bool VelDragObject::SetData(size_t length, const void* buffer) {
    // A block shorter than the two header fields plus one zero byte is refused. A 9-byte block
    // yields an empty text.
    if (length < 9 || !buffer) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    memcpy(&kind_, bytes, 4);
    memcpy(&source_, bytes + 4, 4);
    // The text ends at its zero or at the end of the data, whichever comes
    // first: a payload from elsewhere may lack the zero.
    text_.assign(bytes + 8, strnlen(bytes + 8, length - 8));
    return true;
}

wxDragResult VelDragObject::Drag(wxWindow& from, int32_t kind, const std::string& text, int flags) {
    VelDragObject data(kind, &from, text);
    wxDropSource source(data, &from);
    return source.DoDragDrop(flags);
}

VelRecieverDataObject::VelRecieverDataObject() {
    files_object_ = new wxFileDataObject;
    private_object_ = new VelDragObject;
    Add(files_object_, true);
    Add(private_object_);
}

bool VelRecieverDataObject::Extract() {
    files_.clear();
    // A file drop resets the source and text, so values left from an earlier private drop never go
    // with it. An empty file list counts as nothing usable.
    if (GetReceivedFormat() == wxDataFormat(wxDF_FILENAME)) {
        for (const wxString& f : files_object_->GetFilenames()) {
            files_.push_back(std::string(f.utf8_str()));
        }
        kind_ = kDragFiles;
        source_ = 0;
        text_.clear();
        return !files_.empty();
    }
    if (GetReceivedFormat() == wxDataFormat(VEL_DATA_FORMAT)) {
        kind_ = private_object_->GetKind();
        source_ = private_object_->GetSourceId();
        text_ = private_object_->GetText();
        return true;
    }
    return false;
}

void VelRecieverDataObject::Set(int32_t kind, wxWindow* source, const std::string& text) {
    kind_ = kind;
    source_ = source ? source->GetId() : 0;
    text_ = text;
    files_.clear();
}

void VelRecieverDataObject::SetFiles(const std::vector<std::string>& files) {
    kind_ = kDragFiles;
    source_ = 0;
    text_.clear();
    files_ = files;
}

wxWindow* VelRecieverDataObject::GetSource() const {
    // Identifier zero means no window. Any other identifier is looked up at call time, so a window
    // destroyed since the drag gives null.
    return source_ ? wxWindow::FindWindowById(source_) : nullptr;
}

VelCompositeDropTarget::VelCompositeDropTarget(VelDropWindow* window) : window_(window) {
    data_ = new VelRecieverDataObject;
    SetDataObject(data_);
}

wxDragResult VelCompositeDropTarget::OnData(wxCoord, wxCoord, wxDragResult result) {
    // GetData fills the composite object from the drop. If that fails, or nothing usable came, the
    // source is told that no drop happened.
    if (!GetData() || !data_->Extract()) {
        return wxDragNone;
    }
    return Deliver(*data_, result);
}

wxDragResult VelCompositeDropTarget::Deliver(VelRecieverDataObject& data, wxDragResult result) {
    // Exceptions from the window's handler are logged and stop here instead of unwinding through
    // the toolkit's drop code. The requested result is returned even then.
    try {
        window_->HandleDrop(data);
    } catch (const std::exception&) {
        Trace::Dump("Got exception handling drop");
    } catch (...) {
        Trace::Dump("Got exception handling drop");
    }
    return result;
}
