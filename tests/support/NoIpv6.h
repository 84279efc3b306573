#pragma once

#include <string>

namespace tandrel::test
{
/** Makes every later attempt of this process to create an IPv6 socket fail with "address
    family not supported", as on a system without IPv6 (a seccomp filter on all threads; it
    cannot be lifted, and ctest runs each test case in a process of its own). Returns false
    with the reason where the system does not allow such a filter; the test then skips. */
bool failIpv6SocketsFromNowOn(std::string& whyNot);
} // namespace tandrel::test
