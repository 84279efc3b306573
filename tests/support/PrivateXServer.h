#pragma once

#include "support/SpawnedProcess.h"

#include <memory>
#include <string>

namespace tandrel::test
{
/** A virtual X display of the test's own (Xvfb, 1280 by 1024, no TCP), on a display number
    that the server picks free itself; it goes when this goes. */
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();

    /** Starts one for this process, once, and makes it $DISPLAY for what connects later
        (the framework connects at its first window or screen query). It lasts until the
        process ends, after the framework has closed its connection. */
    static const PrivateXServer& forThisProcess();

    /** Empty when usable; otherwise why not (for GTEST_SKIP). */
    const std::string& unavailableReason() const noexcept { return reason; }
    /** ":<number>", for DISPLAY. */
    const std::string& display() const noexcept { return name; }

private:
    std::unique_ptr<SpawnedProcess> process;
    std::string name;
    std::string reason;
};
} // namespace tandrel::test
