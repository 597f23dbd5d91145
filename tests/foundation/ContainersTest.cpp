/*
 * Checks the foundation containers, singletons and observer pattern through their visible
 * behaviour. Tracked objects append their name to a shared log when destroyed, so a test can see
 * exactly which items a list deleted and in what order. items() snapshots a list in iteration
 * order. The T_SimpleList tests cover insertion by reference or pointer, absent and duplicate
 * removals, owning versus non-owning lists, and removal of the current item during iteration. The
 * singleton tests rely on SingletonRegistry listing each instance as it is built, and the observer
 * tests on Recorder, which logs each call and can detach itself mid-notification.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

namespace {

// Records its own destruction in a shared log.
struct Tracked : I_AutoFree {
    // log is held by reference, so the vector must outlive every Tracked that writes to it.
    Tracked(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~Tracked() override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
};

// Walks the list front to back with its own iterator and returns the item pointers in that order.
std::vector<Tracked*> items(T_SimpleList<Tracked>& list) {
    std::vector<Tracked*> out;
    IteratorPtr<Tracked> it(list.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        out.push_back(it->CurrentItem());
    }
    return out;
}

TEST(SimpleList, RemoveOfAbsentItemChangesNothing) {
    std::vector<std::string> log;
    Tracked a(log, "a"), b(log, "b"), stranger(log, "x");
    T_SimpleList<Tracked> list;
    list.Insert(a);
    list.Insert(&b);
    // Removing an item that was never inserted leaves count and order alone, and stranger is not
    // deleted, since this list does not own its items.
    list.Remove(stranger);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(items(list), (std::vector<Tracked*>{&a, &b}));
}

// Inserting a twice makes two nodes. Remove drops only the first match, so a, b, a becomes b, a,
// and a is still contained until the second Remove.
TEST(SimpleList, DuplicatesAreSeparateNodesRemovedFirstFirst) {
    std::vector<std::string> log;
    Tracked a(log, "a"), b(log, "b");
    T_SimpleList<Tracked> list;
    list.Insert(a);
    list.Insert(b);
    list.Insert(a);
    EXPECT_EQ(list.GetCount(), 3);
    list.Remove(a);
    EXPECT_EQ(items(list), (std::vector<Tracked*>{&b, &a}));
    EXPECT_TRUE(list.Contains(a));
    list.Remove(a);
    EXPECT_FALSE(list.Contains(a));
    EXPECT_EQ(list.GetCount(), 1);
}

// Passing true makes the list own its items. Remove deletes a at once. Empty(true) deleted c
// before b, while Empty(false) deleted d before e, so the argument changes the order; both delete
// on an owning list.
TEST(SimpleList, OwningListDeletesOnRemoveEmptyAndDestruction) {
    std::vector<std::string> log;
    {
        T_SimpleList<Tracked> list(true);
        auto* a = new Tracked(log, "a");
        list.Insert(a);
        list.Insert(new Tracked(log, "b"));
        list.Insert(new Tracked(log, "c"));
        list.Remove(*a);
        EXPECT_EQ(log, (std::vector<std::string>{"a"}));
        list.Empty(true);
        EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b"}));
        EXPECT_EQ(list.GetCount(), 0);
        list.Insert(new Tracked(log, "d"));
        list.Insert(new Tracked(log, "e"));
        list.Empty(false);
        EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b", "d", "e"}));
        list.Insert(new Tracked(log, "f"));
    }
    // f is deleted by the list's destructor, after all the earlier entries.
    EXPECT_EQ(log.back(), "f");
}

// The default list does not own, so Remove, Empty and destruction all leave a alone; deleting it
// would free a stack object.
TEST(SimpleList, NonOwningListNeverDeletes) {
    std::vector<std::string> log;
    Tracked a(log, "a");
    {
        T_SimpleList<Tracked> list;
        list.Insert(a);
        list.Remove(a);
        list.Insert(a);
        list.Empty();
        list.Insert(a);
    }
    EXPECT_TRUE(log.empty());
}

// Every item except c is deleted while it is the iterator's current item. The walk must still
// reach each remaining item: a to d forward, d to a in reverse.
TEST(SimpleList, IterationSurvivesRemovalOfTheCurrentItemInBothDirections) {
    for (bool reverse : {false, true}) {
        std::vector<std::string> log;
        T_SimpleList<Tracked> list(true);
        for (const char* n : {"a", "b", "c", "d"}) {
            list.Insert(new Tracked(log, n));
        }
        std::vector<std::string> visited;
        T_SimpleListIterator<Tracked> it(list, reverse);
        for (it.Begin(); !it.IsDone(); it.Next()) {
            visited.push_back(it.CurrentItem()->name);
            // Keeping c makes exactly one item survive, which the checks after the loop rely on.
            if (it.CurrentItem()->name != "c") {
                list.Remove(*it.CurrentItem()); // deletes it
            }
        }
        EXPECT_EQ(visited, reverse ? (std::vector<std::string>{"d", "c", "b", "a"})
                                   : (std::vector<std::string>{"a", "b", "c", "d"}));
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetFirst()->name, "c");
    }
}

// Despite its name, T_Stack pops in insertion order. PopFirst gives nullptr once empty, and the
// items, never owned, are not deleted.
TEST(Stack, IsFirstInFirstOut) {
    std::vector<std::string> log;
    Tracked a(log, "a"), b(log, "b"), c(log, "c");
    T_Stack<Tracked> queue;
    queue.Insert(a);
    queue.Insert(&b);
    queue.Insert(c);
    EXPECT_EQ(queue.PopFirst(), &a);
    EXPECT_EQ(queue.PopFirst(), &b);
    EXPECT_EQ(queue.PopFirst(), &c);
    EXPECT_EQ(queue.PopFirst(), nullptr);
    EXPECT_TRUE(log.empty());
}

// Singletons with a shared destruction log.
std::vector<std::string>& singletonLog() {
    // A function-local static is built on first use, so both singleton destructors append to the
    // same vector whenever they run.
    static std::vector<std::string> log;
    return log;
}
struct FirstSingleton : T_Singleton<FirstSingleton> {
    ~FirstSingleton() override { singletonLog().push_back("first"); }
};
struct SecondSingleton : T_Singleton<SecondSingleton> {
    ~SecondSingleton() override { singletonLog().push_back("second"); }
};

// Instance returns the same pointer until Reset. Reset deletes the instance, logging "first", and
// Exists turns false. The next Instance builds and registers a new one, and the final Reset leaves
// none behind for later tests.
TEST(Singleton, ResetDeletesTheOldInstanceAndBuildsANewOne) {
    FirstSingleton* one = FirstSingleton::Instance();
    EXPECT_EQ(FirstSingleton::Instance(), one);
    EXPECT_TRUE(SingletonRegistry::Get().Contains(*one));
    // Clearing first means the log holds only the destruction caused by this Reset.
    singletonLog().clear();
    FirstSingleton::Reset();
    EXPECT_EQ(singletonLog(), (std::vector<std::string>{"first"}));
    EXPECT_FALSE(FirstSingleton::Exists());
    FirstSingleton* two = FirstSingleton::Instance();
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(SingletonRegistry::Get().Contains(*two));
    FirstSingleton::Reset();
}

TEST(Singleton, RegistryDestroysInCreationOrder) {
    // The registry at exit: emptied head to tail.
    std::vector<std::string> log;
    {
        SingletonRegistry registry;
        registry.Insert(new Tracked(log, "created first"));
        registry.Insert(new Tracked(log, "created second"));
    }
    // The log order shows the registry deleted its items head first.
    EXPECT_EQ(log, (std::vector<std::string>{"created first", "created second"}));

    // Singletons enter the registry when they are built, so its order is
    // their creation order; one deleted through the registry is gone.
    SecondSingleton* second = SecondSingleton::Instance();
    // SecondSingleton was requested first, so its position in the registry must be lower than
    // FirstSingleton's.
    FirstSingleton* first = FirstSingleton::Instance();
    // Both positions start at -1, so a singleton missing from the registry fails the checks below.
    int secondAt = -1, firstAt = -1, i = 0;
    IteratorPtr<I_AutoFree> it(SingletonRegistry::Get().GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next(), ++i) {
        secondAt = it->CurrentItem() == second ? i : secondAt;
        firstAt = it->CurrentItem() == first ? i : firstAt;
    }
    EXPECT_GE(secondAt, 0);
    EXPECT_GT(firstAt, secondAt);
    // Removing a singleton from the registry deletes it, so Exists turns false afterwards.
    SingletonRegistry::Get().Remove(*second);
    EXPECT_FALSE(SecondSingleton::Exists());
    FirstSingleton::Reset();
}

struct Recorder : Observer {
    void ObserverUpdate(Observable& subject, ObservableData* data) override {
        calls.push_back(name);
        lastData = data;
        if (removeSelf) {
            // Detaching happens while the subject is still notifying, which is what the second
            // Observable test exercises.
            subject.RemoveObserver(*this);
        }
    }
    std::string name;
    std::vector<std::string>& calls;
    bool removeSelf = false;
    ObservableData* lastData = nullptr;
    // calls is a reference, so the vector must outlive the Recorder.
    Recorder(std::string n, std::vector<std::string>& c) : name(std::move(n)), calls(c) {}
};

// NotifyObservers reaches no one until SetChanged. Observers are then called in the order they
// were added and given the payload pointer, and the changed flag is cleared, so an immediate
// second notify calls no one.
TEST(Observable, NotifiesOnlyWhenChangedAndClearsTheFlag) {
    std::vector<std::string> calls;
    Recorder a("a", calls), b("b", calls);
    Observable subject;
    subject.AddObserver(a);
    subject.AddObserver(b);
    subject.NotifyObservers();
    EXPECT_TRUE(calls.empty());

    ObservableData payload;
    subject.SetChanged();
    subject.NotifyObservers(&payload);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.lastData, &payload);
    EXPECT_FALSE(subject.HasChanged());
    subject.NotifyObservers();
    EXPECT_EQ(calls.size(), 2u);
}

// b removes itself during the first notification, yet c is still called. After that, two observers
// remain, and a second round calls only a and c.
TEST(Observable, ObserverRemovingItselfDoesNotStopTheOthers) {
    std::vector<std::string> calls;
    Recorder a("a", calls), b("b", calls), c("c", calls);
    b.removeSelf = true;
    Observable subject;
    subject.AddObserver(a);
    subject.AddObserver(b);
    subject.AddObserver(c);
    subject.SetChanged();
    subject.NotifyObservers();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(subject.CountObservers(), 2);
    subject.SetChanged();
    subject.NotifyObservers();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c", "a", "c"}));
}

} // namespace
