#pragma once

#include <string>

namespace dnssd
{
/** DNS-SD error codes this system names or produces itself. */
enum ErrorCode : int
{
    kNoError = 0,
    kUnknown = -65537,
    kNoSuchName = -65538,
    kNoMemory = -65539,
    kBadParam = -65540,
    kBadReference = -65541,
    kBadState = -65542,
    kUnsupported = -65544,
    kNameConflict = -65548,
    kInvalid = -65549,
    kIncompatible = -65551,
    kRefused = -65553,
    kNoSuchRecord = -65554,
    kNoAuth = -65555,
    kServiceNotRunning = -65563,
    kNoRouter = -65566,
    kTimeout = -65568,
};

/** The result of every DNS-SD operation that can fail: a DNS-SD error code, or a text of
    our own (code 0). */
struct Error
{
    Error() = default;

    /** Keeps the code; the message names it, and is empty for 0. */
    explicit Error(int errorCode);

    /** An error described by text alone: code 0, yet `hasError()` is true. */
    explicit Error(std::string text);

    bool hasError() const noexcept { return code != 0 || ! message.empty(); }

    /** The message, or "no error". */
    std::string text() const;

    /** The DNS-SD name of a code, "Unknown error" for codes outside the table. */
    static const char* nameOf(int errorCode) noexcept;

    int code = 0;
    std::string message;
};
} // namespace dnssd
