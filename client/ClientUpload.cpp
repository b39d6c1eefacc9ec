// The instrumental upload: the file in parts of 8 MiB to "brief/fichier", one job on the
// client's pool.

#include "LibraryClient.h"
#include "Transfer.h"

using namespace transfer;

namespace
{
    constexpr int partTimeoutMs = 60000;
    constexpr juce::int64 partSize = 8 * 1024 * 1024;
    constexpr int attemptsPerPart = 3;
    constexpr juce::int64 bytesPerMB = 1024 * 1024;

    /** The body of one part: the form parameters, then at once exactly `length` bytes of the file
        from `offset`, read into a block of its final size (no copies while it grows). False when
        the file no longer holds them. */
    bool readPartBody (juce::FileInputStream& in, juce::int64 offset, juce::int64 length,
                       const juce::String& form, juce::MemoryBlock& body)
    {
        const auto formBytes = form.getNumBytesAsUTF8();
        body.setSize (formBytes + (size_t) length);
        body.copyFrom (form.toRawUTF8(), 0, formBytes);

        if (! in.setPosition (offset))
            return false;

        auto* bytes = static_cast<char*> (body.getData()) + formBytes;

        for (juce::int64 done = 0; done < length;)
        {
            const auto count = in.read (bytes + done, (int) (length - done));

            if (count <= 0)
                return false;

            done += count;
        }

        return true;
    }

    /** Sends a file to "brief/fichier" in parts of 8 MiB, each part read afresh from one open
        stream, with up to three attempts per part. It stops between parts and between attempts,
        and cuts the exchange under way short, once the pool asks it to exit. */
    class UploadJob final : public juce::ThreadPoolJob
    {
    public:
        UploadJob (juce::File f, ProgressCallback progress, UploadCallback done, AliveFlag alive,
                   juce::String sessionToken, juce::String address)
            : juce::ThreadPoolJob ("upload " + f.getFileName()),
              file (std::move (f)), onProgress (std::move (progress)), onDone (std::move (done)),
              aliveFlag (std::move (alive)), apiBase (std::move (address)),
              headers (sessionHeaders (sessionToken) + noAcceptHeader
                       + "Content-Type: application/octet-stream\r\n")
        {
        }

        JobStatus runJob() override
        {
            const auto size = file.getSize();
            const auto total = (int) juce::jmax ((juce::int64) 1, (size + partSize - 1) / partSize);
            const auto envoi = juce::Uuid().toString().removeCharacters ("-").toLowerCase();

            juce::String error, fichier;
            juce::FileInputStream in (file);

            // The parts go one after the other over one connection while the service keeps it.
            const auto connections = std::make_shared<HttpExchange::Connections>();

            if (! file.existsAsFile() || in.failedToOpen())
                error = "Can't read this file.";

            for (int index = 0; index < total && error.isEmpty(); ++index)
            {
                if (shouldExit())
                    return stopped (size);

                const auto form = "r=" + LibraryClient::escapeParameter ("brief/fichier")
                                + "&envoi=" + envoi
                                + "&partie=" + juce::String (index)
                                + "&total=" + juce::String (total)
                                + "&nom=" + LibraryClient::escapeParameter (file.getFileName());

                juce::MemoryBlock body;

                // A file that shrank since its size was read must not go out as short parts.
                if (! readPartBody (in, index * partSize, juce::jmin (partSize, size - index * partSize), form, body))
                {
                    error = "Can't read this file.";
                }
                else
                {
                    HttpExchange::Request request;
                    request.address = apiBase;
                    request.headers = headers;
                    request.timeoutMs = partTimeoutMs;
                    request.sessionAddress = apiBase;
                    request.body = std::make_shared<const juce::MemoryBlock> (std::move (body));
                    request.connections = connections;

                    if (! sendPart (request, error, fichier))
                        return stopped (size);
                }

                postIfAlive (aliveFlag, [cb = onProgress, fraction = (float) (index + 1) / (float) total]
                {
                    if (cb)
                        cb (fraction);
                });
            }

            if (error.isEmpty() && fichier.isEmpty())
                error = "Upload failed.";

            writeLog (logLine (size, error.isNotEmpty() ? error : juce::String ("ok")));

            postIfAlive (aliveFlag, [cb = onDone, fichier, error]
            {
                if (cb)
                    cb (error.isEmpty(), fichier, error);
            });

            return jobHasFinished;
        }

    private:
        /** Up to three attempts at one part; false when the pool asked the job to exit. */
        bool sendPart (const HttpExchange::Request& request, juce::String& error, juce::String& fichier)
        {
            for (int attempt = 0; attempt < attemptsPerPart; ++attempt)
            {
                if (shouldExit())
                    return false;

                Exchange exchange (*this, request);
                juce::String text;

                // A reply that broke off counts as no answer: the attempt failed.
                const auto status = exchange.readText (text) ? exchange.statusCode() : 0;

                // An exchange cut short gives no answer worth reading.
                if (shouldExit())
                    return false;

                const auto json = parseReply (text);
                const auto message = json.getProperty ("message", {}).toString();

                switch (status)
                {
                    case 200:
                        if ((bool) json.getProperty ("complet", false))
                            fichier = json.getProperty ("fichier", {}).toString();
                        return true;

                    case 400:
                        error = message.isNotEmpty() ? message : juce::String ("Upload refused.");
                        return true;

                    case 401:
                        error = "session:" + (message.isNotEmpty() ? message : juce::String ("Upload refused."));
                        return true;

                    default:
                        break;
                }
            }

            error = "Upload failed: check your connection.";
            return true;
        }

        JobStatus stopped (juce::int64 size)
        {
            writeLog (logLine (size, "stopped"));
            return jobHasFinished;
        }

        static juce::String logLine (juce::int64 size, const juce::String& outcome)
        {
            return "upload instrumental " + juce::String (size / bytesPerMB) + " MB -> " + outcome;
        }

        const juce::File file;
        const ProgressCallback onProgress;
        const UploadCallback onDone;
        const AliveFlag aliveFlag;
        const juce::String apiBase, headers;
    };
}

//==============================================================================
void LibraryClient::uploadInstrumental (const juce::File& file, ProgressCallback onProgress, UploadCallback onDone)
{
    pool.addJob (new UploadJob (file, std::move (onProgress), std::move (onDone), aliveFlag,
                                isUsableToken (token) ? token : juce::String(), apiBase),
                 true);
}
