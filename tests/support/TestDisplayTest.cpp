#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

// JUCE reads the display scale and the theme from XSETTINGS; on a display that offers none it
// starts /usr/bin/gsettings from inside the test process, and such a child of a sanitized,
// multi-threaded process can deadlock. The test command's display has a settings owner
// (scripts/run-on-test-display.sh); on a bare display this test fails, rather than another one
// hanging.
TEST (TestDisplay, OffersXSettings)
{
    const auto* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        GTEST_SKIP() << "no display";

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto owner = XGetSelectionOwner (display, XInternAtom (display, "_XSETTINGS_S0", False));
    XCloseDisplay (display);

    EXPECT_NE (owner, 0ul) << "no XSETTINGS on " << name << ": run the tests through scripts/run-on-test-display.sh";
}
