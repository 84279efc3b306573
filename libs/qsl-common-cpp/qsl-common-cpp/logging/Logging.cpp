/*
 * Locates the log folder, names the log file, formats build information and packs the log folder
 * into a ZIP archive. createLogsZipFile makes a private temporary folder and creates the archive
 * file exclusively inside it. It then reopens that file through a JUCE stream for writeLogsZip,
 * and it removes the private folder again if any step of the writing fails.
 */
#include "qsl-common-cpp/logging/Logging.h"

#include "qsl-common-cpp/BuildInfo.h"
#include "qsl-common-cpp/logging/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qsl
{
namespace
{
juce::File getUserLogFolder()
{
#if JUCE_MAC
    // juce::File expands the leading tilde to the home folder.
    return juce::File("~/Library/Logs");
#else
    // XDG base directories: only an absolute $XDG_STATE_HOME counts.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return juce::File(juce::String::fromUTF8(state));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/state");
#endif
}
} // namespace

const juce::File& getLogfilesFolder()
{
    // A function-local static is built once, on the first call; later changes to XDG_STATE_HOME do
    // not move it.
    static const juce::File folder =
        getUserLogFolder().getChildFile(build_info::companyName).getChildFile(build_info::productName);
    return folder;
}

juce::String getLogFileName(const juce::String& productName)
{
    // For example, "My Product" gives My_Product.log.
    return productName.replaceCharacter(' ', '_') + ".log";
}

std::string getBasicBuildInformation()
{
    return fmt::format("Project manufacturer:     {}\n"
                       "Project application name: {}\n"
                       "Project version string:   {}\n"
                       "Project build number:     {}\n"
                       "Project bundle id:        {}\n"
                       "Build config:             {}\n",
                       build_info::companyName, build_info::productName, build_info::versionString,
                       build_info::buildNumber, build_info::bundleId, build_info::buildConfig);
}

void logBasicBuildInformation()
{
    LOG_INFO("Project and build info:\n{}", getBasicBuildInformation());
}

bool writeLogsZip(juce::OutputStream& stream)
{
    return writeLogsZip(stream, getLogfilesFolder());
}

bool writeLogsZip(juce::OutputStream& stream, const juce::File& folder)
{
    juce::ZipFile::Builder builder;

    // Links are skipped outright: a link in the log folder must not pull another file,
    // or another folder's contents, into a report that leaves the machine.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles,
                                                           juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        if (entry.isDirectory() || entry.isHidden() || file.isSymbolicLink())
            continue;
        // Level 9 is the highest compression, and the stored name drops the folder path.
        builder.addFile(file, 9, file.getFileName());
    }

    return builder.writeToStream(stream, nullptr);
}

juce::File createLogsZipFile()
{
    return createLogsZipFile(getLogfilesFolder(), juce::File::getSpecialLocation(juce::File::tempDirectory));
}

juce::File createLogsZipFile(const juce::File& folder, const juce::File& temporaryRoot)
{
    // A fixed name in a shared temporary folder could be planted by another user (as a
    // link or a file to append to), so the archive goes into a new private folder.
    auto pattern = temporaryRoot.getChildFile(juce::String(build_info::productName) + "-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so
    // afterwards the buffer holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        LOG_ERROR("Failed to create a private folder for the logs archive in {}", temporaryRoot.getFullPathName());
        return {};
    }

    const auto file = juce::File(juce::String::fromUTF8(pattern.c_str()))
                          .getChildFile(juce::String(build_info::productName).replaceCharacter(' ', '_') + "_logs.zip");

    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a
    // link. The descriptor only creates the file with mode 0600 and is closed at once; the data
    // goes through the JUCE stream below.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        LOG_ERROR("Failed to create the logs archive {}", file.getFullPathName());
        return {};
    }
    ::close(fd);

    bool written = false;
    {
        juce::FileOutputStream stream(file, 16384);
        written = stream.openedOk() && writeLogsZip(stream, folder);
        // Flushing before the status check lets errors from buffered writes show up in getStatus.
        stream.flush();
        written = written && !stream.getStatus().failed();
    }

    if (!written)
    {
        LOG_ERROR("Failed to write the logs archive {}", file.getFullPathName());
        // Deleting the parent removes the private folder along with the partial archive.
        file.getParentDirectory().deleteRecursively();
        return {};
    }
    return file;
}
} // namespace qsl
