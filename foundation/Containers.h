// The system's own pointer list, iterator and queue. Every object graph of
// the program (cells, banks, elements, pins, observers, devices, events) is
// held in these, with explicit ownership per list.
#pragma once

class I_AutoFree {
public:
    virtual ~I_AutoFree() = default;
};

template <class T> class I_Iterator {
public:
    virtual ~I_Iterator() = default;
    virtual void Begin() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() = 0;
    virtual T* CurrentItem() = 0;
};

template <class T> class I_List {
public:
    virtual ~I_List() = default;
    virtual void Insert(T& item) = 0;
    virtual void Insert(T* item) = 0;
    virtual void Remove(T& item) = 0;
    virtual I_Iterator<T>* GetIterator() = 0;
    virtual bool Contains(T& item) = 0;
    virtual void Empty() = 0;
    virtual void Empty(bool reverse) = 0;
};

template <class T> class T_SimpleListIterator;

template <class T> class T_SimpleList : public I_List<T> {
public:
    struct Node {
        T* item;
        Node* prev;
        Node* next;
    };

    explicit T_SimpleList(bool ownsItems = false) : ownsItems_(ownsItems) {}
    ~T_SimpleList() override { Empty(false); }

    T_SimpleList(const T_SimpleList&) = delete;
    T_SimpleList& operator=(const T_SimpleList&) = delete;

    void Insert(T& item) override {
        Node* node = new Node{&item, tail_, nullptr};
        if (tail_) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        ++count_;
    }
    // Goes through the virtual table so that a subclass overriding the
    // reference form changes both.
    void Insert(T* item) override { this->Insert(*item); }

    void Remove(T& item) override {
        for (Node* n = head_; n; n = n->next) {
            if (n->item == &item) {
                unlink(n);
                return;
            }
        }
    }

    bool Contains(T& item) override {
        for (Node* n = head_; n; n = n->next) {
            if (n->item == &item) {
                return true;
            }
        }
        return false;
    }

    void Empty() override { Empty(false); }
    void Empty(bool reverse) override {
        while (head_) {
            unlink(reverse ? tail_ : head_);
        }
        head_ = tail_ = nullptr;
        count_ = 0;
    }

    I_Iterator<T>* GetIterator() override { return new T_SimpleListIterator<T>(*this, false); }

    int GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    bool OwnsItems() const { return ownsItems_; }
    void SetOwnsItems(bool owns) { ownsItems_ = owns; }

    // First and last items, or null; used by the queue consumers.
    T* GetFirst() const { return head_ ? head_->item : nullptr; }
    T* GetLast() const { return tail_ ? tail_->item : nullptr; }
    // Takes the head item out without deleting it, whatever the ownership.
    T* PopFirst() {
        if (!head_) {
            return nullptr;
        }
        Node* n = head_;
        T* item = n->item;
        detach(n);
        return item;
    }
    // The item at a position from the head, or null.
    T* GetAt(int index) const {
        Node* n = head_;
        for (int i = 0; n && i < index; ++i) {
            n = n->next;
        }
        return (index >= 0 && n) ? n->item : nullptr;
    }

    Node* headNode() const { return head_; }
    Node* tailNode() const { return tail_; }

private:
    void detach(Node* n) {
        if (n->prev) {
            n->prev->next = n->next;
        } else {
            head_ = n->next;
        }
        if (n->next) {
            n->next->prev = n->prev;
        } else {
            tail_ = n->prev;
        }
        --count_;
        delete n;
    }
    void unlink(Node* n) {
        T* item = n->item;
        detach(n);
        if (ownsItems_) {
            destroy(item);
        }
    }
    // Out of line: keeps the compiler from flagging lists of objects that
    // live on the stack, which are never owning.
    [[gnu::noinline]] static void destroy(T* item) { delete item; }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    bool ownsItems_;
    int count_ = 0;
};

// Fetches the following node before the loop body runs, so the body may
// remove (and in an owning list delete) the current item.
template <class T> class T_SimpleListIterator : public I_Iterator<T> {
public:
    using Node = typename T_SimpleList<T>::Node;

    T_SimpleListIterator(T_SimpleList<T>& list, bool reverse) : list_(list), reverse_(reverse) {
        Begin();
    }

    void Begin() override {
        current_ = reverse_ ? list_.tailNode() : list_.headNode();
        next_ = current_ ? step(current_) : nullptr;
    }
    void Next() override {
        current_ = next_;
        next_ = current_ ? step(current_) : nullptr;
    }
    bool IsDone() override { return current_ == nullptr; }
    T* CurrentItem() override { return current_ ? current_->item : nullptr; }

private:
    Node* step(Node* n) const { return reverse_ ? n->prev : n->next; }

    T_SimpleList<T>& list_;
    Node* current_ = nullptr;
    Node* next_ = nullptr;
    bool reverse_;
};

// Deletes the iterator it holds when the scope is left, exceptions included.
template <class T> class IteratorPtr {
public:
    explicit IteratorPtr(I_Iterator<T>* it) : it_(it) {}
    ~IteratorPtr() { delete it_; }
    IteratorPtr(const IteratorPtr&) = delete;
    IteratorPtr& operator=(const IteratorPtr&) = delete;

    I_Iterator<T>* operator->() const { return it_; }
    I_Iterator<T>& operator*() const { return *it_; }
    I_Iterator<T>* get() const { return it_; }

private:
    I_Iterator<T>* it_;
};

// First-in first-out queue: items go in at the tail, consumers take them from
// the head.
template <class T> class T_Stack : public T_SimpleList<T> {
public:
    explicit T_Stack(bool ownsItems = false) : T_SimpleList<T>(ownsItems) {}
    void Insert(T& item) override { T_SimpleList<T>::Insert(item); }
    void Insert(T* item) override { T_SimpleList<T>::Insert(*item); }
    void Empty() override { T_SimpleList<T>::Empty(false); }
    using T_SimpleList<T>::Empty;
};
