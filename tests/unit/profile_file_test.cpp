// ProfileFile: reading, sorting by bytes, rewriting only on change, safe replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/profile_file.h"
#include "test_support.h"

using test_support::ReadBytes;
using test_support::WriteBytes;
namespace fs = std::filesystem;

namespace {

// Tests plant raw bytes with WriteBytes, work on them through ProfileFile and compare the raw
// bytes with ReadBytes, so order and line ends are checked too. Many tests never call Save: the
// destructor writes pending changes, so the inner block around a ProfileFile must end before its
// file is read.
class ProfileFileTest : public test_support::ProgramDirectoryTest {
protected:
    // Names come in the unspecified order of directory_iterator, so callers sort them or expect a
    // single entry. A missing directory throws.
    std::vector<std::string> DirectoryNames(const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(ProfileFileTest, RelativePathsResolveAgainstTheProgramDirectory) {
    WriteBytes(dir_.File("data/x.txt"), "k,relative\r\n");
    {
        ProfileFile profile("data\\x.txt");
        EXPECT_EQ(profile.Path(), dir_.File("data/x.txt"));
        std::string value;
        profile.Get("k", value, "none");
        EXPECT_EQ(value, "relative");
    }
    WriteBytes(dir_.File("abs.txt"), "k,absolute\r\n");
    ProfileFile absolute(dir_.File("abs.txt"));
    EXPECT_EQ(absolute.Path(), dir_.File("abs.txt"));
    // A path with a drive letter counts as absolute and comes back unchanged, backslashes
    // included, even where the system has no drives.
    EXPECT_EQ(ProfileFile("D:\\data\\x.txt").Path(), "D:\\data\\x.txt");
}

TEST_F(ProfileFileTest, ParsesLinesAsKeyAndValue) {
    // Only the first comma splits, so "key,a,b" yields "a,b". Spaces belong to key and value, the
    // later of two equal keys wins, an empty key is valid, and the last line needs no line end. A
    // CR inside a line stays in the value.
    WriteBytes(dir_.File("p.txt"),
               "key,a,b\r\n key , value \r\nno separator\r\n\r\ndup,1\r\ndup,2\r\n,empty key\r\n"
               "empty,\r\nlf only,x\ncr,in\rside\r\ntail,end");
    ProfileFile profile("p.txt");
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"key", "a,b"}, {" key ", " value "}, {"dup", "2"}, {"", "empty key"},
        {"empty", ""},  {"lf only", "x"},     {"cr", "in\rside"}, {"tail", "end"},
    };
    for (const auto& c : cases) {
        std::string value;
        // The default "<missing>" tells an absent key from one stored with an empty value, as
        // "empty" is here.
        profile.Get(c.key, value, "<missing>");
        EXPECT_EQ(value, c.value) << "key '" << c.key << "'";
    }
    std::string value;
    profile.Get("no separator", value, "<missing>");
    EXPECT_EQ(value, "<missing>");
    // Skipping the line without a separator and merging the two "dup" lines does not count as a
    // change, so merely reading a file never causes a rewrite.
    EXPECT_FALSE(profile.Dirty());
}

TEST_F(ProfileFileTest, ReadsOverlongLinesInPiecesOf1023Bytes) {
    // The first 1023 bytes form one line; the rest is read as a line of its own.
    WriteBytes(dir_.File("p.txt"), "long," + std::string(1018, 'v') + "rest,1\r\n");
    // "long," takes 5 bytes and the 1018 'v' fill the piece to 1023, so the next piece starts
    // exactly at "rest,1".
    ProfileFile profile("p.txt");
    std::string value;
    profile.Get("long", value, "");
    EXPECT_EQ(value, std::string(1018, 'v'));
    profile.Get("rest", value, "");
    EXPECT_EQ(value, "1");
}

TEST_F(ProfileFileTest, SavesSortedWithCrLf) {
    WriteBytes(dir_.File("p.txt"), "b,2\r\na,1\r\n");
    {
        ProfileFile profile("p.txt");
        profile.SetText("c", "3");
        EXPECT_TRUE(profile.Dirty());
        // An explicit Save clears the dirty flag, which leaves the destructor nothing to write.
        profile.Save();
        EXPECT_FALSE(profile.Dirty());
    }
    EXPECT_EQ(ReadBytes(dir_.File("p.txt")), "a,1\r\nb,2\r\nc,3\r\n");
}

TEST_F(ProfileFileTest, SortsKeysByUnsignedBytes) {
    {
        // No p.txt exists yet: a missing file opens as an empty profile and is created when the
        // block ends.
        ProfileFile profile("p.txt");
        for (int i = 0; i <= 12; ++i) profile.SetInt("sv_consolehistory" + std::to_string(i), i);
        profile.SetText("\x82\xa0", "high byte");
        profile.SetText("z", "");
        profile.SetText("ab", "prefix");
        profile.SetText("abc", "longer");
        profile.SetInt("neg", -5);
    }
    std::string expected = "ab,prefix\r\nabc,longer\r\nneg,-5\r\n";
    // Keys compare as bytes, not as numbers: "10" sorts before "2" because '1' is less than '2'.
    for (int i : {0, 1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
        expected += "sv_consolehistory" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    // 0x82 must follow 'z' (0x7A). Compared as signed chars it would be -126 and come first in the
    // file.
    expected += "z,\r\n\x82\xa0,high byte\r\n";
    EXPECT_EQ(ReadBytes(dir_.File("p.txt")), expected);
}

TEST_F(ProfileFileTest, WritesOnlyWhenAValueChanged) {
    // An unsorted file shows whether it was rewritten.
    const std::string original = "b,2\r\na,1\r\n";
    WriteBytes(dir_.File("p.txt"), original);
    {
        ProfileFile readOnly("p.txt");
        std::string value;
        readOnly.Get("a", value, "");
    }
    EXPECT_EQ(ReadBytes(dir_.File("p.txt")), original);
    {
        ProfileFile profile("p.txt");
        // Setting the value a key already holds is no change. SetInt is compared by its text, so 2
        // equals the stored "2".
        profile.SetText("a", "1");
        profile.SetInt("b", 2);
        EXPECT_FALSE(profile.Dirty());
        // Save on an unchanged profile must not touch the file; a rewrite would put "a" before
        // "b".
        profile.Save();
    }
    EXPECT_EQ(ReadBytes(dir_.File("p.txt")), original);
}

TEST_F(ProfileFileTest, KeysOfTheFileSurviveLoadSetSave) {
    WriteBytes(dir_.File("profile/System.txt"), "sv_other,kept\r\nsv_lastlogin,old\r\nzz,9\r\n");
    {
        ProfileFile profile("profile\\System.txt");
        // Only this key is set. The other two come from loading the file and must be written back
        // with it.
        profile.SetText("sv_lastlogin", "new");
    }
    EXPECT_EQ(ReadBytes(dir_.File("profile/System.txt")), "sv_lastlogin,new\r\nsv_other,kept\r\nzz,9\r\n");
}

TEST_F(ProfileFileTest, SaveCreatesTheDirectoryAndLeavesNoStrayFiles) {
    {
        ProfileFile profile("profile/Window.txt");
        profile.SetInt("left", 10);
        // The first Save has to create the directory, the second has to replace an existing file.
        // Neither may leave a temporary file beside it.
        profile.Save();
        profile.SetInt("left", 20);
        profile.Save();
    }
    EXPECT_EQ(DirectoryNames(dir_.File("profile")), std::vector<std::string>{"Window.txt"});
    EXPECT_EQ(ReadBytes(dir_.File("profile/Window.txt")), "left,20\r\n");
}

TEST_F(ProfileFileTest, FailedSaveStaysDirty) {
    ProfileFile profile("missing/parent/p.txt");  // only one directory level is created
    profile.SetText("k", "v");
    profile.Save();
    // The change must stay marked as unsaved after the failure, or a later Save would skip it and
    // the value would be lost.
    EXPECT_TRUE(profile.Dirty());
    EXPECT_FALSE(fs::exists(dir_.File("missing")));
}

TEST_F(ProfileFileTest, GetIntAndGetText) {
    WriteBytes(dir_.File("p.txt"), "word,abc\r\nempty,\r\nnumber,-12px\r\nlong,abcdef\r\n");
    ProfileFile profile("p.txt");
    // Text without leading digits gives 0, while an empty or missing value gives the default.
    // Parsing stops at the first character that is no digit, so "-12px" is -12.
    EXPECT_EQ(profile.GetInt("word", 7), 0);
    EXPECT_EQ(profile.GetInt("empty", 7), 7);
    EXPECT_EQ(profile.GetInt("missing", 7), 7);
    EXPECT_EQ(profile.GetInt("number", 7), -12);

    char buffer[8] = "xxxxxxx";
    // The size counts the terminating NUL: 4 leaves room for "abc" out of "abcdef".
    profile.GetText("long", buffer, 4, "default");
    EXPECT_STREQ(buffer, "abc");
    profile.GetText("missing", buffer, sizeof buffer, "dflt");
    EXPECT_STREQ(buffer, "dflt");
    // Unlike GetInt, GetText returns an empty stored value as it is; the default is for missing
    // keys only.
    profile.GetText("empty", buffer, sizeof buffer, "dflt");
    EXPECT_STREQ(buffer, "");
}

TEST_F(ProfileFileTest, OtherSeparator) {
    WriteBytes(dir_.File("p.txt"), "a=b,c\r\nplain,line\r\n");
    {
        ProfileFile profile("p.txt", "=");
        std::string value;
        profile.Get("a", value, "");
        EXPECT_EQ(value, "b,c");
        profile.Get("plain,line", value, "<missing>");
        EXPECT_EQ(value, "<missing>");
        profile.SetText("d", "e");
    }
    // "plain,line" has no '=', so it was never an entry and disappears when the file is rewritten.
    EXPECT_EQ(ReadBytes(dir_.File("p.txt")), "a=b,c\r\nd=e\r\n");
}

TEST_F(ProfileFileTest, RefusesEntriesThatWouldNotReadBack) {
    // Each of these would read back as something else. The line feed would make "sv_injected" an
    // entry of its own, and key "a,b" with value "v" would return as key "a" with value "b,v".
    const struct {
        const char* name;
        std::string key;
        std::string value;
    } refused[] = {
        {"line feed in value", "k", "a\nsv_injected,1"},
        {"end-of-file byte in value", "k", "a\x1A"},
        {"separator in key", "a,b", "v"},
        {"line feed in key", "a\nb", "v"},
        {"line over 1023 bytes", "k", std::string(1022, 'v')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ProfileFile profile("p.txt");
        profile.SetText(c.key, c.value);
        EXPECT_FALSE(profile.Dirty());
        std::string value;
        profile.Get(c.key, value, "<missing>");
        EXPECT_EQ(value, "<missing>");
    }
    // Refused entries leave the profile unchanged, so the destructors above wrote no file at all.
    EXPECT_FALSE(fs::exists(dir_.File("p.txt")));

    // The longest line that reads back whole: k , value = 1023 bytes, its LF read apart.
    const std::string longest(1021, 'v');
    { ProfileFile("p.txt").SetText("k", longest); }
    std::string value;
    // A new object reads from disk, which proves that the value survived the file and not just the
    // memory of the first object.
    ProfileFile("p.txt").Get("k", value, "");
    EXPECT_EQ(value, longest);
}

TEST_F(ProfileFileTest, KeepsPermissionsOfTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "files on Windows have access lists, not permission bits";
#endif
    WriteBytes(dir_.File("p.txt"), "a,1\r\n");
    // Mode 0640 differs from 0600 and from the 0644 a new file gets under the usual umask of 022,
    // so finding it afterwards shows that it was carried over.
    fs::permissions(dir_.File("p.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    { ProfileFile("p.txt").SetText("a", "2"); }
    EXPECT_EQ(fs::status(dir_.File("p.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileFileTest, PrivateFilesAreOwnerOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "files on Windows have access lists, not permission bits";
#endif
    fs::create_directory(dir_.File("profile"));
    // The directory starts as 0775, so the test shows that saving a private file narrows an
    // existing directory to 0700, not just one it creates.
    fs::permissions(dir_.File("profile"), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                              fs::perms::others_exec);
    {
        ProfileFile profile("profile/System.txt");
        // Set before the block ends, since the destructor is what writes the file.
        profile.SetPrivate(true);
        profile.SetText("sv_proxypassword", "secret");
    }
    EXPECT_EQ(fs::status(dir_.File("profile")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_.File("profile/System.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(dir_.File("profile/System.txt")), "sv_proxypassword,secret\r\n");
}

TEST_F(ProfileFileTest, StorablePrefixCutsWhatALineCannotHold) {
    const std::string sjis = "\x82\xA0";  // one double-byte character
    ProfileFile profile("p.txt");
    // The room for a value depends on the key: 1023 bytes less one for "k" and one for the comma
    // leaves 1021. A key that cannot be stored leaves no room at all, hence the empty result.
    const struct {
        const char* name;
        std::string key;
        std::string value;
        std::string stored;
    } cases[] = {
        {"fits", "k", "value", "value"},
        {"longest line", "k", std::string(1021, 'v'), std::string(1021, 'v')},
        {"one byte too long", "k", std::string(1022, 'v'), std::string(1021, 'v')},
        {"line break", "k", "ab\ncd", "ab"},
        {"end-of-file byte", "k", "ab\x1A" "cd", "ab"},
        {"NUL", "k", std::string("ab\0cd", 5), "ab"},
        {"key with separator", "a,b", "v", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile.StorablePrefix(c.key, c.value), c.stored) << c.name;
    }
    // 1020 bytes of 'x' leave room for 1021: a pair starting at byte 1020 does not fit.
    std::string pairAtTheEnd = std::string(1020, 'x') + sjis;
    EXPECT_EQ(profile.StorablePrefix("k", pairAtTheEnd), std::string(1020, 'x'));
    std::string pairs;
    for (int i = 0; i < 600; ++i) pairs += sjis;
    // 600 pairs are 1200 bytes. The limit of 1021 would split the 511th pair, so the cut falls
    // back to 1020 bytes, which is 510 whole pairs.
    EXPECT_EQ(profile.StorablePrefix("k", pairs), pairs.substr(0, 1020));
}

TEST_F(ProfileFileTest, ALineEndsAtItsFirstNul) {
    // The length of 21 is needed because a plain literal would end at its first NUL. The rest of a
    // line after a NUL is skipped up to the line feed, so "tail" is dropped and "c" still reads
    // correctly.
    WriteBytes(dir_.File("p.txt"), std::string("a,1\0tail\r\nb\0,2\r\nc,3\r\n", 21));
    ProfileFile profile("p.txt");
    std::string a, b, c;
    profile.Get("a", a, "<missing>");
    profile.Get("b", b, "<missing>");
    profile.Get("c", c, "<missing>");
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "<missing>");  // "b" alone: no separator before the NUL
    EXPECT_EQ(c, "3");
}

TEST_F(ProfileFileTest, UnfinishedSavesAreRemovedUnlessAWriterHoldsThem) {
    fs::create_directory(dir_.File("profile"));
    // A leftover save is named after its .txt file, then a dot, 16 hex digits and a tilde.
    const std::vector<std::string> stale = {"System.txt.0123456789abcdef~", "Input.txt.fedcba9876543210~"};
    // Near misses that must stay: the real file, a suffix that is not hex, a name without .txt,
    // and only 15 digits.
    const std::vector<std::string> kept = {"System.txt", "System.txt.backup~", "notes.0123456789abcdef~",
                                           "System.txt.0123456789abcde~"};
    for (const auto& name : stale) WriteBytes(dir_.File("profile/" + name), "x");
    for (const auto& name : kept) WriteBytes(dir_.File("profile/" + name), "x");
    // A link with the name of a save is never followed (left out where links cannot be made).
    std::error_code noLinks;
    // With an error_code a refused link does not throw; the expected list below then leaves it
    // out.
    fs::create_symlink(dir_.File("profile/System.txt"), dir_.File("profile/Link.txt.00000000000000aa~"), noLinks);
    // The result counts removed files. The link matches the name pattern but is neither counted
    // nor deleted.
    EXPECT_EQ(ProfileFile::RemoveUnfinishedSaves("profile"), 2);
    std::vector<std::string> names = DirectoryNames(dir_.File("profile"));
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    if (!noLinks) expected.push_back("Link.txt.00000000000000aa~");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A missing directory is no error: there is simply nothing to remove.
    EXPECT_EQ(ProfileFile::RemoveUnfinishedSaves("missing"), 0);
}
