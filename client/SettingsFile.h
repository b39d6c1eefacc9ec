#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Creates a folder (and what is missing above it) readable by its owner only, or closes up one
    that exists already. */
void makePrivateFolder (const juce::File& folder);

/** The settings file, kept readable by its owner only.

    It holds the session token, so the file stays 0600 and its folder 0700. The framework
    writes the file through a temporary file that it renames into place, which would give
    it the default permissions again, so every write path ends by restoring them. */
class SettingsFile final : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& file, const Options& options);
    ~SettingsFile() override;

    /** Writes the file when it has unsaved changes, then keeps it private. */
    bool saveIfNeeded();

private:
    void timerCallback() override;
    void keepPrivate() const;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
