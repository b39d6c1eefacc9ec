// Test binaries that open real windows run under a bare Xvfb, where no window manager has made
// the window-manager atoms. The framework looks those up only if they exist, then names the
// missing one (atom 0) in a property change on every new window: BadAtom, and since it installs
// its X error handler only in a standalone application, Xlib ends the process there. Making the
// atoms before the framework connects gives its windows what they would have on a desktop, and
// leaves no X error to handle: a real one still ends the test loudly.
//
// Linked in as an object, so that it runs before main without anything calling it.

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
    struct WindowManagerAtoms
    {
        WindowManagerAtoms()
        {
            if (std::getenv ("DISPLAY") == nullptr)
                return;

            // Kept open for the whole run: the server forgets its atoms when its last client leaves.
            display = XOpenDisplay (nullptr);

            if (display != nullptr)
            {
                const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                        "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
                for (auto* name : names)
                    XInternAtom (display, name, False);

                XSync (display, False);
            }
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        Display* display = nullptr;
    };

    const WindowManagerAtoms atoms;
}
