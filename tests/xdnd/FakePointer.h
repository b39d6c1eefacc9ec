#pragma once

/** The X server's real pointer, moved and pressed through the XTest extension, as a user's
    hand would (and its keyboard's Escape key). Kept apart from the JUCE sources: the X headers define names that clash. */
namespace fake_pointer
{
    bool available();
    void moveTo (int x, int y);
    void press();
    void release();
    /** Presses and releases Escape on the X server's keyboard. */
    void tapEscape();
    /** True when no other program holds the keyboard (it could be grabbed and was let go). */
    bool keyboardIsFree();
}
