#pragma once

/** Counts the framework's queries of the X pointer (XQueryPointer), each one a round trip to
    the display. Kept apart from the other sources: the X headers define names that clash. */
namespace pointer_queries
{
    /** Starts counting; call once the framework has opened the display. */
    void startCounting();

    /** The queries made since counting started. */
    long made();
}
