#pragma once

namespace tandrel::test
{
/** While it exists, X errors of the process are ignored instead of ending it: without a
    window manager (Xvfb), putting a window on the desktop asks for properties that do not
    exist (BadAtom). The application itself installs the framework's handlers; a test
    process does not. */
class IgnoredXErrors
{
public:
    IgnoredXErrors();
    ~IgnoredXErrors();

    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    void (*previousErrorHandler)() = nullptr; // Xlib's handler type, which needs its headers
};
} // namespace tandrel::test
