// Sound downloads and the sound library, the preview-extract cache and the update check:
// each one job on the client's pool.

#include "LibraryClient.h"
#include "Transfer.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

using namespace transfer;

namespace
{
    constexpr int soundTimeoutMs = 20000;
    constexpr int extractTimeoutMs = 15000;
    constexpr int versionTimeoutMs = 10000;
    constexpr int coverTimeoutMs = 15000;
    constexpr size_t maximumCoverBytes = 16 << 20;   // far above any cover; a bound for a hostile reply

    constexpr juce::int64 largestFailedSound = 44;      // a body this small is an error page, not a sound
    constexpr juce::int64 largestFailedExtract = 1000;

    juce::File partFileFor (const juce::File& target)
    {
        return target.getSiblingFile (target.getFileName() + ".part");
    }

    /** A child of a folder by name alone. Unlike getChildFile, a leading "~" stays an ordinary
        name instead of naming a home folder. */
    juce::File childNamed (const juce::File& folder, const juce::String& relativePath)
    {
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + relativePath);
    }

    //==============================================================================
    /** Copies a whole reply into a file, from its start whatever it held before. True only when
        the reply arrived whole and every byte of it was written. */
    bool saveWholeReply (Exchange& reply, const juce::File& file)
    {
        juce::int64 written = 0;

        {
            // curl hands the body over in pieces of 16 KiB: written out a megabyte at a time.
            juce::FileOutputStream out (file, 1 << 20);

            if (out.failedToOpen())
                return false;

            out.setPosition (0);

            if (out.truncate().failed())
                return false;

            // Straight from the transport into the file, piece by piece as it arrives.
            const auto taken = reply.receive ([&] (const char* bytes, size_t count)
            {
                if (! out.write (bytes, count))
                    return false;

                written += (juce::int64) count;
                return true;
            });

            if (! taken)
                return false;

            if (out.getStatus().failed())
                return false;
        }

        // The last buffered bytes go out as the stream closes: the file's size tells whether they did.
        return reply.arrivedWhole() && file.getSize() == written;
    }

    //==============================================================================
    /** Keeps two jobs of this process from writing one part file at the same time (the same
        sound or extract asked for twice): the later job waits until the earlier one is done. */
    class PartFileClaim
    {
    public:
        PartFileClaim (const juce::File& partFile, const juce::ThreadPoolJob& job)
            : path (partFile.getFullPathName().toStdString())
        {
            auto& r = registry();
            std::unique_lock<std::mutex> sl (r.lock);

            while (r.paths.count (path) > 0)
            {
                if (job.shouldExit())
                    return;

                r.released.wait_for (sl, std::chrono::milliseconds (50));
            }

            r.paths.insert (path);
            held = true;
        }

        ~PartFileClaim()
        {
            if (! held)
                return;

            auto& r = registry();

            {
                const std::lock_guard<std::mutex> sl (r.lock);
                r.paths.erase (path);
            }

            r.released.notify_all();
        }

        /** False when the job was asked to exit while it waited. */
        bool isHeld() const     { return held; }

    private:
        struct Registry
        {
            std::mutex lock;
            std::condition_variable released;
            std::set<std::string> paths;
        };

        static Registry& registry()
        {
            static Registry r;
            return r;
        }

        std::string path;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (PartFileClaim)
    };

    //==============================================================================
    class SoundDownloadJob final : public juce::ThreadPoolJob
    {
    public:
        SoundDownloadJob (HttpExchange::Request r, juce::File f, SoundFileCallback cb, AliveFlag alive)
            : juce::ThreadPoolJob ("download " + f.getFileName()),
              request (std::move (r)), file (std::move (f)),
              onDone (std::move (cb)), aliveFlag (std::move (alive))
        {
        }

        JobStatus runJob() override
        {
            const auto error = fetch();
            const auto ok = error.isEmpty();

            writeLog ("download " + file.getFileName() + " -> " + (ok ? juce::String ("ok") : error));

            postIfAlive (aliveFlag, [cb = onDone, ok, f = file, error]
            {
                if (cb)
                    cb (ok, f, error);
            });

            return jobHasFinished;
        }

    private:
        /** The error text, empty when the sound is in place. */
        juce::String fetch()
        {
            const auto partFile = partFileFor (file);
            const PartFileClaim claim (partFile, *this);

            if (! claim.isHeld())
                return "Download failed.";

            Exchange exchange (*this, request);
            const auto status = exchange.statusCode();

            if (status != 200)
                return status == 401 ? juce::String ("session:Session expired.")
                                     : "Download failed (" + juce::String (status) + ").";

            file.getParentDirectory().createDirectory();

            // Only a whole reply becomes the sound: a dropped connection or a full disk must
            // never leave a short file under the sound's name.
            if (saveWholeReply (exchange, partFile)
                && partFile.getSize() > largestFailedSound
                && partFile.moveFileTo (file))
                return {};

            partFile.deleteFile();
            return "Download failed.";
        }

        const HttpExchange::Request request;
        const juce::File file;
        const SoundFileCallback onDone;
        const AliveFlag aliveFlag;
    };

    //==============================================================================
    class ExtractDownloadJob final : public juce::ThreadPoolJob
    {
    public:
        ExtractDownloadJob (juce::String address, juce::File f, ExtractCallback cb, AliveFlag alive)
            : juce::ThreadPoolJob ("extract " + f.getFileName()),
              extrait (std::move (address)), cacheFile (std::move (f)),
              onReady (std::move (cb)), aliveFlag (std::move (alive))
        {
        }

        JobStatus runJob() override
        {
            int status = 0;
            const auto ok = fetch (status);

            writeLog ("extract " + cacheFile.getFileName() + " -> " + juce::String (status));

            postIfAlive (aliveFlag, [cb = onReady, ok, f = cacheFile]
            {
                if (cb)
                    cb (ok, f);
            });

            return jobHasFinished;
        }

    private:
        bool fetch (int& status)
        {
            // The address comes from the service: only the web is fetched, never a local file.
            if (! isWebAddress (extrait))
                return false;

            const auto partFile = partFileFor (cacheFile);
            const PartFileClaim claim (partFile, *this);

            if (! claim.isHeld())
                return false;

            HttpExchange::Request request;
            request.address = extrait;
            request.headers = noAcceptHeader;
            request.timeoutMs = extractTimeoutMs;

            Exchange exchange (*this, request);
            status = exchange.statusCode();

            if (status != 200)
                return false;

            LibraryClient::createAppDataFolder();
            cacheFile.getParentDirectory().createDirectory();

            // A failed part file stays; the next attempt overwrites it from its start.
            return saveWholeReply (exchange, partFile)
                && partFile.getSize() > largestFailedExtract
                && partFile.moveFileTo (cacheFile);
        }

        const juce::String extrait;
        const juce::File cacheFile;
        const ExtractCallback onReady;
        const AliveFlag aliveFlag;
    };

    //==============================================================================
    class UpdateCheckJob final : public juce::ThreadPoolJob
    {
    public:
        UpdateCheckJob (juce::String a, VersionCallback cb, AliveFlag alive)
            : juce::ThreadPoolJob ("update check"),
              address (std::move (a)), onVersion (std::move (cb)), aliveFlag (std::move (alive))
        {
        }

        JobStatus runJob() override
        {
            auto version = fetch();

            if (! version.containsOnly ("0123456789."))
                version = {};

            postIfAlive (aliveFlag, [cb = onVersion, version]
            {
                if (cb)
                    cb (version);
            });

            return jobHasFinished;
        }

    private:
        juce::String fetch()
        {
            HttpExchange::Request request;
            request.address = address;
            request.headers = noAcceptHeader;
            request.timeoutMs = versionTimeoutMs;

            Exchange exchange (*this, request);
            juce::String text;

            // A cut-off reply could look like an older version.
            if (exchange.statusCode() != 200 || ! exchange.readText (text))
                return {};

            return text.trim();
        }

        const juce::String address;
        const VersionCallback onVersion;
        const AliveFlag aliveFlag;
    };

    //==============================================================================
    class CoverJob final : public juce::ThreadPoolJob
    {
    public:
        CoverJob (juce::String a, int deadline, CoverCallback cb, AliveFlag alive, const void* ownerOfFetch)
            : juce::ThreadPoolJob ("cover"),
              owner (ownerOfFetch), address (std::move (a)), deadlineMs (deadline), onDone (std::move (cb)), aliveFlag (std::move (alive))
        {
        }

        JobStatus runJob() override
        {
            int status = 0;
            juce::MemoryBlock body;

            // Covers are pictures on the web: never a local file, and no session headers.
            if (isWebAddress (address))
            {
                HttpExchange::Request request;
                request.address = address;
                request.timeoutMs = coverTimeoutMs;
                request.deadlineMs = deadlineMs;

                Exchange exchange (*this, request);
                status = exchange.statusCode();

                if (status > 0 && ! exchange.readBytes (body, maximumCoverBytes))
                    status = 0;
            }

            postIfAlive (aliveFlag, [cb = onDone, status, body = std::move (body)]() mutable
            {
                if (cb)
                    cb (status, std::move (body));
            });

            return jobHasFinished;
        }

        const void* const owner;

    private:
        const juce::String address;
        const int deadlineMs;
        const CoverCallback onDone;
        const AliveFlag aliveFlag;
    };
}

