// test-labels: unit asan
#include "discovery/FullName.h"
#include "discovery/ServiceDescription.h"
#include "discovery/Error.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
// Fields print in a fixed order, each as "name: value, ", with the empty hostTarget and port 0
// still printed; TXT pairs come out sorted by key (b was inserted first, a=1 prints first).
TEST(ServiceDescription, ToStringListsTxtPairsThenAddresses)
{
    dnssd::ServiceDescription description;
    description.fullname = "x._dacp._tcp.local.";
    description.name = "x";
    description.type = "_dacp._tcp.";
    description.domain = "local.";
    description.txtRecord = { { "b", "2" }, { "a", "1" } };

    EXPECT_EQ(dnssd::toString(description), "fullname: x._dacp._tcp.local., name: x, type: _dacp._tcp., domain: "
                                            "local., hostTarget: , port: 0, txtRecord: a=1, b=2, addresses: ");

    description.hostTarget = "host.local.";
    description.port = 3689;
    description.txtRecord.clear();
    description.addresses = { { 5, { "fe80::1", "10.0.0.2" } }, { 4, {} } };

    EXPECT_EQ(dnssd::toString(description),
              "fullname: x._dacp._tcp.local., name: x, type: _dacp._tcp., domain: local., hostTarget: host.local., "
              "port: 3689, txtRecord: addresses: interface 4: interface 5: 10.0.0.2, fe80::1, ");
}

struct FullNameCase
{
    std::string name;
    std::string type;
    std::string domain;
    std::string fullName;
};

// Failures name the row by its expected full name.
void PrintTo(const FullNameCase& c, std::ostream* os)
{
    *os << c.fullName;
}

class FullName : public ::testing::TestWithParam<FullNameCase>
{
};

TEST_P(FullName, EscapesTheInstanceName)
{
    std::string fullName;
    // ASSERT stops here when the call does not return 0, so an unset output is never compared.
    ASSERT_EQ(dnssd::constructFullName(GetParam().name, GetParam().type, GetParam().domain, fullName), 0);
    EXPECT_EQ(fullName, GetParam().fullName);
}

// Type and domain are accepted with or without a trailing dot; a space becomes \032, a dot or
// backslash gets a backslash, a tab becomes \009, and bytes at or above 0x80 pass through
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Table, FullName,
    ::testing::Values(FullNameCase { "iTunes_Ctrl_0123456789ABCDEF", "_dacp._tcp", "local",
                                     "iTunes_Ctrl_0123456789ABCDEF._dacp._tcp.local." },
                      FullNameCase { "x", "_dacp._tcp.", "local.", "x._dacp._tcp.local." },
                      FullNameCase { "My Box.2\\", "_raop._tcp", "local", "My\\032Box\\.2\\\\._raop._tcp.local." },
                      FullNameCase { std::string("a\tb\xc3\xa9", 5), "_raop._tcp", "local",
                                     "a\\009b\xc3\xa9._raop._tcp.local." }));

// The output is preset so the check shows that a refused name, returning kBadParam, leaves it
// untouched.
TEST(FullName, TooLongIsRefused)
{
    std::string fullName = "unchanged";
    EXPECT_EQ(dnssd::constructFullName(std::string(1000, 'a'), "_dacp._tcp", "local", fullName), dnssd::kBadParam);
    EXPECT_EQ(fullName, "unchanged");
}
} // namespace
