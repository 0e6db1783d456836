// Cuts a byte stream into lines for the standard-input readers of every system: without
// the LF, and with a CR before it removed. Of a line longer than kMaxLine bytes only the
// first kMaxLine are handed over, the rest is dropped; a last line without LF is handed
// over by Finish.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class LineSplitter {
public:
    static constexpr size_t kMaxLine = 1023;
    explicit LineSplitter(std::function<void(std::string)> onLine) : onLine_(std::move(onLine)) {}

    void Feed(const char* bytes, size_t size) {
        pending_.append(bytes, size);
        size_t start = 0;
        for (;;) {
            size_t lf = pending_.find('\n', start);
            if (lf == std::string::npos) break;
            size_t end = lf;
            if (end > start && pending_[end - 1] == '\r') --end;
            if (!discarding_) onLine_(pending_.substr(start, std::min(end - start, kMaxLine)));
            discarding_ = false;
            start = lf + 1;
        }
        pending_.erase(0, start);
        if (discarding_) {
            pending_.clear();
        } else if (pending_.size() > kMaxLine) {
            onLine_(pending_.substr(0, kMaxLine));
            pending_.clear();
            discarding_ = true;
        }
    }

    void Finish() {
        if (!pending_.empty() && !discarding_) {
            if (pending_.back() == '\r') pending_.pop_back();
            onLine_(pending_.substr(0, kMaxLine));
        }
        pending_.clear();
        discarding_ = false;
    }

private:
    std::function<void(std::string)> onLine_;
    std::string pending_;
    bool discarding_ = false;  // the rest of a line that was handed over cut
};

}  // namespace platform
