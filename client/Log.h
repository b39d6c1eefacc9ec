#pragma once

#include <juce_core/juce_core.h>

/** Appends one line to the per-user log: local time, two spaces, the message, CR LF.
    Safe from any thread and from several processes at once; never used on the audio thread. */
void writeLog (const juce::String& message);

/** The log file every instance and process appends to. */
juce::File logFile();
