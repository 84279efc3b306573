// test-labels: unit

#include "qsl-common-cpp/system/SystemInformation.h"
#include "qsl-common-cpp/system/UserInformation.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tandrel::test::LogCapture;

// Fills every field with fixed values so that toText can be compared whole. The empty manufacturer
// checks that an empty value still gets its labelled line.
qsl::SystemInformation knownSystem()
{
    qsl::SystemInformation info;
    info.operatingSystem = "Linux";
    info.device = "Model 7";
    info.deviceManufacturer = "";
    info.cpuLogicalCores = 16;
    info.cpuPhysicalCores = 8;
    info.memorySizeMegabytes = 16384;
    info.cpuVendor = "GenuineIntel";
    info.cpuModel = "Some CPU @ 2.40GHz";
    info.cpuSpeedMegahertz = 2400;
    info.juceVersion = "JUCE v7.0.5";
    info.operatingSystem64Bit = true;
    return info;
}

TEST(SystemInformationText, KnownValuesGiveTheFixedWidthBlock)
{
    // Labels are padded to one width within each block, the heading included, which is why it has
    // trailing spaces. Every line ends in "\r\n", and memory and speed carry MB and MHz.
    EXPECT_EQ(knownSystem().toText().toStdString(),
              "System information:    \r\n"
              "  OS:                  Linux\r\n"
              "  Device:              Model 7\r\n"
              "  Device manufacturer: \r\n"
              "  CPU logical cores:   16\r\n"
              "  CPU physical cores:  8\r\n"
              "  Memory size:         16384MB\r\n"
              "  CPU Vendor:          GenuineIntel\r\n"
              "  CPU Model:           Some CPU @ 2.40GHz\r\n"
              "  CPU Speed:           2400MHz\r\n"
              "  JUCE Version:        JUCE v7.0.5\r\n"
              "  64bit (OS):          true\r\n");
}

TEST(UserInformationText, KnownValuesGiveTheFixedWidthBlock)
{
    // The user block uses its own label width, narrower than the system block's, and again keeps
    // the line for an empty value.
    qsl::UserInformation info;
    info.region = "DE";
    info.language = "de";
    info.displayLanguage = "";
    EXPECT_EQ(info.toText().toStdString(),
              "User information: \r\n"
              "  Region:           DE\r\n"
              "  Language:         de\r\n"
              "  Display language: \r\n");
}

// Splits on "\n" only, so each line keeps its "\r" and the text after the final "\n" becomes an
// empty last entry. The test below relies on both.
std::vector<std::string> linesOf(const juce::String& block)
{
    std::vector<std::string> lines;
    for (const auto& line : juce::StringArray::fromTokens(block, "\n", ""))
        lines.push_back(line.toStdString());
    return lines;
}

// The running machine's blocks: the labels in order, every line (the last too) ended by
// "\r\n", and nothing that names the user or the user's files.
TEST(SystemInformationText, RunningSystemBlocksCarryOnlyTheirLabelledLines)
{
    const auto user = qsl::getBasicUserInformation();
    const auto system = qsl::getBasicSystemInformation();
    const std::vector<std::string> userLabels { "User information: ", "  Region:           ", "  Language:         ",
                                                "  Display language: " };
    const std::vector<std::string> systemLabels {
        "System information:    ", "  OS:                  ", "  Device:              ", "  Device manufacturer: ",
        "  CPU logical cores:   ", "  CPU physical cores:  ", "  Memory size:         ", "  CPU Vendor:          ",
        "  CPU Model:           ", "  CPU Speed:           ", "  JUCE Version:        ", "  64bit (OS):          ",
    };

    // The running machine's values cannot be known in advance, so both blocks are checked only for
    // labels, line ends and the absence of the user's name and home path.
    for (const auto& [block, labels] : { std::pair { user, userLabels }, std::pair { system, systemLabels } })
    {
        ASSERT_TRUE(block.endsWith("\r\n"));
        const auto lines = linesOf(block);
        ASSERT_EQ(lines.size(), labels.size() + 1) << block; // the text after the last "\n" is empty
        EXPECT_EQ(lines.back(), "");
        for (std::size_t i = 0; i < labels.size(); ++i)
        {
            // rfind starting at position 0 checks that the line begins with the label.
            EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
            EXPECT_EQ(lines[i].back(), '\r') << lines[i];
        }
        EXPECT_FALSE(block.contains(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName()));
        const auto login = juce::SystemStats::getLogonName();
        // Tested only when the name is longer than three characters.
        if (login.length() > 3) // a short name could turn up inside a CPU model by chance
        {
            EXPECT_FALSE(block.contains(login)) << block;
        }
    }
    // The JUCE version is the one value the test can know, so it is matched exactly.
    EXPECT_TRUE(system.contains("  JUCE Version:        " + juce::SystemStats::getJUCEVersion() + "\r\n"));
}

TEST(SystemInformationLog, LogsTheUserBlockThenTheSystemBlockWithTheirLineEnds)
{
    LogCapture log;
    qsl::logBasicSystemInformation();

    const auto lines = log.lines();
    // Exactly two messages, both at info level: the user block first, then the system block, each
    // identical to what its getter returns, with the "\r\n" ends kept.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[1].level, spdlog::level::info);
    EXPECT_EQ(lines[0].message, qsl::getBasicUserInformation().toStdString());
    EXPECT_EQ(lines[1].message, qsl::getBasicSystemInformation().toStdString());
    EXPECT_EQ(lines[1].message.substr(lines[1].message.size() - 2), "\r\n");
}
} // namespace
