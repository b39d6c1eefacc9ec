/*
 * Sets up the client's state at start-up, stores it again on request, and stops its thread pools
 * at the end. The constructor opens the settings file first, because the service address and the
 * session are both read from it; no request is made, so a restored token is unchecked. The static
 * functions derive folders, addresses and escaped text without a client, which lets the log find
 * its folder while the constructor is still running.
 */
#include "LibraryClient.h"

namespace
{
    // Applies to each pool in turn, so the destructor's three waits can add up to 30000 ms.
    constexpr int runningJobsTimeoutMs = 10000;

    juce::File programFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("plimso.tovel");
    }
}

LibraryClient::LibraryClient()
    : aliveFlag (makeAliveFlag())
{
    settings = std::make_unique<SettingsFile> (settingsFileLocation(), settingsOptions());

    // An empty value counts as unset: with the variable empty and "api_url" filled in, the setting
    // wins.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("PLIMSO_TOVEL_API", {});
    const auto fromSettings = settings->getValue ("api_url");

    apiBase = fromEnvironment.isNotEmpty() ? fromEnvironment
            : fromSettings.isNotEmpty()    ? fromSettings
                                           : builtInApiAddress();

    token = settings->getValue ("token");
    email = settings->getValue ("email");

    // Logs only whether a token exists, never the token itself.
    writeLog ("start, API = " + apiBase
              + ", settings = " + settings->getFile().getFullPathName()
              + (token.isNotEmpty() ? " (session found)" : " (no session)"));
}

LibraryClient::~LibraryClient()
{
    *aliveFlag = false;

    // Every pool's running jobs are told to stop before any is waited for, so that their
    // jobs wind down together rather than one pool after the other.
    coverPool.removeAllJobs (true, 0);
    coverWorkPool.removeAllJobs (true, 0);
    // A time-out of 0 above signals the jobs without waiting; the waiting starts here.
    pool.removeAllJobs (true, runningJobsTimeoutMs);
    coverPool.removeAllJobs (true, runningJobsTimeoutMs);
    coverWorkPool.removeAllJobs (true, runningJobsTimeoutMs);
}

//==============================================================================
juce::PropertiesFile::Options LibraryClient::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "library";
    options.filenameSuffix = ".settings";
    options.folderName = "plimso.tovel";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File LibraryClient::settingsFileLocation()
{
    // Changing either option moves the file, and a session stored under the old name is no longer
    // found.
    const auto options = settingsOptions();
    return appDataFolder (options.applicationName + options.filenameSuffix);
}

void LibraryClient::setSetting (const juce::String& key, const juce::String& value)
{
    settings->setValue (key, value);
    settings->saveIfNeeded();
}

void LibraryClient::saveSession()
{
    // Both values are set before the single save, so the file gets them as a pair.
    settings->setValue ("token", token);
    settings->setValue ("email", email);
    settings->saveIfNeeded();
}

juce::File LibraryClient::libraryFolder()
{
    // The escapes are the UTF-8 bytes of é, hence fromUTF8.
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
               .getChildFile (juce::String::fromUTF8 ("plimso.tov\xc3\xa9l library"));
}

juce::File LibraryClient::appDataFolder (const juce::String& child)
{
    return programFolder().getChildFile (child);
}

void LibraryClient::createAppDataFolder()
{
    makePrivateFolder (programFolder());
}

juce::String LibraryClient::builtInApiAddress()
{
    return juce::String ("https://") + PLIMSO_SERVICE_HOST + "/api.php";
}

juce::String LibraryClient::escapeParameter (const juce::String& value)
{
    // For one value, not a whole query: "a b&c" becomes "a%20b%26c".
    return juce::URL::addEscapeChars (value, true, true);
}
