#include "LibraryClient.h"
#include "Transfer.h"

#include <algorithm>

namespace
{
    constexpr int requestTimeoutMs = 15000;

    juce::String noConnectionText()
    {
        return juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l.");
    }

    /** A successful pack list must hold its list: a 2xx page without it (a proxy's HTML page,
        {}, a list of another type) reads as no answer, so that the lists on show stay. */
    ReplyCallback requiringList (const char* key, ReplyCallback reader)
    {
        return [key, reader = std::move (reader)] (bool ok, const juce::var& json, const juce::String& error)
        {
            if (ok && ! json.getProperty (key, {}).isArray())
                return reader (false, json, noConnectionText());

            reader (ok, json, error);
        };
    }

    juce::var newObject()
    {
        return juce::var (new juce::DynamicObject());
    }

    /** The error text of a finished request; empty for a status from 200 to 299. */
    juce::String errorFor (int status, const juce::var& json)
    {
        if (status >= 200 && status <= 299)
            return {};

        auto error = json.getProperty ("message", {}).toString();

        if (error.isEmpty())
            error = status == 0 ? noConnectionText() : "Error " + juce::String (status);

        return status == 401 ? "session:" + error : error;
    }

    /** One request on a pool thread: the exchange, the log line, and the result posted back. */
    class RequestJob final : public juce::ThreadPoolJob
    {
    public:
        RequestJob (HttpExchange::Request r, ReplyCallback cb, AliveFlag alive, juce::String routeName)
            : juce::ThreadPoolJob ("request " + routeName),
              request (std::move (r)), callback (std::move (cb)), aliveFlag (std::move (alive)),
              route (std::move (routeName))
        {
        }

        JobStatus runJob() override
        {
            juce::String text;
            int status = 0;

            {
                transfer::Exchange exchange (*this, request);
                status = exchange.statusCode();

                // A reply that broke off is no answer at all: its part could read as success.
                if (status > 0 && ! exchange.readText (text))
                    status = 0;
            }

            const auto json = transfer::parseReply (text);
            writeLog (route + " -> " + juce::String (status));

            const auto ok = status >= 200 && status <= 299;
            const auto error = errorFor (status, json);

            transfer::postIfAlive (aliveFlag, [cb = std::move (callback), ok, json, error]
            {
                cb (ok, json, error);
            });

            return jobHasFinished;
        }

    private:
        const HttpExchange::Request request;
        ReplyCallback callback;
        const AliveFlag aliveFlag;
        const juce::String route;
    };
}

