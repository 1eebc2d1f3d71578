// The editor embedded in a host's X11 window, with the framework's event loop driven by the
// host's timer and file-descriptor services. Runs under Xvfb.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

// After the test framework: Xlib defines macros that collide with it.
#include <X11/Xlib.h>

using namespace testhost;

namespace
{
    // Like a real host's toolkit, the test host reports X errors without ending the process
    // (without a window manager some atoms the framework names do not exist).
    int xErrors = 0;
    int countXError (Display*, XErrorEvent*) { ++xErrors; return 0; }

    struct ChildWindow
    {
        bool exists = false;
        unsigned width = 0, height = 0;
        bool mapped = false;
    };

    ChildWindow firstChild (Display* display, ::Window parent)
    {
        ::Window root = 0, parentOut = 0, *children = nullptr;
        unsigned count = 0;
        ChildWindow result;
        if (XQueryTree (display, parent, &root, &parentOut, &children, &count) != 0 && count > 0)
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, children[0], &attributes);
            result = { true, (unsigned) attributes.width, (unsigned) attributes.height, attributes.map_state == IsViewable };
        }
        if (children != nullptr)
            XFree (children);
        return result;
    }
}

TEST (ClapGui, EditorEmbedsSizesResizesAndGoes)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display (run under xvfb-run)";
    XSetErrorHandler (countXError);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        Library lib (QUELM_CLAP_FILE);
        Host host;
        Instance i (lib, host);
        const auto& gui = i.gui();
        using namespace std::chrono_literals;

        EXPECT_TRUE (gui.isApiSupported (i.plugin, "x11", false));
        EXPECT_FALSE (gui.isApiSupported (i.plugin, "x11", true));
        EXPECT_FALSE (gui.isApiSupported (i.plugin, "wayland", false));
        EXPECT_FALSE (gui.create (i.plugin, "win32", false));

        ASSERT_TRUE (gui.create (i.plugin, "x11", false));
        EXPECT_EQ (host.timerPeriods.size(), 1u) << "the event loop runs on the host's timer";
        EXPECT_GE (host.fdFlags.size(), 1u) << "and on the host's file descriptors";

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui.getSize (i.plugin, &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);

        cabi::Window window {};
        window.api = "x11";
        window.x11 = parent;
        ASSERT_TRUE (gui.setParent (i.plugin, &window));
        ASSERT_TRUE (gui.show (i.plugin));
        host.pump (i.plugin, 300ms);
        XSync (display, False);

        auto child = firstChild (display, parent);
        ASSERT_TRUE (child.exists) << "the editor lives inside the host's window";
        EXPECT_TRUE (child.mapped);
        EXPECT_EQ (child.width, width);
        EXPECT_EQ (child.height, height);
        EXPECT_GT (host.timerCallbacks, 0);

        // Resizing as the host's window is dragged (limits are checked in the wrapper's own tests).
        ASSERT_TRUE (gui.canResize (i.plugin));
        cabi::GuiResizeHints hints {};
        ASSERT_TRUE (gui.getResizeHints (i.plugin, &hints));
        EXPECT_TRUE (hints.canResizeHorizontally && hints.canResizeVertically);

        uint32_t newW = width + 120, newH = height + 80;
        ASSERT_TRUE (gui.adjustSize (i.plugin, &newW, &newH));
        ASSERT_TRUE (gui.setSize (i.plugin, newW, newH));
        uint32_t gotW = 0, gotH = 0;
        ASSERT_TRUE (gui.getSize (i.plugin, &gotW, &gotH));
        EXPECT_EQ (gotW, newW);
        EXPECT_EQ (gotH, newH);
        host.pump (i.plugin, 200ms);
        XSync (display, False);
        child = firstChild (display, parent);
        EXPECT_EQ (child.width, newW);
        EXPECT_EQ (child.height, newH);

        ASSERT_TRUE (gui.hide (i.plugin));
        host.pump (i.plugin, 100ms);
        XSync (display, False);
        EXPECT_FALSE (firstChild (display, parent).mapped);

        gui.destroy (i.plugin);
        host.pump (i.plugin, 100ms);
        XSync (display, False);
        EXPECT_FALSE (firstChild (display, parent).exists) << "destroy removes the editor's window";

        // A second editor can be made after the first is gone.
        ASSERT_TRUE (gui.create (i.plugin, "x11", false));
        ASSERT_TRUE (gui.setParent (i.plugin, &window));
        gui.destroy (i.plugin);
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
