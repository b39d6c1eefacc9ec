/*
 * Wraps the framework's properties file so that saving it also settles the permissions. The
 * constructor closes up a file left from before; the destructor and the timer go through
 * saveIfNeeded, which closes the folder before the write and the file after it. An empty path
 * skips the permission steps.
 */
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
    // Saves here because the base destructor can no longer reach this class's version with its
    // permission steps.
    saveIfNeeded();
}

void makePrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return;

    const auto path = folder.getFullPathName().toRawUTF8();

    if (! folder.isDirectory())
    {
        folder.getParentDirectory().createDirectory();
        ::mkdir (path, S_IRWXU);
    }

    struct stat info {};

    // A mode of 0755 differs from 0700 and is reset; the mask also takes in the setuid, setgid and
    // sticky bits.
    if (::stat (path, &info) == 0 && (info.st_mode & 07777) != S_IRWXU)
        ::chmod (path, S_IRWXU);
}

bool SettingsFile::saveIfNeeded()
{
    // The framework writes a temporary file with the default permissions and renames it into
    // place: the folder must already be closed to others by then.
    if (getFile() != juce::File() && needsToBeSaved())
        makePrivateFolder (getFile().getParentDirectory());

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