//==============================================================================
juce::File LibraryClient::soundFile (const Pack& pack, const Sound& sound)
{
    const auto library = libraryFolder();
    const auto folderName = juce::File::createLegalFileName (pack.nom.isNotEmpty() ? pack.nom : pack.id);

    // The service's paths may separate folders with "\" as well as "/".
    const auto chemin = sound.chemin.replaceCharacter ('\\', '/');

    if (folderName.isEmpty() || folderName == "." || folderName == "..")
        return {};

    if (chemin.startsWithChar ('/') || chemin.containsChar (':'))
        return {};

    // "." and empty parts name nothing; what is left must name something below the pack.
    auto parts = juce::StringArray::fromTokens (chemin, "/", {});
    parts.removeString (".");
    parts.removeEmptyStrings();

    if (parts.isEmpty() || parts.contains (".."))
        return {};

    const auto packFolder = childNamed (library, folderName);
    const auto file = childNamed (packFolder, parts.joinIntoString ("/"));

    // Checked by path, whatever the names hold: the sound inside its pack, the pack directly
    // inside the library.
    if (packFolder.getParentDirectory() != library || ! file.isAChildOf (packFolder))
        return {};

    return file;
}

void LibraryClient::downloadSound (const Pack& pack, const Sound& sound, SoundFileCallback onDone)
{
    const auto file = soundFile (pack, sound);

    if (file == juce::File())
    {
        if (onDone)
            onDone (false, file, "Download failed.");

        return;
    }

    if (file.existsAsFile() && file.getSize() == sound.taille)
    {
        if (onDone)
            onDone (true, file, {});

        return;
    }

    const auto address = apiBase + "?r=son&id=" + escapeParameter (pack.id)
                                 + "&chemin=" + escapeParameter (sound.chemin);

    HttpExchange::Request request;
    request.address = address;
    request.headers = sessionHeaders (isUsableToken (token) ? token : juce::String()) + noAcceptHeader;
    request.timeoutMs = soundTimeoutMs;
    request.sessionAddress = apiBase;

    pool.addJob (new SoundDownloadJob (std::move (request), file, std::move (onDone), aliveFlag), true);
}

