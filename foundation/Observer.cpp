/*
 * Observable keeps its observers in a non-owning list and calls them only while its changed flag
 * is set.
 */
#include "foundation/Observer.h"

Observable::Observable() : observers_(new T_SimpleList<Observer>(false)) {}

Observable::~Observable() {
    delete observers_;
}

void Observable::AddObserver(Observer& observer) {
    observers_->Insert(observer);
}

void Observable::RemoveObserver(Observer& observer) {
    observers_->Remove(observer);
}

void Observable::RemoveAllObservers() {
    observers_->Empty();
}

void Observable::NotifyObservers(ObservableData* data) {
    if (!changed_) {
        return;
    }
    // The iterator saves the next node first: an observer may remove itself.
    IteratorPtr<Observer> it(observers_->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->ObserverUpdate(*this, data);
    }
    // Cleared after the loop, so a SetChanged made by an observer during notification is cleared
    // as well.
    changed_ = false;
}
