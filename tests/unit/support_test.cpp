// Paths and files, text-mode files, MD5, Base64 and the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/services.h"
#include "platform/system.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/md5.h"
#include "support/paths.h"
#include "support/textfile.h"
#include "test_support.h"

using test_support::ReadBytes;
using test_support::WriteBytes;
namespace fs = std::filesystem;

// --- MD5 ---

TEST(Md5Test, MatchesTheRfc1321TestSuite) {
    // The lengths from 55 to 65 matter because MD5 adds one marker byte and an eight-byte length.
    // 55 bytes and these 9 fill one 64-byte block exactly, while 56 bytes already need a second
    // block.
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding and block boundaries.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text.size() << " bytes";
        char out[33];
        // The buffer is filled first, so a missing terminator shows. It has room for 32 digits and
        // the closing NUL, and nothing more.
        std::memset(out, 'x', sizeof out);
        Md5Hex(c.text, out);
        EXPECT_STREQ(out, c.digest);
    }
}

// The context must carry a partly filled block from one update to the next. Whatever the piece
// size, the digest has to equal that of the whole message.
TEST(Md5Test, PiecewiseUpdatesEqualOneUpdate) {
    std::string message;
    // Cutting the value down to a char gives bytes over the whole range, zeros included: i = 219
    // gives 1536, which is 6 times 256. Code that stopped at a NUL would fail here.
    for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
    // The sizes lie on both sides of the 64-byte block. With 200 the message is taken as 200 and
    // then 100 bytes, so one update spans several blocks.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Md5Context context;
        Md5Init(context);
        for (size_t at = 0; at < message.size(); at += piece)
            Md5Update(context, message.data() + at, std::min(piece, message.size() - at));
        unsigned char digest[16];
        Md5Final(digest, context);
        std::string hex;
        for (unsigned char b : digest) {
            char two[3];
            // Two digits and the terminator. The leading zero is needed, or a byte below 16 would
            // shorten the text.
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, Md5Hex(message)) << "pieces of " << piece;
    }
    // The letters' case must count, so two addresses that differ only in it get different digests.
    EXPECT_NE(Md5Hex("http://example.invalid/List"), Md5Hex("http://example.invalid/list"));
}

// --- Base64 ---

namespace {
std::string Encode(const std::string& bytes) {
    // Room for more than the encoded text with its line ends. The '#' filling leaves no accidental
    // NUL, so the length check below fails if the encoder does not write a terminator.
    std::vector<char> out(2 * bytes.size() + 1024, '#');
    size_t written = Base64Encode(bytes.data(), bytes.size(), out.data());
    EXPECT_EQ(std::strlen(out.data()), written);
    return std::string(out.data(), written);
}
}  // namespace

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    // One byte left over gives two characters and "==", two give three and "=". The bytes FF FE FD
    // split into the six-bit values 63, 63, 59 and 61, which are "//79" and cover the end of the
    // alphabet.
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << '"' << c.in << '"';
}

TEST(Base64Test, BreaksLinesAfter76Characters) {
    // Three bytes of 'a' encode to "YWFh"; 57 bytes fill one 76-character line.
    auto expected = [](size_t quads) {
        std::string s;
        for (size_t i = 0; i < quads; ++i) s += "YWFh";
        return s;
    };
    // 56 bytes also make 76 characters, but the last group is padded, so no line end follows. The
    // break belongs to a full 57 bytes.
    EXPECT_EQ(Encode(std::string(56, 'a')), expected(18) + "YWE=");  // 75 characters and '='
    // The line end is written as soon as the line is full, even when no more data follows.
    EXPECT_EQ(Encode(std::string(57, 'a')), expected(19) + "\r\n");
    EXPECT_EQ(Encode(std::string(58, 'a')), expected(19) + "\r\nYQ==");
    EXPECT_EQ(Encode(std::string(114, 'a')), expected(19) + "\r\n" + expected(19) + "\r\n");
    // 115 is twice 57 and one more: two full lines and a padded group that has no line end.
    EXPECT_EQ(Encode(std::string(115, 'a')), expected(19) + "\r\n" + expected(19) + "\r\nYQ==");
}

// The text is replaced by its encoding. An empty string must stay empty.
TEST(Base64Test, EncodesInPlace) {
    std::string text;
    EncodeBase64InPlace(text);
    EXPECT_EQ(text, "");
    text = "user:pass";
    EncodeBase64InPlace(text);
    EXPECT_EQ(text, "dXNlcjpwYXNz");
}

// --- Paths ---

