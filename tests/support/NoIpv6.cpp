/*
 * Installs a seccomp filter on every thread of the process so that socket(AF_INET6, ...) fails
 * with EAFNOSUPPORT, while every other system call goes through. On an architecture without an
 * audit code here, or when the kernel refuses the filter, nothing is installed and the reason is
 * returned.
 */
#include "support/NoIpv6.h"

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandrel::test
{
bool failIpv6SocketsFromNowOn(std::string& whyNot)
{
#if defined(__x86_64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // socket(AF_INET6, ...) fails with EAFNOSUPPORT; every other call goes through.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length counts the nine instructions. A call from another architecture is allowed,
    // because system call numbers differ per architecture; a call other than socket jumps three
    // ahead to the final allow; for socket, the first argument (the domain) decides whether the
    // errno return is used.
    const sock_fprog filter { static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program };

    // An unprivileged process must set no_new_privs before it may install a filter; TSYNC applies
    // the filter to all existing threads, not just the caller.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
    {
        whyNot = std::string("seccomp filter refused: ") + std::strerror(errno);
        return false;
    }
    return true;
#else
    whyNot = "no seccomp architecture code for this machine";
    return false;
#endif
}
} // namespace tandrel::test
