// PointerList, TextList and PairList: growable arrays of element pointers.
#include "base/lists.h"

#include "base/number.h"

// --- PointerList: does not own its elements ---

void PointerList::InsertAt(int32_t index, void* element) { items_.insert(items_.begin() + index, element); }

int32_t PointerList::Count() const { return static_cast<int32_t>(items_.size()); }

void PointerList::RemoveAt(int32_t index) {
    if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

// RemoveAt is virtual, so in the owning lists this also deletes the elements. Going from the back
// avoids shifting the rest.
void PointerList::Clear() {
    while (Count() != 0) RemoveAt(Count() - 1);
}

void PointerList::PopFront(void*& element) {
    element = nullptr;
    if (items_.empty()) return;
    element = items_.front();
    // Erasing at the front shifts all remaining pointers, so the cost grows with the length of the
    // list.
    items_.erase(items_.begin());
}

void PointerList::GetAt(void*& element, int32_t index) const {
    element = nullptr;
    if (index >= 0 && index < Count()) element = items_[index];
}

void PointerList::PushBack(void* element) { items_.push_back(element); }

// Releases only the pointer array. The derived part is already gone here and a virtual call would
// reach PointerList::RemoveAt, which is why the owning classes call Clear in their own
// destructors.
PointerList::~PointerList() = default;

// --- TextList: every element is an owned std::string ---

TextList::~TextList() { Clear(); }

void TextList::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count()) return;
    // The range test must come first, since items_[index] is unchecked. The string is deleted
    // while its pointer is still in the list; the base call then drops the pointer.
    delete static_cast<std::string*>(items_[index]);
    PointerList::RemoveAt(index);
}

void TextList::PushBack(const std::string& text) { PointerList::PushBack(new std::string(text)); }

void TextList::InsertAt(int32_t index, const std::string& text) {
    PointerList::InsertAt(index, new std::string(text));
}

// An index out of range and a stored empty string give the same result; compare with Count() to
// tell them apart.
void TextList::GetString(std::string& text, int32_t index) const {
    text.clear();
    void* element;
    GetAt(element, index);
    if (element) text = *static_cast<const std::string*>(element);
}

std::string TextList::GetString(int32_t index) const {
    std::string text;
    GetString(text, index);
    return text;
}

void TextList::GetInt(int32_t& value, int32_t index) const {
    value = 0;
    void* element;
    GetAt(element, index);
    // Text that is not a number also gives 0, just like a missing element.
    if (element) value = Atoi(*static_cast<const std::string*>(element));
}

int32_t TextList::GetInt(int32_t index) const {
    int32_t value;
    GetInt(value, index);
    return value;
}

void TextList::PopFront(std::string& text) {
    text.clear();
    void* element;
    PointerList::PopFront(element);
    if (!element) return;
    std::string* owned = static_cast<std::string*>(element);
    text = std::move(*owned);
    // The base PopFront only unlinks the pointer, so the string has to be deleted here.
    delete owned;
}

// --- PairList: every element is an owned TextList of two strings ---

PairList::~PairList() { Clear(); }

void PairList::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count()) return;
    // Deleting the TextList runs its destructor, which frees both strings.
    delete static_cast<TextList*>(items_[index]);
    PointerList::RemoveAt(index);
}

void PairList::PushPair(const std::string& first, const std::string& second) {
    TextList* pair = new TextList;
    pair->PushBack(first);
    pair->PushBack(second);
    PointerList::PushBack(pair);
}

// Lists cannot be copied, so the strings are copied one by one. Afterwards a Count() of 0 in out
// means there was no pair, while a pair of two empty strings gives 2.
void PairList::PopFront(TextList& out) {
    out.Clear();
    void* element;
    PointerList::PopFront(element);
    if (!element) return;
    TextList* pair = static_cast<TextList*>(element);
    for (int32_t i = 0; i < pair->Count(); ++i) out.PushBack(pair->GetString(i));
    delete pair;
}