// Whether "\x95\x5C" is one double-byte character whose second byte is a backslash's: in
// code page 932, the rule on Linux; on Windows the system's code page decides, and in a
// Western one it is a bullet and a separator.
static bool BulletIsALeadByte() { return platform::IsNameLeadByte(0x95); }

TEST(PathsTest, NormalizesSeparatorsKeepingDoubleByteCharacters) {
    using test_support::Native;
    // For the base that ends in the bytes 95 5C the result depends on the code page. If 0x95 is a
    // lead byte, the 5C belongs to the character and a separator has to be added. Otherwise the 5C
    // is already the separator and none is added. The row with a plain "/prog/" shows that the
    // base is not rewritten.
    const struct {
        std::string base;
        const char* relative;
        std::string joined;
    } cases[] = {
        {Native("/prog/"), "log\\Console.txt", Native("/prog/log/Console.txt")},
        {Native("/prog/"), "resource\\texture\\\x95\x5C\\a.png", Native("/prog/resource/texture/\x95\x5C/a.png")},
        {Native("/prog/"), "\x95\x5C\x95\x5C", Native("/prog/\x95\x5C\x95\x5C")},
        {Native("/prog/"), "a\\\x95", Native("/prog/a/\x95")},
        {Native("/prog/"), "a/b\\c", Native("/prog/a/b/c")},
        {"/prog/", "x.txt", "/prog/x.txt"},
        {Native("/prog"), "x.txt", Native("/prog/x.txt")},
        {Native("C:/\x95\x5C"), "x.txt", BulletIsALeadByte() ? Native("C:/\x95\x5C/x.txt") : "C:\\\x95\\x.txt"},
        {"", "a\\b", Native("a/b")},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.base, c.relative), c.joined) << c.relative;
    // Leading and trailing separators are converted as well, but the 5C after the lead byte 0x81
    // must not be turned into a slash.
    EXPECT_EQ(NormalizeSeparators("\\a\\\x81\x5C/"), Native("/a/\x81\x5C/"));
}

TEST(PathsTest, TakesPathsApart) {
    using test_support::Native;
    // The directory keeps its closing separator and is empty when there is none, so directory and
    // name put together give the path again in every row. A path ending in a separator has an
    // empty name.
    const struct {
        std::string path;
        std::string directory;
        const char* name;
    } cases[] = {
        {"/a/b/prog", "/a/b/", "prog"},  {"/a/b/", "/a/b/", ""},       {"file.png", "", "file.png"},
        {"log/Access.log", "log/", "Access.log"}, {"/x", "/", "x"}, {"", "", ""},
        {Native("C:/Tavik/tavik.exe"), Native("C:/Tavik/"), "tavik.exe"},
        {Native("C:/\x95\x5C"), BulletIsALeadByte() ? Native("C:/") : Native("C:/\x95\x5C"),
         BulletIsALeadByte() ? "\x95\x5C" : ""},
        // A folder named in a Western code page: the backslash after its last letter separates.
        {Native("C:/Caf\xE9/tavik.exe"),
         platform::IsNameLeadByte(0xE9) && platform::PathSeparator() == '\\' ? Native("C:/") : Native("C:/Caf\xE9/"),
         platform::IsNameLeadByte(0xE9) && platform::PathSeparator() == '\\' ? "Caf\xE9\\tavik.exe" : "tavik.exe"},
        {Native("C:/\x95\x5C/a.png"), Native("C:/\x95\x5C/"), "a.png"},
    };
    // Both halves are checked on the same path, since they have to agree on where the last
    // separator is.
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    }
}

TEST(PathsTest, ProgramDirectoryIsTheExecutablesDirectoryUnlessOverridden) {
    // Given without a closing separator. The program directory is expected to have one, because
    // file names are put directly behind it.
    OverrideProgramDirectory(test_support::Native("/some/where"));
    EXPECT_EQ(ProgramDirectory(), test_support::Native("/some/where/"));
    // An empty override brings back the directory of the executable, which also keeps the override
    // from reaching later tests.
    OverrideProgramDirectory("");
    std::string directory = ProgramDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), platform::PathSeparator());
    std::string executable = platform::ExecutablePath();
    // The check is skipped where the system does not tell the path. Otherwise the directory and
    // the file name must give the executable's path exactly.
    if (!executable.empty()) {
        EXPECT_EQ(directory + FileNameOf(executable), executable);
        // In the system's own form: no '/' where the system writes backslashes.
        if (platform::PathSeparator() != '/') {
            EXPECT_EQ(executable.find('/'), std::string::npos) << executable;
        }
    }
}

// The base fixture supplies dir_, a folder that stands in for the program directory, so names
// relative to the program land there.
class FilesTest : public test_support::ProgramDirectoryTest {};