//==============================================================================
bool LibraryClient::isUsableToken (const juce::String& candidate)
{
    if (candidate.isEmpty())
        return false;

    // Control characters would break the header lines the token travels in.
    for (auto p = candidate.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    return true;
}

juce::String LibraryClient::requestHeaders (bool hasBody) const
{
    juce::String headers ("Accept: application/json\r\n");

    if (isUsableToken (token))
        headers << "Authorization: Bearer " << token << "\r\n"
                << "X-Auth-Token: " << token << "\r\n";

    if (hasBody)
        headers << "Content-Type: application/json\r\n";

    return headers;
}

void LibraryClient::sendRequest (const juce::String& route, const juce::String& extraQuery,
                                 const juce::var* body, ReplyCallback callback)
{
    // The address and the form text go out exactly as built here: a GET carries the parameters
    // in its address, a POST opens its body with them, followed at once by the JSON text.
    const auto parameters = "r=" + escapeParameter (route) + extraQuery;
    const auto isPost = body != nullptr;

    HttpExchange::Request request;
    request.address = isPost ? apiBase : apiBase + "?" + parameters;
    request.headers = requestHeaders (isPost);
    request.timeoutMs = requestTimeoutMs;
    request.sessionAddress = apiBase;

    if (isPost)
    {
        const auto text = parameters + juce::JSON::toString (*body, true, 15);
        request.body = std::make_shared<const juce::MemoryBlock> (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    pool.addJob (new RequestJob (std::move (request), std::move (callback), aliveFlag, route), true);
}

//==============================================================================
int LibraryClient::requestCode (const juce::String& address, ReplyCallback callback)
{
    auto body = newObject();
    body.getDynamicObject()->setProperty ("email", address.trim());
    sendRequest ("auth/code", {}, &body, std::move (callback));
    return ++signInAttempt;
}

int LibraryClient::verifyCode (const juce::String& address, const juce::String& code, ReplyCallback callback)
{
    const auto typedEmail = address.trim();

    auto body = newObject();
    auto* fields = body.getDynamicObject();
    fields->setProperty ("email", typedEmail);
    fields->setProperty ("code", code.trim());
    fields->setProperty ("appareil", juce::SystemStats::getComputerName() + " (plugin)");

    // Posted only while this client lives, so a plain capture of it is safe.
    const auto attempt = signInAttempt;
    sendRequest ("auth/verifier", {}, &body,
                 [this, attempt, typedEmail, cb = std::move (callback)] (bool ok, const juce::var& json, const juce::String& error)
                 {
                     // An abandoned attempt must not replace the session that took its place.
                     if (attempt != signInAttempt)
                         return;

                     if (! ok)
                         return cb (ok, json, error);

                     const auto newToken = json.getProperty ("jeton", {}).toString();

                     // A reply without a usable session must not read as a sign-in.
                     if (! isUsableToken (newToken))
                         return cb (false, json, "Sign-in failed.");

                     const auto replyEmail = json.getProperty ("email", {}).toString();
                     token = newToken;
                     email = replyEmail.isNotEmpty() ? replyEmail : typedEmail;
                     ++signInAttempt;   // the other checks under way are over
                     saveSession();

                     tellSessionListeners ([attempt] (SessionListener& l) { l.signedIn (attempt); });
                     cb (ok, json, error);
                 });

    return attempt;
}

void LibraryClient::signOut()
{
    const auto hadSession = token.isNotEmpty();

    if (hadSession)
    {
        // Built now, so it still carries the session being ended.
        auto body = newObject();
        sendRequest ("auth/deconnexion", {}, &body, [] (bool, const juce::var&, const juce::String&) {});
    }

    token = {};
    saveSession();

    if (hadSession)
    {
        ++signInAttempt;
        tellSessionListeners ([] (SessionListener& l) { l.signedOut(); });
    }
}

void LibraryClient::addSessionListener (SessionListener* listener)
{
    if (std::find (sessionListeners.begin(), sessionListeners.end(), listener) == sessionListeners.end())
        sessionListeners.push_back (listener);
}

void LibraryClient::removeSessionListener (SessionListener* listener)
{
    sessionListeners.erase (std::remove (sessionListeners.begin(), sessionListeners.end(), listener), sessionListeners.end());
}

void LibraryClient::tellSessionListeners (const std::function<void (SessionListener&)>& call)
{
    // A listener may remove itself or another while it is told.
    const auto listeners = sessionListeners;

    for (auto* listener : listeners)
        if (std::find (sessionListeners.begin(), sessionListeners.end(), listener) != sessionListeners.end())
            call (*listener);
}

//==============================================================================
void LibraryClient::fetchLibrary (ListCallback<Pack> callback)
{
    sendRequest ("moi", {}, nullptr, requiringList ("packs", readPacks (std::move (callback))));
}

void LibraryClient::fetchCatalogue (ListCallback<StorePack> callback)
{
    sendRequest ("catalogue", {}, nullptr, requiringList ("packs", readStorePacks (std::move (callback))));
}

void LibraryClient::fetchStoreSounds (const juce::String& packId, ListCallback<Sound> callback)
{
    sendRequest ("catalogue", "&id=" + escapeParameter (packId), nullptr, readSounds (std::move (callback)));
}

void LibraryClient::fetchPackSounds (const juce::String& packId, ListCallback<Sound> callback)
{
    sendRequest ("pack", "&id=" + escapeParameter (packId), nullptr, readSounds (std::move (callback)));
}

void LibraryClient::buyPack (const juce::String& packId, ReplyCallback callback)
{
    auto body = newObject();
    body.getDynamicObject()->setProperty ("id", packId);
    sendRequest ("acheter", {}, &body, std::move (callback));
}

void LibraryClient::getFreePack (const juce::String& packId, ReplyCallback callback)
{
    auto body = newObject();
    auto* fields = body.getDynamicObject();
    fields->setProperty ("id", packId);
    fields->setProperty ("licence", true);
    fields->setProperty ("inscription", true);
    sendRequest ("obtenir", {}, &body, std::move (callback));
}

void LibraryClient::fetchSiteLink (ReplyCallback callback)
{
    sendRequest ("lien-site", {}, nullptr, std::move (callback));
}

void LibraryClient::fetchOffers (ReplyCallback callback)
{
    sendRequest ("offres", {}, nullptr, std::move (callback));
}

void LibraryClient::fetchMyBriefs (ReplyCallback callback)
{
    sendRequest ("mes-briefs", {}, nullptr, std::move (callback));
}

void LibraryClient::submitBrief (const juce::var& body, ReplyCallback callback)
{
    sendRequest ("brief", {}, &body, std::move (callback));
}
