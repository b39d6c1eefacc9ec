#pragma once

/** The X server's real pointer, moved and pressed through the XTest extension, as a user's
    hand would. Kept apart from the JUCE sources: the X headers define names that clash. */
namespace fake_pointer
{
    bool available();
    void moveTo (int x, int y);
    void press();
    void release();
}
