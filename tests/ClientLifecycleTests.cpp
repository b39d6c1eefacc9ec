/*
 * Checks what a LibraryClient leaves outside itself over its life: its folders, settings file, log
 * and running jobs. The tests work in a temporary home folder. Several of them build one client,
 * let it go and build another, or read the file again, so that a value has to pass through the
 * disk to be seen. Permissions and log lines are read straight from the file system.
 * PLIMSO_TOVEL_API belongs to the whole process, so the fixture clears it before and after each
 * test.
 */
#include "support/TestSupport.h"
#include "client/LibraryClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

using namespace testing_support;

namespace
{
    // With empty strings removed, the last entry is the line written last, even if the file ends
    // with a line break.
    juce::StringArray logLines()
    {
        juce::StringArray lines;
        lines.addLines (logFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // Keeps the nine read, write and execute bits, so the result compares directly with 0600. It
    // is -1 when stat() fails, which equals no permission value.
    int permissionsOf (const juce::File& f)
    {
        struct stat info {};
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }

    // The client lives only inside this function, so the caller's next client has to take the
    // values from the settings file.
    void writeSettings (const juce::StringPairArray& values)
    {
        LibraryClient client;

        for (const auto& key : values.getAllKeys())
            client.setSetting (key, values[key]);
    }

    // googletest builds a new fixture for each test, so each one has a home object of its own.
    struct ClientLifecycle : ::testing::Test
    {
        ScopedTemporaryHome home;

        void SetUp() override       { ::unsetenv ("PLIMSO_TOVEL_API"); }
        void TearDown() override    { ::unsetenv ("PLIMSO_TOVEL_API"); }
    };
}

TEST_F (ClientLifecycle, FoldersFollowTheUsersHome)
{
    const auto homeFolder = home.folder();
    EXPECT_EQ (LibraryClient::appDataFolder ("Logs"), homeFolder.getChildFile (".config/plimso.tovel/Logs"));
    EXPECT_EQ (LibraryClient::settingsFileLocation(), homeFolder.getChildFile (".config/plimso.tovel/library.settings"));
    EXPECT_EQ (LibraryClient::libraryFolder(), homeFolder.getChildFile ("Music").getChildFile (juce::String::fromUTF8 ("plimso.tov\xc3\xa9l library")));
    EXPECT_EQ (logFile(), homeFolder.getChildFile (".config/plimso.tovel/Logs/plimso.tovel Library.log"));

    // Asking for a folder creates nothing.
    EXPECT_FALSE (LibraryClient::libraryFolder().exists());
}

// The environment variable wins over the api_url setting, and the built-in address comes last. An
// empty value counts as unset in both places.
TEST_F (ClientLifecycle, BaseAddressPrecedence)
{
    struct Case { const char* environment; const char* apiUrl; juce::String expected; };
    const Case cases[] = {
        { nullptr,                   "",                         LibraryClient::builtInApiAddress() },
        { "",                        "",                         LibraryClient::builtInApiAddress() },
        { "",                        "http://settings/api.php",  "http://settings/api.php" },
        { nullptr,                   "http://settings/api.php",  "http://settings/api.php" },
        { "http://environment/x.php", "http://settings/api.php", "http://environment/x.php" },
        { "http://environment/x.php", "",                        "http://environment/x.php" },
    };

    EXPECT_TRUE (LibraryClient::builtInApiAddress().startsWith ("https://"));
    EXPECT_TRUE (LibraryClient::builtInApiAddress().endsWith ("/api.php"));

    for (const auto& c : cases)
    {
        ::unsetenv ("PLIMSO_TOVEL_API");
        LibraryClient::settingsFileLocation().deleteFile();

        juce::StringPairArray settings;
        settings.set ("api_url", c.apiUrl);
        writeSettings (settings);

        if (c.environment != nullptr)
            ::setenv ("PLIMSO_TOVEL_API", c.environment, 1);

        // Built last, so that its start line ends the log, after that of the client in
        // writeSettings().
        LibraryClient client;
        EXPECT_EQ (client.apiBase, c.expected) << "environment " << (c.environment ? c.environment : "(unset)") << ", api_url " << c.apiUrl;
        EXPECT_TRUE (logLines()[logLines().size() - 1].endsWith ("start, API = " + c.expected + ", settings = "
                                                                 + LibraryClient::settingsFileLocation().getFullPathName() + " (no session)"));
    }
}

TEST_F (ClientLifecycle, SessionFromTheSettingsFileAndTheStartLine)
{
    {
        LibraryClient client;
        EXPECT_TRUE (client.token.isEmpty());
        EXPECT_TRUE (logLines()[logLines().size() - 1].endsWith (" (no session)"));

        // The session can reach the next client only through the file, since this client is
        // destroyed at the end of the block.
        client.token = "secret-token-123";
        client.email = "singer@example.com";
        client.saveSession();
    }

    LibraryClient restarted;
    EXPECT_EQ (restarted.token, "secret-token-123");
    EXPECT_EQ (restarted.email, "singer@example.com");
    EXPECT_TRUE (logLines()[logLines().size() - 1].endsWith (" (session found)"));
    // The log tells that there is a session but must not contain the token itself.
    EXPECT_FALSE (logFile().loadFileAsString().contains ("secret-token-123"));
}

TEST_F (ClientLifecycle, SetSettingWritesAtOnceAndOnlyOnChange)
{
    LibraryClient client;
    const auto file = LibraryClient::settingsFileLocation();

    client.setSetting ("lang", "fr");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("fr"));

    {
        // A second SettingsFile on the same path reads what is on disk, not the values that the
        // client holds in memory.
        SettingsFile reread (file, LibraryClient::settingsOptions());
        EXPECT_EQ (reread.getValue ("lang"), "fr");
    }

    // The same value again changes nothing, so nothing is written.
    file.deleteFile();
    client.setSetting ("lang", "fr");
    EXPECT_FALSE (file.exists());

    client.setSetting ("artist_name", juce::String::fromUTF8 ("Zo\xc3\xa9"));
    EXPECT_TRUE (file.existsAsFile());

    SettingsFile reread (file, LibraryClient::settingsOptions());
    EXPECT_EQ (reread.getValue ("artist_name"), juce::String::fromUTF8 ("Zo\xc3\xa9"));
    // The file was deleted after lang was first saved, so this value came from the client's
    // memory: a save writes the whole set, not just the changed key.
    EXPECT_EQ (reread.getValue ("lang"), "fr");
}

TEST_F (ClientLifecycle, SettingsStayReadableByTheOwnerOnly)
{
    const auto file = LibraryClient::settingsFileLocation();

    {
        LibraryClient client;
        client.token = "tok";
        client.saveSession();
        EXPECT_EQ (permissionsOf (file), 0600);
        EXPECT_EQ (permissionsOf (file.getParentDirectory()), 0700);

        client.setSetting ("lang", "en");
        EXPECT_EQ (permissionsOf (file), 0600);

        // A change the framework writes later, on its own timer.
        client.settings->setValue ("artist_name", "someone");
        // Waits for the timed save rather than forcing one; 8000 ms is only the upper bound.
        ASSERT_TRUE (pumpUntil ([&] { return ! client.settings->needsToBeSaved(); }, 8000));
        EXPECT_EQ (permissionsOf (file), 0600);

        // A change still pending when the client goes.
        client.settings->setValue ("artist_name", "someone else");
    }

    // The client is gone by now, so its destruction has to write the pending value and keep the
    // file closed to others.
    EXPECT_EQ (permissionsOf (file), 0600);
    EXPECT_TRUE (file.loadFileAsString().contains ("someone else"));

    // A file left open by an older run is closed up when the client starts.
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);
    LibraryClient client;
    EXPECT_EQ (permissionsOf (file), 0600);
}