TEST_F(FilesTest, AppendProgramFileCreatesTheDirectoryAndAppends) {
    AppendProgramFile("log\\Access.log", "one\n");
    AppendProgramFile("log\\Access.log", "two\n");
    // An empty text adds nothing to a file that exists. For a missing file, as below, it still
    // creates the file.
    AppendProgramFile("log/Access.log", "");
    EXPECT_EQ(ReadBytes(dir_.File("log/Access.log")), "one\r\ntwo\r\n");
    AppendProgramFile("empty.txt", "");
    EXPECT_TRUE(fs::exists(dir_.File("empty.txt")));
}

// A log's full file becomes its previous part only between lines, and only once it has
// reached the limit; every byte written is in one of the two files afterwards.
TEST_F(FilesTest, LogsRotateAtALineBoundaryOncePastTheLimit) {
    const std::string line(99, 'x');
    std::string full;  // kLogRotateBytes of complete CR LF lines
    while (full.size() + line.size() + 2 <= kLogRotateBytes) full += line + "\r\n";
    // The last line is made to measure, so that the file has exactly the limit's size and also
    // ends with CR LF, the two conditions for a rotation.
    full += std::string(kLogRotateBytes - full.size() - 2, 'y') + "\r\n";
    ASSERT_EQ(full.size(), kLogRotateBytes);
    // 1000 bytes short of the limit, so the two short appends must not cause a rotation.
    const std::string below = full.substr(0, full.size() - 1000);
    // Past the limit but in the middle of a line. The first append still goes to the old file and
    // completes that line, and the second finds a line boundary and starts the new file.
    const std::string cut = full + "half a line";

    // The rotated file replaces an older previous part, which is why "old part" is gone in the
    // rotating rows and kept in the row below the limit. A log with no previous name just goes on
    // growing.
    const struct {
        const char* name;      // as the caller writes it
        const char* file;      // on disk
        const char* previous;  // its previous part ("" for a log that is never rotated)
        std::string before;    // the file's bytes before the appends
        std::string expectFile, expectPrevious;
    } cases[] = {
        {"log/Console.txt", "log/Console.txt", "log/Console.1.txt", full, "a\r\nb\r\n", full},
        {"log\\Access.log", "log/Access.log", "log/Access.1.txt", full, "a\r\nb\r\n", full},
        {"log/Console.txt", "log/Console.txt", "log/Console.1.txt", below, below + "a\r\nb\r\n", "old part"},
        {"log/Console.txt", "log/Console.txt", "log/Console.1.txt", cut, "b\r\n", cut + "a\r\n"},
        {"log/Other.txt", "log/Other.txt", "", full, full + "a\r\nb\r\n", ""},
    };
    for (const auto& c : cases) {
        // The folder is emptied for each row, so a rotated part of the row before cannot pass for
        // this row's.
        fs::remove_all(dir_.File("log"));
        fs::create_directories(dir_.File("log"));
        WriteBytes(dir_.File(c.file), c.before);
        if (*c.previous) WriteBytes(dir_.File(c.previous), "old part");
        // Whole lines with their LF, as the logs write them; "a" completes the cut line.
        AppendProgramFile(c.name, "a\n");
        AppendProgramFile(c.name, "b\n");
        // (Compared as booleans: a failure would otherwise print 8 MB.)
        EXPECT_TRUE(ReadBytes(dir_.File(c.file)) == c.expectFile) << c.name << " " << c.before.size();
        if (*c.previous) {
            EXPECT_TRUE(ReadBytes(dir_.File(c.previous)) == c.expectPrevious) << c.name << " " << c.before.size();
        }
    }
}

TEST_F(FilesTest, AppendFileCreatesOnlyTheLastLevel) {
    AppendFile(dir_.File("X/f.txt"), "a\nb");
    EXPECT_EQ(ReadBytes(dir_.File("X/f.txt")), "a\r\nb");
    // Two levels are missing here. The text is dropped without an error, and not even the first
    // level may be created.
    AppendFile(dir_.File("Y/Z/f.txt"), "lost");
    EXPECT_FALSE(fs::exists(dir_.File("Y")));
}

TEST_F(FilesTest, WriteWholeFileWritesUntranslatedBytes) {
    std::string path = dir_.File("body.bin");
    // The length is given because the bytes contain a NUL. The lone LF, the CR LF and the 1A are
    // the bytes that text mode would change or stop at.
    const std::string bytes("a\nb\r\n\x1A\0z", 8);
    EXPECT_TRUE(WriteWholeFile(path, bytes.data(), bytes.size()));
    EXPECT_EQ(ReadBytes(path), bytes);
    // A null pointer is fine with length zero. The file is emptied, not left with its old bytes.
    EXPECT_TRUE(WriteWholeFile(path, nullptr, 0));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_FALSE(WriteWholeFile(dir_.File("no/such/dir/f"), "x", 1));
}

