#include <X11/Xlib.h>

// A host installs its own X error handler; a test binary has none, and Xlib's default one ends the
// process on the first error. A bare X server (Xvfb, no window manager) lacks the window-manager
// atoms JUCE sets on its windows, so each window would end the tests. Errors are ignored, as a
// host's handler does.
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

const auto previousHandler = XSetErrorHandler (ignoreXError);
} // namespace
