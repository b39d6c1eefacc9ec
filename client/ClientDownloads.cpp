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
        the reply ended without error, every byte was written, and as many bytes came as the
        reply announced, when it announced a length. */
    bool saveWholeReply (juce::WebInputStream& reply, const juce::File& file)
    {
        juce::int64 written = 0;

        {
            juce::FileOutputStream out (file, 16384);

            if (out.failedToOpen())
                return false;

            out.setPosition (0);

            if (out.truncate().failed())
                return false;

            // Large reads: after every read the framework moves the rest of its receive buffer down.
            constexpr int chunk = 1 << 20;
            juce::HeapBlock<char> buffer (chunk);

            for (;;)
            {
                const auto count = reply.read (buffer, chunk);

                if (count <= 0)
                    break;

                if (! out.write (buffer, (size_t) count))
                    return false;

                written += count;
            }

            if (out.getStatus().failed())
                return false;
        }

        // The last buffered bytes go out as the stream closes: the file's size tells whether they did.
        const auto announced = reply.getTotalLength();

        return ! reply.isError()
            && reply.isExhausted()
            && (announced < 0 || written == announced)
            && file.getSize() == written;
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
        SoundDownloadJob (juce::URL u, juce::String h, juce::File f, SoundFileCallback cb, AliveFlag alive)
            : juce::ThreadPoolJob ("download " + f.getFileName()),
              url (std::move (u)), headers (std::move (h)), file (std::move (f)),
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

            Exchange exchange (*this, url, false, headers, soundTimeoutMs);
            const auto status = exchange.statusCode();
            auto* reply = exchange.reply();

            if (reply == nullptr || status != 200)
                return status == 401 ? juce::String ("session:Session expired.")
                                     : "Download failed (" + juce::String (status) + ").";

            file.getParentDirectory().createDirectory();

            // Only a whole reply becomes the sound: a dropped connection or a full disk must
            // never leave a short file under the sound's name.
            if (saveWholeReply (*reply, partFile)
                && partFile.getSize() > largestFailedSound
                && partFile.moveFileTo (file))
                return {};

            partFile.deleteFile();
            return "Download failed.";
        }

        const juce::URL url;
        const juce::String headers;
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
            if (! (extrait.startsWithIgnoreCase ("http://") || extrait.startsWithIgnoreCase ("https://")))
                return false;

            const auto partFile = partFileFor (cacheFile);
            const PartFileClaim claim (partFile, *this);

            if (! claim.isHeld())
                return false;

            Exchange exchange (*this, juce::URL::createWithoutParsing (extrait), false, noAcceptHeader, extractTimeoutMs);
            status = exchange.statusCode();
            auto* reply = exchange.reply();

            if (reply == nullptr || status != 200)
                return false;

            cacheFile.getParentDirectory().createDirectory();

            // A failed part file stays; the next attempt overwrites it from its start.
            return saveWholeReply (*reply, partFile)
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
        UpdateCheckJob (juce::URL u, VersionCallback cb, AliveFlag alive)
            : juce::ThreadPoolJob ("update check"),
              url (std::move (u)), onVersion (std::move (cb)), aliveFlag (std::move (alive))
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
            Exchange exchange (*this, url, false, noAcceptHeader, versionTimeoutMs);
            auto* reply = exchange.reply();

            if (reply == nullptr || exchange.statusCode() != 200)
                return {};

            const auto text = reply->readEntireStreamAsString().trim();

            // A cut-off reply could look like an older version.
            return reply->isError() ? juce::String() : text;
        }

        const juce::URL url;
        const VersionCallback onVersion;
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

    pool.addJob (new SoundDownloadJob (juce::URL::createWithoutParsing (address),
                                       sessionHeaders (isUsableToken (token) ? token : juce::String()) + noAcceptHeader,
                                       file, std::move (onDone), aliveFlag),
                 true);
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

    pool.addJob (new UpdateCheckJob (juce::URL::createWithoutParsing (address), std::move (onVersion), aliveFlag), true);
}
