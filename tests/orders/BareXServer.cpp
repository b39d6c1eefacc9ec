// The tests run under Xvfb with no window manager, so the window-manager atoms that the
// framework looks up when it opens a window do not exist, and a property change that names
// one of them kills the process with BadAtom. Making the atoms before the framework connects
// lets a real dialog window open there.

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

            // Kept open on purpose: the server forgets its atoms when its last client leaves.
            if (auto* display = XOpenDisplay (nullptr))
            {
                const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                        "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
                for (auto* name : names)
                    XInternAtom (display, name, False);

                XSync (display, False);
            }
        }
    };

    const WindowManagerAtoms atoms;
}
