#pragma once

/** The keyboard during a drag of files to another program (X11): the drag's source window
    holds it, so that Escape reaches the editor wherever the pointer is, and the drag can be
    ended with nothing dropped. A connection to the display of its own, so that the keys come
    here and not to whichever component the framework would hand them.

    Kept apart from the JUCE sources: the X headers define names that clash. Message thread. */
class ExternalDragKeys
{
public:
    ExternalDragKeys() = default;
    ~ExternalDragKeys();

    /** Takes the keyboard for the source window (its X11 id); false when there is no display
        or another program holds the keyboard. */
    bool hold (unsigned long sourceWindow);

    /** Gives the keyboard back; nothing when it is not held. */
    void release();

    bool isHeld() const noexcept     { return display != nullptr; }

    /** Reads the keys that came since the last call; true when Escape was among them. */
    bool escapePressed();

    /** True while a mouse button is down. */
    bool anyButtonDown() const;

    /** The source window gives up the drag's selection, which tells the framework's side of
        the drag to end: it lets the pointer go and drops nothing at the release. */
    void abandonDrag();

    /** Tells the drop window under the pointer that the drag has left it. */
    void tellTargetDragLeft();

private:
    void* display = nullptr;
    unsigned long window = 0;

    ExternalDragKeys (const ExternalDragKeys&) = delete;
    ExternalDragKeys& operator= (const ExternalDragKeys&) = delete;
};
