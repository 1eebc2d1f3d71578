// Helper for the standalone program's test: tells whether a window is shown and asks it to close
// the way a window manager would, and converts the settings file's state text to and from its XML.

#include "../support/StateText.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace
{
// The window's title as raw bytes, whatever its encoding type (the framework writes UTF-8).
std::string titleOf (Display* display, Window window)
{
    for (const char* property : { "_NET_WM_NAME", "WM_NAME" })
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, window, XInternAtom (display, property, False), 0, 1024, False, AnyPropertyType,
                                &type, &format, &count, &remaining, &data) == Success && data != nullptr)
        {
            std::string title (reinterpret_cast<const char*> (data), format == 8 ? count : 0);
            XFree (data);
            if (! title.empty())
                return title;
        }
    }
    return {};
}

Window findByName (Display* display, Window window, const std::string& name)
{
    if (titleOf (display, window) == name)
        return window;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findByName (display, children[i], name);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

/** Creates the window-manager atoms a desktop always has. The framework only looks them up, so
    on a bare X server its windows would not take a close request without this. */
int internWindowManagerAtoms()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;

    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
        XInternAtom (display, name, False);
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}

/** 0 when a window of that name is mapped and viewable, printing its size. */
int windowShown (const std::string& name)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;

    int result = 1;
    if (const Window window = findByName (display, DefaultRootWindow (display), name); window != 0)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
        {
            std::cout << name << " shown at " << attributes.width << "x" << attributes.height << "\n";
            result = 0;
        }
    }
    XCloseDisplay (display);
    return result;
}

int closeWindow (const std::string& name)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;

    const Window window = findByName (display, DefaultRootWindow (display), name);
    if (window == 0)
    {
        XCloseDisplay (display);
        return 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "close" && argc == 3)
        return closeWindow (argv[2]);

    if (command == "intern" && argc == 2)
        return internWindowManagerAtoms();

    if (command == "shown" && argc == 3)
        return windowShown (argv[2]);

    const std::string input ((std::istreambuf_iterator<char> (std::cin)), std::istreambuf_iterator<char>());

    if (command == "encode")
    {
        std::cout << lv2test::encodeMemoryBlockText (lv2test::containerFromXml (input));
        return 0;
    }

    if (command == "decode")
    {
        const auto bytes = lv2test::decodeMemoryBlockText (input.substr (0, input.find_last_not_of ("\r\n") + 1));
        const auto xml = bytes ? lv2test::xmlFromContainer (*bytes) : std::nullopt;
        if (! xml)
            return 1;
        std::cout << *xml;
        return 0;
    }

    std::cerr << "usage: standalone_probe intern | shown|close <window name> | encode | decode\n";
    return 2;
}
