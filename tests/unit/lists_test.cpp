// PointerList, TextList and PairList.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lists.h"

namespace {

// Records the indices that Clear hands to the virtual RemoveAt.
class RecordingList : public PointerList {
public:
    void RemoveAt(int32_t index) override {
        removed.push_back(index);
        // The removal itself is left to the base class; without this call Clear would record
        // indices but the elements would stay.
        PointerList::RemoveAt(index);
    }
    std::vector<int32_t> removed;
};

std::vector<std::string> Contents(const TextList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetString(i));
    return out;
}

}  // namespace

TEST(PointerListTest, InsertRemoveAndAccess) {
    int a = 1, b = 2, c = 3, d = 4;
    PointerList list;
    list.PushBack(&b);
    // An index equal to Count appends: with a and b held, d goes in at 2, and then c at 2 moves d
    // to 3. The values 1 to 4 therefore stand at indices 0 to 3.
    list.InsertAt(0, &a);
    list.InsertAt(2, &d);
    list.InsertAt(2, &c);
    ASSERT_EQ(list.Count(), 4);
    void* element = &a;
    for (int32_t i = 0; i < 4; ++i) {
        list.GetAt(element, i);
        EXPECT_EQ(*static_cast<int*>(element), i + 1);
    }
    // The nearest invalid indices on either side, as Count is 4. The element is set to a real
    // pointer before each call, so GetAt must overwrite it with null, while RemoveAt must change
    // nothing.
    for (int32_t bad : {-1, 4}) {
        element = &a;
        list.GetAt(element, bad);
        EXPECT_EQ(element, nullptr);
        list.RemoveAt(bad);
        EXPECT_EQ(list.Count(), 4);
    }
    // Takes out b, so the pops below meet a, c and d, and then an empty list that gives null.
    list.RemoveAt(1);
    list.PopFront(element);
    EXPECT_EQ(element, &a);
    list.PopFront(element);
    EXPECT_EQ(element, &c);
    list.PopFront(element);
    EXPECT_EQ(element, &d);
    element = &a;
    list.PopFront(element);
    EXPECT_EQ(element, nullptr);
}

TEST(PointerListTest, ClearRemovesFromTheLastThroughTheVirtualSlot) {
    int x = 0;
    RecordingList list;
    for (int i = 0; i < 3; ++i) list.PushBack(&x);
    PointerList& base = list;
    // Called through the base type, so the recorded indices show that Clear dispatches to the
    // override. Going from last to first keeps each remaining index valid: 2, 1, 0.
    base.Clear();
    EXPECT_EQ(list.removed, (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(TextListTest, KeepsOwnCopies) {
    std::string text = "one";
    TextList list;
    list.PushBack(text);
    // Changing the source after the push shows that the list holds a copy and no reference.
    text = "changed";
    list.InsertAt(0, "zero");
    list.InsertAt(2, "two");
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"zero", "one", "two"}));
}

TEST(TextListTest, InvalidIndicesGiveEmptyTextAndZero) {
    TextList list;
    list.PushBack("12abc");
    list.PushBack("-3");
    // Both outputs start with values that a call leaving them untouched would keep, so the checks
    // see that they are really reset.
    std::string text = "stale";
    int32_t value = 99;
    for (int32_t bad : {-1, 2}) {
        list.GetString(text, bad);
        EXPECT_EQ(text, "");
        list.GetInt(value, bad);
        EXPECT_EQ(value, 0);
    }
    list.GetInt(value, 0);
    // Reading a number stops at the first character that does not belong to it: "12abc" gives 12.
    EXPECT_EQ(value, 12);
    EXPECT_EQ(list.GetInt(1), -3);
}

TEST(TextListTest, PopFrontTakesTheFirstString) {
    TextList list;
    list.PushBack("a");
    list.PushBack("b");
    std::string text;
    list.PopFront(text);
    EXPECT_EQ(text, "a");
    list.PopFront(text);
    EXPECT_EQ(text, "b");
    text = "stale";
    list.PopFront(text);
    EXPECT_EQ(text, "");
}

// The sanitizer build reports any string these lists fail to release.
TEST(TextListTest, ReleasesStringsThroughEveryPath) {
    TextList list;
    for (const char* s : {"a", "b", "c", "d"}) list.PushBack(s);
    PointerList& base = list;
    // Removing through the base type must still reach the code that releases the string, since
    // PointerList knows only pointers.
    base.RemoveAt(1);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"a", "c", "d"}));
    base.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Left in the list on purpose, so that the destructor has a string to release.
    list.PushBack("held at destruction");
    auto* owned = new TextList;
    owned->PushBack("x");
    // Deleting through the base type needs a virtual destructor, or the string held here would not
    // be released properly.
    delete static_cast<PointerList*>(owned);
}

TEST(PairListTest, QueuesPairsInOrder) {
    PairList queue;
    queue.PushPair("TIPC.M demo", "say hello");
    // An empty second string still counts as an entry, so a popped pair has two strings.
    queue.PushPair("TIPC.M other", "");
    TextList out;
    // PopFront replaces what the output list held, and an empty queue leaves that list empty.
    out.PushBack("stale");
    queue.PopFront(out);
    EXPECT_EQ(Contents(out), (std::vector<std::string>{"TIPC.M demo", "say hello"}));
    queue.PopFront(out);
    EXPECT_EQ(Contents(out), (std::vector<std::string>{"TIPC.M other", ""}));
    queue.PopFront(out);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(queue.Count(), 0);
}

TEST(PairListTest, ReleasesHeldPairs) {
    PairList queue;
    queue.PushPair("a", "b");
    queue.PushPair("c", "d");
    queue.PushPair("e", "f");
    // One index covers a whole pair, so the count goes from 3 to 2 and both strings of the pair
    // are released.
    queue.RemoveAt(0);
    EXPECT_EQ(queue.Count(), 2);
    // Destruction releases the two pairs still held (checked by the sanitizer build).
}
