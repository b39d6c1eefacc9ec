#include "FakePointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fake_pointer
{
    namespace
    {
        // The framework installs its X error handler only in a standalone application; without
        // one, Xlib ends the process at the first error, such as a window-manager atom that no
        // window manager created on a bare test display.
        int ignoreError (Display*, XErrorEvent*)    { return 0; }

        Display* display()
        {
            static Display* d = []
            {
                XSetErrorHandler (ignoreError);
                return XOpenDisplay (nullptr);
            }();
            return d;
        }
    }

    bool available()
    {
        int event, error, major, minor;
        return display() != nullptr && XTestQueryExtension (display(), &event, &error, &major, &minor);
    }

    void moveTo (int x, int y)
    {
        XTestFakeMotionEvent (display(), DefaultScreen (display()), x, y, CurrentTime);
        XFlush (display());
    }

    void press()
    {
        XTestFakeButtonEvent (display(), 1, True, CurrentTime);
        XFlush (display());
    }

    void release()
    {
        XTestFakeButtonEvent (display(), 1, False, CurrentTime);
        XFlush (display());
    }
}