TEST_F (ClientLifecycle, DestructionDropsQueuedJobsAndWaitsForRunningOnes)
{
    // Declared outside the block because the jobs hold references to both counters until the
    // client's destruction has dealt with them.
    std::atomic<int> finished { 0 }, started { 0 };

    {
        LibraryClient client;

        for (int i = 0; i < 6; ++i)
            client.pool.addJob ([&]
            {
                ++started;
                juce::Thread::sleep (300);
                ++finished;
            });

        // Four jobs of 300 ms run side by side while two wait for a free thread. Leaving the block
        // now destroys the client with jobs in both states.
        ASSERT_TRUE (pumpUntil ([&] { return started == 4; }));
    }

    // The four that ran were waited for; the two still queued never ran.
    EXPECT_EQ (finished.load(), 4);
    EXPECT_EQ (started.load(), 4);
}

TEST_F (ClientLifecycle, ProgramFolderIsPrivateBeforeAnythingIsWrittenIntoIt)
{
    // The parent of Logs is .config/plimso.tovel, the folder that also holds library.settings.
    const auto folder = LibraryClient::appDataFolder ("Logs").getParentDirectory();
    ASSERT_FALSE (folder.exists());

    // Whatever the process's mask would give a new folder.
    const auto previousMask = ::umask (0);

    // The log is the first thing written: the folder that will hold the session is closed
    // before it, not after the first save.
    writeLog ("first line");
    // With a mask of 0, a plain mkdir with mode 0777 would leave the folder open to all, so 0700
    // has to be asked for explicitly.
    EXPECT_EQ (permissionsOf (folder), 0700);
    EXPECT_TRUE (logFile().existsAsFile());

    // A folder left open by an older run is closed up before the next line goes in.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    {
        LibraryClient client;
        EXPECT_EQ (permissionsOf (folder), 0700);

        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        client.token = "tok";
        client.saveSession();
        EXPECT_EQ (permissionsOf (folder), 0700);
        EXPECT_EQ (permissionsOf (LibraryClient::settingsFileLocation()), 0600);
    }

    ::umask (previousMask);
}
