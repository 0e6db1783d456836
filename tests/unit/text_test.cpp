// The tokeniser, the line reader and the small text routines.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "base/lists.h"
#include "base/text.h"
#include "test_support.h"

using test_support::ProgramDirectoryTest;
using test_support::WriteBytes;

namespace {

// Copies the list into a vector, so that GoogleTest can compare it whole and print both sides when
// they differ.
std::vector<std::string> Contents(const TextList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetString(i));
    return out;
}

// One call of SplitTokens with the tokens it must give. The name appears in the trace of a
// failure.
struct SplitCase {
    const char* name;
    std::string text;
    char separator;
    bool quoteMode;
    std::vector<std::string> tokens;
};

// "\x95\x5C" is a Shift_JIS character whose trail byte is the backslash.
const SplitCase kSplitCases[] = {
    {"quoted words group", "say 'hello world'", ' ', true, {"say", "hello world"}},
    {"empty quotes give an empty token", "say ''", ' ', true, {"say", ""}},
    {"double separator", "a,,b", ',', true, {"a", "", "b"}},
    {"empty text", "", ' ', true, {""}},
    {"leading separator", " say", ' ', true, {"", "say"}},
    {"trailing separator", "a ", ' ', true, {"a", ""}},
    {"quotes join the parts around them", "a'b c'd", ' ', true, {"ab cd"}},
    {"apostrophe closed by double quote", "say 'a\"b c", ' ', true, {"say", "ab", "c"}},
    {"unclosed quote keeps the rest", "say \"open rest of line", ' ', true, {"say", "open rest of line"}},
    {"escaped double quote opens nothing", "\\\"x y\\\"", ' ', true, {"\"x", "y\""}},
    {"escaped apostrophe", "it\\'s ok", ' ', true, {"it's", "ok"}},
    {"backslash before other byte stays", "a\\x", ' ', true, {"a\\x"}},
    {"backslash before separator stays", "a\\ b", ' ', true, {"a\\", "b"}},
    {"backslash at the end", "a\\", ' ', true, {"a\\"}},
    {"no escape for the backslash itself", "\\\\'a b'", ' ', true, {"\\'a", "b"}},
    {"trail byte 0x5C is no escape", "say \x95\x5C'a b'", ' ', true, {"say", "\x95\x5C" "a b"}},
    {"lead byte at the very end", "a \x95", ' ', true, {"a", "\x95"}},
    {"quote mode off keeps quotes", "a 'b c'", ' ', false, {"a", "'b", "c'"}},
    {"quote mode off keeps escapes", "a\\\"b", ' ', false, {"a\\\"b"}},
    {"tab separator", "demo\tsay 'hello world'", '\t', false, {"demo", "say 'hello world'"}},
    {"line feed separator", "l1\nl2\n", '\n', true, {"l1", "l2", ""}},
};

}  // namespace

// Runs each case twice on the same list, first without a limit and then with a limit of two
// tokens.
TEST(SplitTokensTest, FollowsTheTokenRules) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        TextList list;
        // An entry already in the list must be gone afterwards: SplitTokens replaces the contents
        // and does not append to them.
        list.PushBack("left over");
        int32_t count = SplitTokens(list, c.text, c.separator, c.quoteMode);
        EXPECT_EQ(Contents(list), c.tokens);
        EXPECT_EQ(count, list.Count());
        // Asked for the first two only: the same first tokens.
        const auto first = Contents(list);
        // The list still holds the full result here, so this also checks that it is emptied again.
        // Text with one token, such as the empty text, gives 1 and not 2. The expected tokens were
        // copied before, as this call overwrites them.
        EXPECT_EQ(SplitTokens(list, c.text, c.separator, c.quoteMode, 2), std::min<int32_t>(2, count));
        EXPECT_EQ(Contents(list), std::vector<std::string>(first.begin(), first.begin() + std::min<int32_t>(2, count)));
    }
}

// The token is 5000 bytes long with a different byte at index 4095, so a cut there, or a byte lost
// at that place, changes the comparison. The token after it shows that splitting goes on at the
// right place.
TEST(SplitTokensTest, KeepsTokensLongerThan4095BytesWhole) {
    std::string longToken(5000, 'x');
    longToken[4095] = 'y';
    TextList list;
    ASSERT_EQ(SplitTokens(list, "say " + longToken + " end", ' ', true), 3);
    EXPECT_EQ(list.GetString(1), longToken);
    EXPECT_EQ(list.GetString(2), "end");
}

// Indexes count from 0. An index past the last token, as 2 is in "a b", and a negative one both
// give empty text, and what the output string held before must not remain.
TEST(GetTokenTest, GivesTheTokenOrEmptyText) {
    std::string out = "stale";
    GetToken(out, "demo\tsay 'x y'", '\t', 1, false);
    EXPECT_EQ(out, "say 'x y'");
    GetToken(out, "a 'b c' d", ' ', 1, true);
    EXPECT_EQ(out, "b c");
    GetToken(out, "a b", ' ', 2, true);
    EXPECT_EQ(out, "");
    // The call before left the string empty, so it needs new contents for the next check to prove
    // something.
    out = "stale";
    GetToken(out, "a b", ' ', -1, true);
    EXPECT_EQ(out, "");
}

// Leading white space and one sign are accepted, and reading stops at the first byte that is no
// digit, so "0x10" gives 0 and "- 5" gives 0. Values beyond the range stop at its ends: 2147483648
// becomes INT32_MAX.
TEST(AtoiTest, HasAtoiSemanticsWithoutOverflow) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12abc", 12}, {"  -7", -7}, {"+5", 5}, {"\t\r\n 42", 42}, {"abc", 0}, {"", 0},
        {"- 5", 0}, {"0x10", 0}, {"007", 7}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX}, {"-2147483649", INT32_MIN}, {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(Atoi(c.text), c.value) << '"' << c.text << '"';
}

