#pragma once

#include "support/SpawnedProcess.h"
#include "support/TemporaryFolder.h"

#include <memory>
#include <string>

namespace tandrel::test
{
/** A real window manager (openbox) on a display of the test's own, with a home folder of
    its own (it reads the system's default configuration and writes nothing of the user's):
    it frames and places new windows and gives the keyboard to the window clicked, as on a
    user's desktop. It is ready once it manages new windows; it stops when this goes. */
class PrivateWindowManager
{
public:
    explicit PrivateWindowManager(const std::string& displayName);
    ~PrivateWindowManager();

    PrivateWindowManager(const PrivateWindowManager&) = delete;
    PrivateWindowManager& operator=(const PrivateWindowManager&) = delete;

    /** Empty when it runs; otherwise why not (for GTEST_SKIP). */
    const std::string& unavailableReason() const noexcept { return reason; }
    /** What it wrote. */
    juce::String output() const { return home.child("openbox.log").loadFileAsString(); }
    /** A window manager that is slow to take on a new window: it maps and focuses the
        window only once it goes on. */
    void pause() const;
    void resume() const;

private:
    TemporaryFolder home;
    std::unique_ptr<SpawnedProcess> process;
    std::string reason;
};
} // namespace tandrel::test
