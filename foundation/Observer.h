// Subject/observer pair used for every change notification between the
// model, the engine and the windows.
#pragma once

#include "foundation/Containers.h"

class ObservableData {
public:
    virtual ~ObservableData() = default;
};

class Observable;

class Observer {
public:
    virtual ~Observer() = default;
    virtual void ObserverUpdate(Observable& subject, ObservableData* data) = 0;
};

class Observable {
public:
    Observable();
    virtual ~Observable();
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    void AddObserver(Observer& observer);
    void RemoveObserver(Observer& observer);
    void RemoveAllObservers();

    void SetChanged() { changed_ = true; }
    void ClearChanged() { changed_ = false; }
    bool HasChanged() const { return changed_; }

    // Calls every observer in insertion order when the changed flag is set,
    // then clears the flag. The payload stays the caller's.
    void NotifyObservers(ObservableData* data);
    void NotifyObservers() { NotifyObservers(nullptr); }

    int CountObservers() const { return observers_->GetCount(); }

private:
    T_SimpleList<Observer>* observers_;
    bool changed_ = false;
};
