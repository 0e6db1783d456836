#include "net/master_queue.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

// True when field 2 of the line split at TAB in quote mode (ParseMasterScriptEntry's
// script) is not empty.
bool HasScript(std::string_view line) {
    int field = 0;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsDbcsLeadByte(static_cast<unsigned char>(c))) {
            if (field == 2) return true;
            ++i;
        } else if (IsQuote(c)) {
            quoted = !quoted;
        } else if (c == '\t' && !quoted) {
            if (++field > 2) return false;
        } else {
            if (field == 2) return true;
            if (c == '\\' && i + 1 < line.size() && IsQuote(line[i + 1])) ++i;
        }
    }
    return false;
}

}  // namespace

size_t MasterQueue::Fill(std::string list) {
    Clear();
    list.resize(std::min(list.size(), list.find('\0')));
    // At most one mark per line; pages reserved and never written take no memory.
    marks_.reserve(std::min<size_t>(std::count(list.begin(), list.end(), '\n') + 1, kMaxMasterEntries));
    // Each line is unquoted in place: what is kept never runs ahead of what is read.
    char* bytes = list.data();
    const size_t size = list.size();
    size_t kept = 0;
    size_t dropped = 0;
    bool quoted = false;
    size_t lineStart = 0;
    auto endLine = [&] {
        const bool hasScript = HasScript(std::string_view(bytes + lineStart, kept - lineStart));
        if (marks_.size() == kMaxMasterEntries) {  // full: the rest of the list is dropped
            if (hasScript) ++dropped;
            kept = lineStart;
            return;
        }
        if (!hasScript) kept = lineStart;
        Append(kept, hasScript);
        lineStart = kept;
    };
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (IsDbcsLeadByte(static_cast<unsigned char>(c))) {
            bytes[kept++] = c;
            if (i + 1 < size) bytes[kept++] = bytes[++i];
        } else if (IsQuote(c)) {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < size && IsQuote(bytes[i + 1])) {
            bytes[kept++] = bytes[++i];
        } else if (c == '\n' && !quoted) {
            endLine();
        } else {
            bytes[kept++] = c;
        }
    }
    endLine();  // the last line, possibly empty (so an empty list gives one empty entry)
    list.resize(kept);
    if (kept < list.capacity() / 2) list.shrink_to_fit();  // mostly lines without a script
    text_ = std::move(list);
    return dropped;
}

void MasterQueue::Append(size_t end, bool hasScript) {
    ++count_;
    if (!hasScript) {
        ++emptyAtEnd_;
        return;
    }
    marks_.push_back(Mark{static_cast<uint32_t>(end), static_cast<uint32_t>(emptyAtEnd_)});
    emptyAtEnd_ = 0;
}

void MasterQueue::PushBack(const std::string& entry) {
    if (!HasScript(entry)) {
        Append(text_.size(), false);
        return;
    }
    text_ += entry;
    Append(text_.size(), true);
}

void MasterQueue::PopFront(std::string& entry) {
    entry.clear();
    if (count_ == 0) return;
    --count_;
    if (head_ < marks_.size()) {
        Mark& mark = marks_[head_];
        if (mark.emptyBefore > 0) {
            --mark.emptyBefore;
        } else {
            const size_t start = head_ == 0 ? 0 : marks_[head_ - 1].end;
            entry.assign(text_, start, mark.end - start);
            ++head_;
        }
    } else {
        --emptyAtEnd_;
    }
    if (count_ == 0) Clear();
}

void MasterQueue::Clear() {
    std::string().swap(text_);
    std::vector<Mark>().swap(marks_);
    head_ = emptyAtEnd_ = count_ = 0;
}

std::vector<std::string> MasterQueue::Entries() const {
    std::vector<std::string> out;
    for (size_t i = head_; i < marks_.size(); ++i) {
        out.insert(out.end(), marks_[i].emptyBefore, std::string());
        const size_t start = i == 0 ? 0 : marks_[i - 1].end;
        out.push_back(text_.substr(start, marks_[i].end - start));
    }
    out.insert(out.end(), emptyAtEnd_, std::string());
    return out;
}
