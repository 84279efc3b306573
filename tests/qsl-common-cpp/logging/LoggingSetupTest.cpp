// test-labels: unit
// Each test case runs in a process of its own (ctest), so each makes its own set-up.

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LoggingSetup.h"
#include "qsl-common-cpp/logging/Logging.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
using tandrel::test::TemporaryFolder;

// Builds the options every test passes to LoggingSetup. The product name contains a space, and the
// first test expects it as an underscore in the file name: "Tandrel Test" gives
// "Tandrel_Test.log". The size limit is a parameter so the rotation test can pass a small one.
qsl::LoggingSetup::Options optionsFor(const juce::File& folder, std::size_t maxFileSize = 5'242'880)
{
    qsl::LoggingSetup::Options options;
    options.folder = folder;
    options.productName = "Tandrel Test";
    options.maxFileSize = maxFileSize;
    return options;
}

// Reads the whole log file and drops empty lines, so a trailing newline leaves no empty last entry
// and the last element is the latest message.
juce::StringArray linesOf(const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

TEST(LoggingSetup, CreatesMissingFolderAndNamesFileAfterProductWithUnderscores)
{
    TemporaryFolder temp;
    // This path is two levels below the temporary folder and does not exist yet, so the set-up
    // must create the whole chain of folders.
    const auto folder = temp.child("Vantorel Audio/Tandrel");
    qsl::LoggingSetup setup(optionsFor(folder));

    const auto expected = folder.getChildFile("Tandrel_Test.log");
    EXPECT_EQ(setup.getLogFile(), expected);
    EXPECT_TRUE(expected.existsAsFile());

    // Flushes first so the start banner and the project info are in the file before it is read,
    // even if they were buffered.
    spdlog::default_logger()->flush();
    const auto text = expected.loadFileAsString();
    EXPECT_TRUE(text.contains("==================== Starting new log on "));
    EXPECT_TRUE(text.contains("Logging to: (" + expected.getFullPathName() + ")"));
    EXPECT_TRUE(text.contains("Project and build info:\nProject manufacturer:     Vantorel Audio\n"
                              "Project application name: Tandrel\nProject version string:   v2.6.1\n"
                              "Project build number:     38\nProject bundle id:        com.vantorel.tandrel\n"));
}

TEST(LoggingSetup, LineCarriesTimestampThreadLevelPaddedMessageAndCallSite)
{
    TemporaryFolder temp;
    qsl::LoggingSetup setup(optionsFor(temp.get()));

    // Records the number of the next line, the LOG_WARN call, so the call site printed in the log
    // can be checked against it.
    const int callLine = __LINE__ + 1;
    LOG_WARN("short message {}", 42);

    const auto lines = linesOf(setup.getLogFile());
    ASSERT_FALSE(lines.isEmpty());
    const auto last = lines[lines.size() - 1].toStdString();

    // date, time with microseconds and UTC offset, thread id, level letter, then the message
    // in a 100-column field and the call site.
    const std::regex pattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2} tid=\d+ \[W\] (.{100}) \((\S+):(\d+)\)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(last, match, pattern)) << last;
    // "short message 42" is 16 characters, so 84 spaces fill out the 100-column field.
    EXPECT_EQ(match[1].str(), "short message 42" + std::string(100 - 16, ' '));
    EXPECT_EQ(match[2].str(), "LoggingSetupTest.cpp");
    EXPECT_EQ(match[3].str(), std::to_string(callLine));
}

TEST(LoggingSetup, LongAndMultiByteMessagesKeepTheirColumn)
{
    TemporaryFolder temp;
    qsl::LoggingSetup setup(optionsFor(temp.get()));

    const std::string longMessage(130, 'x');
    // 130 characters overflow the 100-column field; the check below expects the message whole and
    // followed at once by the call site, neither cut nor padded.
    LOG_WARN("{}", longMessage);
    LOG_WARN("{}", "Grüße");

    const auto lines = linesOf(setup.getLogFile());
    ASSERT_GE(lines.size(), 2);
    // The second-to-last line is the long message, because it was logged first.
    EXPECT_TRUE(lines[lines.size() - 2].contains("] " + juce::String(longMessage) + " (LoggingSetupTest.cpp:"));
    // five characters, seven bytes: padded by characters
    EXPECT_TRUE(lines[lines.size() - 1].contains(juce::String::fromUTF8("] Grüße") + juce::String::repeatedString(" ", 95) + " ("));
}

TEST(LoggingSetup, WarningIsOnDiskAtOnceAndInfoWithinAboutASecond)
{
    TemporaryFolder temp;
    qsl::LoggingSetup setup(optionsFor(temp.get()));

    LOG_WARN("warning-marker");
    // There is no flush here: a warning must already be in the file when LOG_WARN returns.
    EXPECT_TRUE(setup.getLogFile().loadFileAsString().contains("warning-marker"));

    LOG_INFO("info-marker");
    // An info line may stay buffered, so the message pump runs until the file holds it, giving up
    // after 2.5 seconds.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return setup.getLogFile().loadFileAsString().contains("info-marker"); },
                                         std::chrono::milliseconds(2500)));
}

TEST(LoggingSetup, RotatesAtTheSizeLimitKeepingTenOlderFiles)
{
    TemporaryFolder temp;
    // A 4096-byte limit with 600 lines of more than 200 bytes each, about 120 KB in all, forces
    // far more rotations than ten kept files can hold.
    qsl::LoggingSetup setup(optionsFor(temp.get(), 4096));

    const std::string filler(200, 'r');
    for (int i = 0; i < 600; ++i)
        LOG_INFO("{} {}", i, filler);
    spdlog::default_logger()->flush();

    const auto files = temp.get().findChildFiles(juce::File::findFiles, false, "*");
    EXPECT_EQ(files.size(), 11); // the current file and ten rotated ones
    for (const auto& file : files)
        EXPECT_LE(file.getSize(), 4096 + 400) << file.getFileName();
    // Rotated files are numbered from 1. The tenth must exist and an eleventh must not, so the
    // oldest file is dropped rather than kept.
    EXPECT_TRUE(temp.child("Tandrel_Test.10.log").existsAsFile());
    EXPECT_FALSE(temp.child("Tandrel_Test.11.log").existsAsFile());
}

TEST(LoggingSetup, UnwritableFolderFallsBackToConsoleOnly)
{
    TemporaryFolder temp;
    // A plain file where the folder should be: neither the folder nor the log file can be made.
    const auto blocker = temp.child("blocked");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));

    // Standard output is captured before the set-up so that its error messages and the console
    // fallback both land in the capture.
    testing::internal::CaptureStdout();
    // The logs folder would sit inside a plain file, so creating it has to fail.
    qsl::LoggingSetup setup(optionsFor(blocker.getChildFile("logs")));
    LOG_INFO("still-logging");
    spdlog::default_logger()->flush();
    const auto out = testing::internal::GetCapturedStdout();

    // An empty File is how the set-up reports that no log file is in use.
    EXPECT_EQ(setup.getLogFile(), juce::File());
    EXPECT_NE(out.find("Failed to create logfiles folder"), std::string::npos);
    EXPECT_NE(out.find("logging to the console only"), std::string::npos);
    EXPECT_NE(out.find("still-logging"), std::string::npos);
}
} // namespace
