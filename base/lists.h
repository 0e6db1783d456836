// The list classes that carry tokens, lines, queues and menus: PointerList (untyped,
// not owning), TextList (owns its strings) and PairList (owns two-string TextLists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PointerList {
public:
    PointerList() = default;
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;

    // Inserts before index (0..Count; not tested).
    virtual void InsertAt(int32_t index, void* element);
    virtual int32_t Count() const;
    // Removes the element at index when 0 <= index < Count.
    virtual void RemoveAt(int32_t index);
    // Removes from the last element to the first through RemoveAt.
    virtual void Clear();
    // Gives and removes the first element (null when empty), without releasing it.
    virtual void PopFront(void*& element);
    // Gives the element at index, or null.
    virtual void GetAt(void*& element, int32_t index) const;
    virtual void PushBack(void* element);
    virtual ~PointerList();

protected:
    std::vector<void*> items_;
};

class TextList : public PointerList {
public:
    TextList() = default;
    ~TextList() override;

    void RemoveAt(int32_t index) override;
    using PointerList::Clear;

    void PushBack(const std::string& text);
    void InsertAt(int32_t index, const std::string& text);
    // The string at index, or the empty text.
    void GetString(std::string& text, int32_t index) const;
    std::string GetString(int32_t index) const;
    // The string at index converted like atoi, or 0.
    void GetInt(int32_t& value, int32_t index) const;
    int32_t GetInt(int32_t index) const;
    // Moves the first string out (empty text when the list is empty).
    void PopFront(std::string& text);

private:
    using PointerList::GetAt;
    using PointerList::InsertAt;
    using PointerList::PopFront;
    using PointerList::PushBack;
};

class PairList : public PointerList {
public:
    PairList() = default;
    ~PairList() override;

    void RemoveAt(int32_t index) override;
    void PushPair(const std::string& first, const std::string& second);
    // Clears out, then appends copies of the first pair's strings and removes that pair.
    void PopFront(TextList& out);

private:
    using PointerList::PopFront;
    using PointerList::PushBack;
};
