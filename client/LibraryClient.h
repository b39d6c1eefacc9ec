#pragma once

#include "Callbacks.h"
#include "Records.h"
#include "SettingsFile.h"
#include "Log.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** The client of the web service: settings, session, every request, the downloads, the
    preview-extract cache, the instrumental upload and the update check.

    One client per processor. Everything but the pool's jobs runs on the message thread;
    the jobs post their results back with callAsync, and those results do nothing once the
    client has started to go away. */
class LibraryClient
{
public:
    LibraryClient();
    ~LibraryClient();

    //==============================================================================
    // Settings and folders

    static juce::PropertiesFile::Options settingsOptions();

    /** "library.settings" in the program's application-data folder, beside "Logs" and "Caches". */
    static juce::File settingsFileLocation();

    /** Sets a text setting and writes the file at once when that changed anything. */
    void setSetting (const juce::String& key, const juce::String& value);

    /** Stores `token` and `email` in the settings and writes them at once. */
    void saveSession();

    /** The sound library: "plimso.tovél library" in the user's Music folder. */
    static juce::File libraryFolder();

    /** A child of the program's folder "plimso.tovel" in the application-data folder. */
    static juce::File appDataFolder (const juce::String& child);

    /** Creates the program's folder in the application-data folder readable by its owner only
        (or closes up one that is not), before anything is written into it. */
    static void createAppDataFolder();

    /** The built-in address of the service's script, used when neither the environment
        variable nor the "api_url" setting names one. */
    static juce::String builtInApiAddress();

    /** Escapes a query value: ASCII letters, digits and _-.~() stay, every other UTF-8 byte
        becomes %XX in upper case (a space is %20, never +). */
    static juce::String escapeParameter (const juce::String& value);

    //==============================================================================
    // Requests

    /** Queues one request to the service: a GET, or a POST of the JSON body when one is given. */
    void sendRequest (const juce::String& route, const juce::String& extraQuery,
                      const juce::var* body, ReplyCallback callback);

    /** Asks for a code: a new sign-in attempt, which abandons the one before. Returns its number. */
    int requestCode (const juce::String& email, ReplyCallback callback);
    /** Checks a code within the current attempt, whose number it returns. An answer that comes
        after the attempt was abandoned (a new code asked for, another sign-in finished, a
        sign-out) is dropped: nothing is stored and the callback is not called. */
    int verifyCode (const juce::String& email, const juce::String& code, ReplyCallback callback);
    void signOut();

    /** Told on the message thread whenever the session begins or ends, whatever began or ended
        it, so that every view of this client shows the same session. */
    class SessionListener
    {
    public:
        virtual ~SessionListener() = default;
        /** A code check of the attempt `attempt` signed the client in. */
        virtual void signedIn (int attempt) = 0;
        /** The session ended; `token` is empty. */
        virtual void signedOut() = 0;
    };

    void addSessionListener (SessionListener* listener);
    void removeSessionListener (SessionListener* listener);

    void fetchLibrary (ListCallback<Pack> callback);
    void fetchCatalogue (ListCallback<StorePack> callback);
    void fetchStoreSounds (const juce::String& packId, ListCallback<Sound> callback);
    void fetchPackSounds (const juce::String& packId, ListCallback<Sound> callback);
    void buyPack (const juce::String& packId, ReplyCallback callback);
    void getFreePack (const juce::String& packId, ReplyCallback callback);
    void fetchSiteLink (ReplyCallback callback);
    void fetchOffers (ReplyCallback callback);
    void fetchMyBriefs (ReplyCallback callback);
    void submitBrief (const juce::var& body, ReplyCallback callback);

    //==============================================================================
    // Files

    /** Where a sound lives in the library; an empty File when the pack or path would leave it. */
    static juce::File soundFile (const Pack& pack, const Sound& sound);

    void downloadSound (const Pack& pack, const Sound& sound, SoundFileCallback onDone);
    void fetchExtract (const StorePack& pack, ExtractCallback onReady);
    void uploadInstrumental (const juce::File& file, ProgressCallback onProgress, UploadCallback onDone);
    void checkForUpdate (VersionCallback onVersion);

    /** Fetches a cover picture from an http or https address, without the session headers, and
        hands the status and the bytes to onDone later on the message thread (never before this
        returns, never once the client has started to go away). The status is 0 when nothing
        answered, the body broke off, passed 16 MiB or took longer than coverDeadlineMs in all,
        or the address is not a web address. `owner` names the fetch for cancelCoverFetches.

        Covers go through a pool of their own, so covers that are slow or never answer hold up
        no request of the user. */
    void fetchCover (const juce::String& address, CoverCallback onDone, const void* owner = nullptr);

    /** Drops the cover fetches of this owner that wait, and cuts short those under way; their
        onDone is not called, or gets status 0. */
    void cancelCoverFetches (const void* owner);

    /** How many covers are fetched at once. */
    static constexpr int coverFetchesAtOnce = 3;

    /** How long a cover's fetch may take in all, however steadily its bytes trickle in. */
    int coverDeadlineMs = 20000;

    //==============================================================================
    juce::String apiBase;
    juce::String token;
    juce::String email;
    std::unique_ptr<SettingsFile> settings;
    juce::ThreadPool pool { 4 };
    juce::ThreadPool coverPool { coverFetchesAtOnce };

    /** The views' reading, decoding and storing of covers: on threads that outlive every view,
        so that a view never waits for them. Each job is short, decoding being bounded. */
    static constexpr int coverWorkThreads = 2;
    juce::ThreadPool coverWorkPool { coverWorkThreads };
    AliveFlag aliveFlag;

private:
    std::vector<SessionListener*> sessionListeners;
    int signInAttempt = 0;

    /** Calls every listener; one that is removed meanwhile is not called. */
    void tellSessionListeners (const std::function<void (SessionListener&)>& call);

    /** A token can be sent only when it is not empty and holds no control characters. */
    static bool isUsableToken (const juce::String& candidate);

    /** The header lines of a request, each ending CR LF, with the session of this moment. */
    juce::String requestHeaders (bool hasBody) const;

    JUCE_DECLARE_NON_COPYABLE (LibraryClient)
};
