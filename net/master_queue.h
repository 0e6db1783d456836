// The master-script entries waiting for saynext, kept compactly: the entries' bytes one
// after the other in one block (the list's own, reused), an 8-byte end mark per entry, and
// lines without a script (empty or malformed) kept as a count only. A list never takes
// more than its own size plus kMaxMasterEntries marks, and an emptied queue gives all of
// its memory back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most entries with a script that one list puts into the queue; the rest of a longer
// list is dropped (and the reload says so).
constexpr size_t kMaxMasterEntries = 2000000;

class MasterQueue {
public:
    // Replaces the queue by the lines of `list` up to its first zero byte, split at LF in
    // quote mode as SplitTokens splits them (so a quote opened in one line runs on until it
    // is closed). A line whose script field is empty, as ParseMasterScriptEntry reads it,
    // becomes an empty entry. Once kMaxMasterEntries entries with a script are queued, the
    // rest of the list is dropped; answers how many entries with a script that were.
    size_t Fill(std::string list);
    // Appends one entry as it stands.
    void PushBack(const std::string& entry);
    // Gives and removes the first entry (the empty text when the queue is empty).
    void PopFront(std::string& entry);
    // Removes every entry and gives the memory back.
    void Clear();
    size_t Count() const { return count_; }
    // Every entry in order (for tests).
    std::vector<std::string> Entries() const;

private:
    struct Mark {
        uint32_t end;           // where the entry's bytes end in text_
        uint32_t emptyBefore;   // empty entries waiting before it
    };
    void Append(size_t end, bool hasScript);
    std::string text_;
    std::vector<Mark> marks_;
    size_t head_ = 0;           // the first mark not yet taken
    size_t emptyAtEnd_ = 0;     // empty entries after the last mark
    size_t count_ = 0;
};
