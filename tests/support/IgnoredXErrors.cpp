#include "support/IgnoredXErrors.h"

#include <X11/Xlib.h>

namespace tandrel::test
{
namespace
{
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

IgnoredXErrors::IgnoredXErrors()
{
    previousErrorHandler = reinterpret_cast<void (*)()>(XSetErrorHandler(ignoreXError));
}

IgnoredXErrors::~IgnoredXErrors()
{
    // Put the previous handler back unless someone replaced ours in the meantime.
    const auto current = XSetErrorHandler(reinterpret_cast<XErrorHandler>(previousErrorHandler));
    if (current != ignoreXError)
        XSetErrorHandler(current);
}
} // namespace tandrel::test
