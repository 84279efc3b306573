// test-labels: unit

#include "qsl-common-cpp/logging/Logging.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

namespace
{
using tandrel::test::TemporaryFolder;

// Opens the archive from memory and returns its entry names sorted case-sensitively, so the
// comparison does not depend on the order in which writeLogsZip adds files.
juce::StringArray entriesOf(const juce::MemoryBlock& archive)
{
    juce::MemoryInputStream input(archive, false);
    juce::ZipFile zip(input);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add(zip.getEntry(i)->filename);
    names.sort(false);
    return names;
}

// Each table row holds a name for the test output, a function that fills the logs folder and a
// second folder outside it, and the entry names the archive must contain.
struct ZipCase
{
    const char* name;
    // The outside folder gives the symbolic links something to point at that does not lie under
    // the logs folder.
    void (*populate)(const TemporaryFolder& logs, const TemporaryFolder& outside);
    std::vector<juce::String> expected;

    friend void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.name; }
};

class LogsZip : public testing::TestWithParam<ZipCase>
{
};

TEST_P(LogsZip, ArchivesVisibleFilesFlatWithoutFollowingLinks)
{
    TemporaryFolder logs;
    TemporaryFolder outside;
    GetParam().populate(logs, outside);

    juce::MemoryOutputStream out;
    // Must report success even for an empty folder, as the "empty" row shows; the archive is
    // written to memory, not to disk.
    ASSERT_TRUE(qsl::writeLogsZip(out, logs.get()));
    const auto archive = out.getMemoryBlock();

    juce::StringArray expected;
    for (const auto& e : GetParam().expected)
        expected.add(e);
    expected.sort(false);
    // Both sides are sorted the same way, so only the set of names matters.
    EXPECT_EQ(entriesOf(archive), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LogsZip,
    testing::Values(
        ZipCase { "empty", [](const TemporaryFolder&, const TemporaryFolder&) {}, {} },
        ZipCase { "logAndSubfolderAndHidden",
                  [](const TemporaryFolder& logs, const TemporaryFolder&)
                  {
                      // Expected entries are the two logs and notes.txt stored without its sub
                      // folder. The hidden file and the empty folder give no entry.
                      logs.child("Tandrel.log").replaceWithText("log");
                      logs.child("Tandrel.1.log").replaceWithText("old log");
                      // create() makes the sub folder and the file before the text is written into
                      // it.
                      logs.child("sub/notes.txt").create();
                      logs.child("sub/notes.txt").replaceWithText("notes");
                      logs.child(".hidden").replaceWithText("secret");
                      logs.child("emptyFolder").createDirectory();
                  },
                  { "Tandrel.log", "Tandrel.1.log", "notes.txt" } },
        ZipCase { "linksAreNotFollowed",
                  [](const TemporaryFolder& logs, const TemporaryFolder& outside)
                  {
                      logs.child("Tandrel.log").replaceWithText("log");
                      outside.child("private.txt").replaceWithText("private");
                      outside.child("dir/inner.txt").create();
                      // One link points to a file outside and one to a folder outside. The archive
                      // must hold neither the linked file nor anything inside the linked folder.
                      ASSERT_EQ(::symlink(outside.child("private.txt").getFullPathName().toRawUTF8(),
                                          logs.child("link.txt").getFullPathName().toRawUTF8()), 0);
                      ASSERT_EQ(::symlink(outside.child("dir").getFullPathName().toRawUTF8(),
                                          logs.child("linkdir").getFullPathName().toRawUTF8()), 0);
                  },
                  { "Tandrel.log" } }),
    [](const testing::TestParamInfo<ZipCase>& info) { return std::string(info.param.name); });

TEST(LogsZipFile, IsWrittenFreshIntoAPrivateFolder)
{
    TemporaryFolder logs;
    TemporaryFolder temp;
    logs.child("Tandrel.log").replaceWithText("hello");

    // Two calls with the same folders must give two different files of equal size, so each call
    // writes a new archive instead of adding to an existing one.
    const auto first = qsl::createLogsZipFile(logs.get(), temp.get());
    const auto second = qsl::createLogsZipFile(logs.get(), temp.get());
    ASSERT_TRUE(first.existsAsFile());
    ASSERT_TRUE(second.existsAsFile());
    EXPECT_EQ(first.getFileName(), "Tandrel_logs.zip");
    EXPECT_NE(first, second); // never appended to an earlier archive
    EXPECT_EQ(first.getSize(), second.getSize());

    struct stat info {};
    // The folder that holds the archive must be readable, writable and searchable by its owner
    // alone, which is mode 0700.
    ASSERT_EQ(::stat(first.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    juce::MemoryBlock data;
    ASSERT_TRUE(first.loadFileAsData(data));
    EXPECT_EQ(entriesOf(data), juce::StringArray("Tandrel.log"));
}

} // namespace
