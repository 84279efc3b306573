#include "support/AvahiSandbox.h"

#include <cstdlib>

namespace tandrel::test
{
std::string avahiSandboxUnavailableReason()
{
    if (const auto* reason = std::getenv("TANDREL_AVAHI_SANDBOX_UNAVAILABLE"))
        return std::string("No avahi sandbox, so no real-daemon test: ") + reason;

    if (std::getenv("TANDREL_AVAHI_SANDBOX") == nullptr || std::getenv("TANDREL_AVAHI_SANDBOX_CONTROL") == nullptr)
        return "Real-daemon tests run through ctest, inside tests/support/avahi-sandbox";

    return {};
}

bool controlAvahiDaemon(const std::string& action)
{
    const auto* control = std::getenv("TANDREL_AVAHI_SANDBOX_CONTROL");
    if (control == nullptr)
        return false;

    // The verb is one of the test's own constants; the path is the sandbox's own script.
    std::string command = "'";
    command += control;
    command += "' --" + action + "-daemon";
    return std::system(command.c_str()) == 0;
}
} // namespace tandrel::test
