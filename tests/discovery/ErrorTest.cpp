// test-labels: unit asan
#include "discovery/Error.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
// One table row: a DNS-SD error code and the full message Error is expected to build from it.
struct CodeCase
{
    int code;
    std::string message;
};

// Google Test calls this to name a failing row, printing only the code so the long expected
// messages stay out of test names and output.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.code;
}

class ErrorFromCode : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(ErrorFromCode, KeepsTheCodeAndNamesIt)
{
    // Each code in the table is non-zero, so every row also expects hasError() to be true and
    // text() to return exactly the stored message.
    const dnssd::Error error(GetParam().code);

    EXPECT_EQ(error.code, GetParam().code);
    EXPECT_EQ(error.message, GetParam().message);
    EXPECT_TRUE(error.hasError());
    EXPECT_EQ(error.text(), GetParam().message);
}

// Codes with no name of their own fall back to "(Unknown error)": -65546 inside the run of named
// codes, -65570 just past the last one, and positive 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorFromCode,
    ::testing::Values(
        CodeCase { -65537, "DNSServiceError: (kDNSServiceErr_Unknown)" },
        CodeCase { -65540, "DNSServiceError: (kDNSServiceErr_BadParam)" },
        CodeCase { -65545, "DNSServiceError: (kDNSServiceErr_NotInitialized)" },
        CodeCase { -65546, "DNSServiceError: (Unknown error)" },
        CodeCase { -65547, "DNSServiceError: (kDNSServiceErr_AlreadyRegistered)" },
        CodeCase { -65551, "DNSServiceError: (kDNSServiceErr_Incompatible (client library incompatible with daemon))" },
        CodeCase { -65563, "DNSServiceError: (kDNSServiceErr_ServiceNotRunning (background daemon not running))" },
        CodeCase { -65565,
                   "DNSServiceError: (kDNSServiceErr_NATPortMappingDisabled (NAT supports PCP, NAT-PMP or UPnP, but "
                   "it's disabled by the administrator))" },
        CodeCase { -65566,
                   "DNSServiceError: (kDNSServiceErr_NoRouter (No router currently configured (probably no network "
                   "connectivity))" },
        CodeCase { -65568, "DNSServiceError: (kDNSServiceErr_Timeout)" },
        CodeCase { -65569,
                   "DNSServiceError: (kDNSServiceErr_DefunctConnection (connection to daemon returned a SO_ISDEFUNCT "
                   "error result))" },
        CodeCase { -65570, "DNSServiceError: (Unknown error)" },
        CodeCase { 1, "DNSServiceError: (Unknown error)" }));

// Zero is the no-error case: message stays empty while text() supplies "no error", and a
// default-built Error agrees.
TEST(Error, FromCodeZeroIsNoError)
{
    const dnssd::Error error(0);

    EXPECT_FALSE(error.hasError());
    EXPECT_TRUE(error.message.empty());
    EXPECT_EQ(error.text(), "no error");
    EXPECT_FALSE(dnssd::Error().hasError());
}

// An error given only as text keeps code 0 yet still reports hasError(), so hasError() does not go
// by the code alone.
TEST(Error, FromTextIsAnErrorWithCodeZero)
{
    const dnssd::Error error(std::string("Invalid file descriptor"));

    EXPECT_EQ(error.code, 0);
    EXPECT_TRUE(error.hasError());
    EXPECT_EQ(error.text(), "Invalid file descriptor");
}
} // namespace
