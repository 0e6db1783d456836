// The tokeniser: SplitTokens and GetToken in both modes, with any separator, over bytes that
// hold double-byte characters cut anywhere; and the small text routines beside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/lists.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char separator = static_cast<char>(data[0]);
    const bool quoteMode = (data[1] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    TextList tokens;
    const int32_t count = SplitTokens(tokens, text, separator, quoteMode);
    if (count != tokens.Count() || count < 1) std::abort();
    std::string joined;
    for (int32_t i = 0; i < count; ++i) {
        const std::string token = tokens.GetString(i);
        // GetToken splits the whole text again: the first tokens, the last and one past it.
        if (i < 4 || i == count - 1) {
            std::string got;
            GetToken(got, text, separator, i, quoteMode);
            if (got != token) std::abort();
        }
        Atoi(token);
        if (i > 0) joined += separator;
        joined += token;
    }
    std::string past = "x";
    GetToken(past, text, separator, count, quoteMode);
    if (!past.empty()) std::abort();
    // Without quote mode every byte is either in a token or the separator between two.
    if (!quoteMode && joined != text) std::abort();

    std::string trimmed = text;
    TrimSpaces(trimmed);
    if (trimmed.size() > text.size()) std::abort();
    std::string removed = text;
    RemoveChar(removed, separator);
    if (removed.size() > text.size()) std::abort();
    return 0;
}
