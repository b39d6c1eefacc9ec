#include "SettingsFile.h"

#include <sys/stat.h>

SettingsFile::SettingsFile (const juce::File& f, const Options& o)
    : juce::PropertiesFile (f, o)
{
    if (getFile().existsAsFile())
        keepPrivate();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

bool SettingsFile::saveIfNeeded()
{
    // Make the folder ourselves, private from the start, before the framework would make it open.
    const auto folder = getFile().getParentDirectory();

    if (getFile() != juce::File() && needsToBeSaved() && ! folder.isDirectory())
    {
        folder.getParentDirectory().createDirectory();
        ::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU);
    }

    const auto saved = juce::PropertiesFile::saveIfNeeded();
    keepPrivate();
    return saved;
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

void SettingsFile::keepPrivate() const
{
    const auto file = getFile();

    if (file == juce::File())
        return;

    const auto folder = file.getParentDirectory();

    if (folder.isDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);

    if (file.existsAsFile())
        ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR);
}