// Checks the std::string and the char buffer forms against the same table. Blanks alone are
// trimmed: a tab stays, and so does a blank behind an outer tab. Text made of nothing but blanks
// becomes empty.
TEST(TrimSpacesTest, RemovesOnlyOuterBlanks) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"    ", ""}, {"", ""}, {"\ta \t", "\ta \t"}, {"x", "x"}, {" \x95\x5C ", "\x95\x5C"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        TrimSpaces(text);
        EXPECT_EQ(text, c.out) << '"' << c.in << '"';
        // Big enough for the table's entries; a longer one needs a larger buffer, since strcpy
        // does not check.
        char buffer[32];
        std::strcpy(buffer, c.in);
        TrimSpaces(buffer);
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
}

// A byte that is the second half of a two-byte character is not a match. In the second case the
// first 0x5C belongs to the pair and stays, while the two single backslashes go.
TEST(RemoveCharTest, RemovesSingleBytesAndKeepsPairs) {
    const struct {
        const char* in;
        char c;
        const char* out;
    } cases[] = {
        {"a\nb\n", '\n', "ab"},
        {"\x95\x5C\\x\\", '\\', "\x95\x5Cx"},
        {"aaa", 'a', ""},
        {"\x81\x40 \x81\x40", ' ', "\x81\x40\x81\x40"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        RemoveChar(text, c.c);
        EXPECT_EQ(text, c.out) << '"' << c.in << '"';
        char buffer[32];
        std::strcpy(buffer, c.in);
        RemoveChar(buffer, c.c);
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
}

// The clock may move on to the next second during the test, so the time is taken before and after
// the call and either text is accepted.
TEST(CurrentTimeTextTest, IsCtimeWithoutLineFeed) {
    std::time_t before = std::time(nullptr);
    // std::ctime returns a pointer to a shared buffer, so the text is copied before a later call
    // can overwrite it.
    std::string before_text = std::ctime(&before);
    std::string text;
    CurrentTimeText(text);
    std::time_t after = std::time(nullptr);
    std::string after_text = std::ctime(&after);
    // The ctime text is 25 characters with its line feed, so 24 remain.
    ASSERT_EQ(text.size(), 24u);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] "
                                                  "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
        << text;
    EXPECT_TRUE(text == before_text.substr(0, 24) || text == after_text.substr(0, 24)) << text;
}

class ReadLinesTest : public ProgramDirectoryTest {};

// A carriage return goes only together with the line feed after it; a lone one stays in the line.
// The 3000 byte line comes in pieces of 1022, 1022 and 956 bytes, and the last line counts without
// a line feed.
TEST_F(ReadLinesTest, TextModeLinesAndPieces) {
    std::string path = dir_.File("commands.txt");
    WriteBytes(path, "first\r\n\r\nlone\rcr\r\n" + std::string(3000, 'L') + "\r\nunix\nlast");
    TextList lines;
    ReadLines(lines, path);
    EXPECT_EQ(Contents(lines), (std::vector<std::string>{"first", "", "lone\rcr", std::string(1022, 'L'),
                                                         std::string(1022, 'L'), std::string(956, 'L'),
                                                         "unix", "last"}));
}

// Checks lengths around the limit: 1021 fits in one piece, 1023 leaves a second piece of 1 byte,
// and 2044 = 2 * 1022 fills two pieces and leaves an empty third.
TEST_F(ReadLinesTest, PiecesAreCutAsFgetsCutsThem) {
    // A line of exactly 1022 bytes fills one read; its line feed comes as an empty piece.
    const struct {
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {{1021, {1021}}, {1022, {1022, 0}}, {1023, {1022, 1}}, {2044, {1022, 1022, 0}}};
    for (const auto& c : cases) {
        std::string path = dir_.File("piece.txt");
        WriteBytes(path, std::string(c.length, 'p') + "\r\nnext\r\n");
        TextList lines;
        ReadLines(lines, path);
        std::vector<size_t> lengths;
        // Stops before the last entry, which is the "next" line and is checked separately below.
        for (int32_t i = 0; i + 1 < lines.Count(); ++i) lengths.push_back(lines.GetString(i).size());
        EXPECT_EQ(lengths, c.pieces) << "line of " << c.length;
        EXPECT_EQ(lines.GetString(lines.Count() - 1), "next");
    }
}

// Byte 0x1A ends the text as in Windows text mode: the "b" before it is still a line, and what
// follows is not read.
TEST_F(ReadLinesTest, EndOfFileByteEndsTheFile) {
    std::string path = dir_.File("eof.txt");
    // The literal is split after \x1A because a hex escape takes in as many hex digits as follow,
    // and "c" is one.
    WriteBytes(path, "a\r\nb\x1A" "c\r\nd\r\n");
    TextList lines;
    ReadLines(lines, path);
    EXPECT_EQ(Contents(lines), (std::vector<std::string>{"a", "b"}));
}

// The list must also be emptied when nothing can be read, so that old lines are not taken for the
// file's contents.
TEST_F(ReadLinesTest, MissingFileGivesNoLines) {
    TextList lines;
    lines.PushBack("old");
    ReadLines(lines, dir_.File("missing.txt"));
    EXPECT_EQ(lines.Count(), 0);
    ReadLines(lines, dir_.path);  // a directory reads as no lines too
    EXPECT_EQ(lines.Count(), 0);
}