TEST_F(FilesTest, ExistenceOfFilesDirectoriesAndTextureSets) {
    fs::create_directories(dir_.File("resource/texture/default"));
    WriteBytes(dir_.File("resource/emotion/plain"), "");
    // A directory counts as existing too, and an empty name does not.
    EXPECT_TRUE(FileExists(dir_.File("resource")));
    EXPECT_TRUE(FileExists(dir_.File("resource/emotion/plain")));
    EXPECT_FALSE(FileExists(dir_.File("missing")));
    EXPECT_FALSE(FileExists(""));

    EXPECT_TRUE(TextureSetExists("texture", "default"));
    // A set may be a plain file as well as a folder.
    EXPECT_TRUE(TextureSetExists("emotion", "plain"));
    EXPECT_FALSE(TextureSetExists("scriptor", "default"));
    EXPECT_FALSE(TextureSetExists("texture", ""));  // resource/texture/ itself exists
}

// A file a command names (wget): relative names in the folder tavik writes to, whatever
// the current directory; absolute ones as they stand.
TEST_F(FilesTest, CommandFileNamesLandInTheFolderTavikWritesTo) {
    const std::string absolute = test_support::Native("/else/where.bin");
    // The expected path is built with the program directory, so a result relative to the current
    // directory would fail.
    EXPECT_EQ(CommandFilePath("got.bin"), JoinPath(ProgramDirectory(), "got.bin"));
    EXPECT_EQ(CommandFilePath("sub\\got.bin"), JoinPath(ProgramDirectory(), "sub/got.bin"));
    EXPECT_EQ(CommandFilePath(absolute), absolute);
    EXPECT_EQ(CommandFilePath(""), "");
    // A read-only program directory: the user's data folder, created when missing.
    const std::string data = dir_.File("user-data") + platform::PathSeparator();
    // The third folder is the one for data. Once the folders are set, relative names go there
    // instead of the program directory.
    SetFileFolders({dir_.File("cfg"), dir_.File("state"), data});
    EXPECT_EQ(CommandFilePath("got.bin"), data + "got.bin");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(CommandFilePath(absolute), absolute);
    // The folders are shared by the whole program, so they are reset here to keep later tests from
    // writing into this test's folder.
    SetFileFolders({});
}

TEST_F(FilesTest, ProgramDirectoryFilesStayInside) {
    fs::create_directories(dir_.File("bin/sub"));
    WriteBytes(dir_.File("bin/run.sh"), "");
    // Windows without the right to make symbolic links runs the cases without them.
    std::error_code noLinks;
    // The link leads out of the program directory. A name that goes through it looks harmless as
    // text and is refused only if links are resolved.
    fs::create_directory_symlink("/usr/bin", dir_.File("outside"), noLinks);
    if (!noLinks) fs::create_symlink(dir_.File("bin/run.sh"), dir_.File("inside"), noLinks);
    // What counts is where the name ends up. "./bin/sub/../run.sh" stays inside and is accepted,
    // "bin/../../x" climbs out and is refused. A missing file is accepted, but the program
    // directory itself, as "." or "bin/..", is not.
    const struct {
        const char* relative;
        const char* full;  // relative to the program directory; null: refused
    } cases[] = {
        {"bin/run.sh", "bin/run.sh"},
        {"bin\\run.sh", "bin/run.sh"},
        {"./bin/sub/../run.sh", "bin/run.sh"},
        {"bin/missing", "bin/missing"},
        {"inside", "bin/run.sh"},
        {"../x", nullptr},
        {"bin/../../x", nullptr},
        {"..\\..\\bin\\sh", nullptr},
        {"/bin/sh", nullptr},
        {"\\bin\\sh", nullptr},
        {"outside/env", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"bin/..", nullptr},
    };
    // Full paths in the system's own form (backslashes on Windows).
    const fs::path base = fs::weakly_canonical(dir_.path);
    for (const auto& c : cases) {
        const std::string relative = c.relative;
        if (noLinks && (relative == "inside" || relative.starts_with("outside"))) continue;
        // Filled beforehand, so the check below proves that a refusal clears the path and leaves
        // no old one behind.
        std::string full = "stale";
        EXPECT_EQ(ProgramDirectoryFile(c.relative, full), c.full != nullptr) << c.relative;
        EXPECT_EQ(full, c.full ? (base / c.full).make_preferred().string() : "") << c.relative;
    }
}

