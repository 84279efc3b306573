#pragma once

#include <string>

namespace tandrel::test
{
/** Empty inside tests/support/avahi-sandbox (tests labelled "avahi", run through ctest);
    otherwise why a test of the real daemon cannot run here, for GTEST_SKIP. */
std::string avahiSandboxUnavailableReason();

/** Runs a control verb of the sandbox on its avahi-daemon: "stop", "start", "pause"
    (SIGSTOP: it keeps its bus name and answers nothing, as a hung daemon does) or "resume".
    True when the verb succeeded. */
bool controlAvahiDaemon(const std::string& action);
} // namespace tandrel::test