void LibraryClient::fetchExtract (const StorePack& pack, ExtractCallback onReady)
{
    const auto cacheFile = childNamed (appDataFolder ("Caches").getChildFile ("extracts"),
                                       juce::File::createLegalFileName (pack.id) + ".mp3");

    if (cacheFile.existsAsFile() && cacheFile.getSize() > largestFailedExtract)
    {
        if (onReady)
            onReady (true, cacheFile);

        return;
    }

    pool.addJob (new ExtractDownloadJob (pack.extrait, cacheFile, std::move (onReady), aliveFlag), true);
}

void LibraryClient::checkForUpdate (VersionCallback onVersion)
{
    const auto address = apiBase.upToLastOccurrenceOf ("/", true, false) + "plugin/version.txt";

    pool.addJob (new UpdateCheckJob (address, std::move (onVersion), aliveFlag), true);
}

void LibraryClient::fetchCover (const juce::String& address, CoverCallback onDone, const void* owner)
{
    coverPool.addJob (new CoverJob (address, coverDeadlineMs, std::move (onDone), aliveFlag, owner), true);
}

void LibraryClient::cancelCoverFetches (const void* owner)
{
    struct OfOwner final : juce::ThreadPool::JobSelector
    {
        explicit OfOwner (const void* o) : owner (o) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* cover = dynamic_cast<CoverJob*> (job);
            return cover != nullptr && cover->owner == owner;
        }

        const void* owner;
    };

    // Waiting ones go at once; running ones have their exchange cut short, and are not waited for.
    OfOwner selector (owner);
    coverPool.removeAllJobs (true, 0, &selector);
}