// --- Text-mode files ---

TEST_F(FilesTest, ReadsInTextMode) {
    // A CR is dropped only directly before an LF, so "a\r\r\n" keeps its first CR and becomes
    // "a\r\n". The byte 1A ends the text, and whatever follows it is not read.
    const struct {
        std::string raw;
        std::string text;
    } cases[] = {
        {"a\r\nb", "a\nb"},   {"a\rb", "a\rb"},        {"a\r\r\n", "a\r\n"}, {"end\r", "end\r"},
        {"a\x1A" "b", "a"},   {"\x1A", ""},            {"a\n\nb", "a\n\nb"}, {"\r\n\r\n", "\n\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir_.File("t.txt"), c.raw);
        // The old content shows that reading replaces the string, also when the file yields an
        // empty text.
        std::string text = "stale";
        EXPECT_TRUE(ReadTextFile(dir_.File("t.txt"), text));
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    EXPECT_FALSE(ReadTextFile(dir_.File("missing.txt"), text));
    // A directory can be opened on some systems but has no text, so it must be reported as a
    // failure.
    EXPECT_FALSE(ReadTextFile(dir_.path, text));
}

TEST_F(FilesTest, ReplaceTextFileSwapsInTheNewContent) {
    std::string path = dir_.File("r.txt");
    WriteBytes(path, "old content that is longer\r\n");
    // Each LF is written as CR LF without looking at what stands before it, so the CR LF in the
    // text becomes CR CR LF. Callers have to pass plain LF.
    EXPECT_TRUE(ReplaceTextFile(path, "x\ny\r\n"));
    EXPECT_EQ(ReadBytes(path), "x\r\ny\r\r\n");
    // The folder is listed to show that replacing leaves no helper file beside the target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r.txt"});
    EXPECT_FALSE(ReplaceTextFile(dir_.File("none/r.txt"), "x"));
}

TEST_F(FilesTest, ReaderGetsLinesLikeFgets) {
    // With a size of 5 a piece has at most four characters, as one place is kept for the
    // terminator. "abcdef" is returned as "abcd" and "ef\n", and the last line comes without an LF
    // because the file has none there.
    WriteBytes(dir_.File("l.txt"), "abcdef\r\ng\r\n\r\nh");
    TextFileReader reader(dir_.File("l.txt"));
    ASSERT_TRUE(reader.IsOpen());
    std::vector<std::string> pieces;
    std::string piece;
    while (reader.GetLine(piece, 5)) pieces.push_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "ef\n", "g\n", "\n", "h"}));
    EXPECT_FALSE(TextFileReader(dir_.File("missing")).IsOpen());
    EXPECT_FALSE(TextFileReader(dir_.path).IsOpen());
    // A device without an end would keep a reader busy forever, so opening it has to fail.
    EXPECT_FALSE(TextFileReader("/dev/zero").IsOpen());  // endless
}

// --- Clock ---

namespace {
// Sixteen milliseconds before a 32-bit clock starts again at zero.
uint32_t FixedClock() { return 0xFFFFFFF0u; }
}  // namespace

TEST(ClockTest, OverrideAndWrapSafeDeadlines) {
    {
        // The override lasts for this block only. Leaving it puts the platform's clock back, which
        // the lines after the block rely on.
        platform::ServiceOverride fixed(&platform::ServiceTable::milliseconds, &FixedClock);
        EXPECT_EQ(TimeGetTime(), 0xFFFFFFF0u);
    }
    uint32_t before = platform::Milliseconds();
    uint32_t now = TimeGetTime();
    // The three readings were taken in order. The unsigned differences from the first one keep
    // that order even if the clock wraps in between, where comparing the readings themselves would
    // not.
    EXPECT_LE(now - before, platform::Milliseconds() - before);  // the platform clock again

    // The values are points on a circle of 32 bits. 5 lies 21 ms after 0xFFFFFFF0, so that
    // deadline has passed although its number is larger, and with the two swapped it is still 21
    // ms away. A deadline equal to the present time has not passed yet.
    const struct {
        uint32_t now, deadline;
        bool passed;
    } cases[] = {
        {100, 50, true}, {50, 100, false}, {100, 100, false},
        {5, 0xFFFFFFF0u, true},   // the clock wrapped after the deadline was set
        {0xFFFFFFF0u, 5, false},  // the deadline lies beyond the wrap
    };
    for (const auto& c : cases) EXPECT_EQ(DeadlinePassed(c.now, c.deadline), c.passed) << c.now << " " << c.deadline;
}
