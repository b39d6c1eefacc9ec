#include "Log.h"
#include "LibraryClient.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr juce::int64 maxLogBytes = 1000000;

    // Writes the whole buffer with one O_APPEND descriptor, so that lines written by
    // several processes land one after the other instead of over each other.
    void appendToFile (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (fd < 0)
            return;

        auto* data = static_cast<const char*> (bytes.getData());
        size_t left = bytes.getSize();

        while (left > 0)
        {
            const auto written = ::write (fd, data, left);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }

            data += written;
            left -= (size_t) written;
        }

        ::close (fd);
    }
}

juce::File logFile()
{
    return LibraryClient::appDataFolder ("Logs").getChildFile ("plimso.tovel Library.log");
}

void writeLog (const juce::String& message)
{
    static juce::CriticalSection logLock;
    const juce::ScopedLock sl (logLock);

    const auto file = logFile();

    if (file.existsAsFile() && file.getSize() > maxLogBytes)
        file.deleteFile();

    // The program's folder also holds the session: private before the log is the first thing in it.
    LibraryClient::createAppDataFolder();
    file.getParentDirectory().createDirectory();

    const auto text = juce::Time::getCurrentTime().toString (true, true, true, true) + "  " + message + "\n";

    // The framework's text writer turns each lone LF into CR LF and leaves an existing CR LF alone.
    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream out (bytes, false);
        out.writeText (text, false, false, "\r\n");
    }

    appendToFile (file, bytes);
}
