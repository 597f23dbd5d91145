// The cache of loaded visuals that cells share. It owns every visual it
// loads and frees those nothing uses when purged.
#pragma once

#include <functional>

#include "foundation/Containers.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

class Path;
class VisualSource;

class VisualLibraryItem {
public:
    explicit VisualLibraryItem(VisualSource* visual) : visual_(visual) {}
    ~VisualLibraryItem();
    VisualLibraryItem(const VisualLibraryItem&) = delete;
    VisualLibraryItem& operator=(const VisualLibraryItem&) = delete;

    VisualSource* GetVisual() const { return visual_; }
    bool IsMarked() const { return mark_; }
    void SetMark(bool mark) { mark_ = mark; }

private:
    VisualSource* visual_; // owned
    bool mark_ = false;    // used only while purging
};

enum VisualLibraryEventType : int {
    kVisualLoaded = 0,
    kVisualPurged = 1,
    kVisualLibraryReset = 2,
};

class VisualLibraryEvent : public ObservableData {
public:
    VisualLibraryEvent(VisualLibraryEventType type, VisualSource* visual)
        : type_(type), visual_(visual) {}
    VisualLibraryEventType GetType() const { return type_; }
    VisualSource* GetVisual() const { return visual_; }

private:
    VisualLibraryEventType type_;
    VisualSource* visual_; // null for a reset
};

class VisualLibrary : public T_Singleton<VisualLibrary>,
                      public T_SimpleList<VisualLibraryItem>,
                      public Observable {
public:
    // Generated visuals belong to the generator library; the engine holds
    // the background. Neither is built on this library, so they are reached
    // through hooks that their owners install.
    using GeneratorFinder = std::function<VisualSource*(const char* name)>;
    using BackgroundQuery = std::function<VisualSource*()>;

    // The shared visual for the path, loaded on first use; null when it
    // cannot be loaded.
    VisualSource* GetVisual(const Path& path);
    // Frees the visuals that no cell of any bank and not the background
    // uses; cameras and other live visuals stay, and so do visuals the engine
    // holds (VisualSource::IsHeld), freed by a purge after it lets them go.
    void Purge();
    // Closes and frees every visual loaded from a file (those whose path
    // begins with '#' stay). Only together with a project reset.
    void Reset();

    void SetGeneratorFinder(GeneratorFinder finder) { generators_ = std::move(finder); }
    // Cameras ("#camera:NAME") belong to the camera enumerator, which
    // installs this hook; like generators they are shared, never owned here.
    // Without the hook such names go to the visual source service.
    void SetCameraFinder(GeneratorFinder finder) { cameras_ = std::move(finder); }
    void SetBackgroundQuery(BackgroundQuery query) { background_ = std::move(query); }

private:
    friend class T_Singleton<VisualLibrary>;
    VisualLibrary() : T_SimpleList<VisualLibraryItem>(true) {}

    VisualSource* loadVisual(const Path& path);
    void notify(VisualLibraryEventType type, VisualSource* visual);

    GeneratorFinder generators_;
    GeneratorFinder cameras_;
    BackgroundQuery background_;
};
