// The public face of the stand-in: its control methods and data. The server itself is
// Service (Service.h), with its routes in one file per family.

#include "StandIn.h"

#include "Service.h"

#include <algorithm>

namespace standin
{
    // Gives tests their handle on the running Service: nearly all the data controls lock the mutex
    // that the routes share, then change Service's data or return copies of it. That mutex is not
    // recursive, so failNext and requests (route), which build on other public methods, call them
    // without holding it. Copies let a test examine results while requests keep arriving. The hash
    // here can be chained, which is how the upload route hashes a file part by part.
    std::uint64_t fnv1a64 (std::string_view bytes, std::uint64_t hash)
    {
        // The unsigned type matters: a signed char of 0x80 or more would be sign-extended and flip
        // the upper bits of the hash.
        for (unsigned char c : bytes)
        {
            hash ^= c;
            // Overflow is intended: unsigned arithmetic wraps modulo 2^64, as FNV-1a requires.
            hash *= 1099511628211ull;
        }
        return hash;
    }

    namespace
    {
        // Compares without regard to case. Sizes are tested first because this form of std::equal
        // reads as many characters from b as a has. The casts keep negative char values away from
        // tolower, where they are undefined.
        bool sameText (std::string_view a, std::string_view b)
        {
            return a.size() == b.size()
                && std::equal (a.begin(), a.end(), b.begin(),
                               [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
        }
    }

    //==============================================================================
    std::string RecordedRequest::header (std::string_view name) const
    {
        for (auto& h : headers)
            if (sameText (h.name, name))
                return h.value;
        return {};
    }

    std::size_t RecordedRequest::headerCount (std::string_view name) const
    {
        return (std::size_t) std::count_if (headers.begin(), headers.end(),
                                            [&] (const Header& h) { return sameText (h.name, name); });
    }

    // Unlike header(), the name must match exactly, case included.
    std::string RecordedRequest::param (std::string_view name) const
    {
        for (auto& p : params)
            if (p.first == name)
                return p.second;
        return {};
    }

    std::string RecordedRequest::payload() const
    {
        // substr throws when the offset is past the end, which a clipped body can cause, so that
        // case gives an empty string.
        return payloadOffset < body.size() ? body.substr (payloadOffset) : std::string();
    }

    //==============================================================================
    StandIn::StandIn (Options options) : impl (std::make_unique<Service> (std::move (options)))
    {
        // The warnings are already there once Service is constructed, so they are logged before
        // start() is ever called.
        for (const auto& w : impl->warnings)
            impl->say ("[standin] warning: " + w);
    }

    // Stops serving before impl is destroyed, since requests under way still use the Service.
    StandIn::~StandIn()                       { stop(); }
    bool StandIn::start()                     { return impl->start (*this); }
    void StandIn::stop()                      { impl->stop(); }
    bool StandIn::isRunning() const           { return impl->server != nullptr; }
    int StandIn::port() const                 { return impl->boundPort; }
    std::string StandIn::rootUrl() const
    {
        // Bound to every address: the local one is the one to give out.
        const auto& host = impl->options.host;
        // Uses the bound port, as options.port may be 0; ask for the address after start().
        return "http://" + (host == "0.0.0.0" ? std::string ("127.0.0.1") : host) + ":" + std::to_string (port());
    }

    std::string StandIn::baseUrl() const      { return rootUrl() + "/api.php"; }

    void StandIn::script (const std::string& route, Reply reply)
    {
        // A reply that answers no request is not queued, which also makes failNext with a count of
        // 0 do nothing.
        if (reply.times == 0)
            return;
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->scripts[route].push_back (std::move (reply));
    }

    void StandIn::clearScripts()
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->scripts.clear();
    }

    // Queues one reply with `times` set to count, rather than count replies. A count of 3 with
    // status 503 gives three answers saying "Panne simulée (503).", and -1 lasts until
    // clearScripts(). The lock is left to script().
    void StandIn::failNext (const std::string& route, int count, int status)
    {
        Reply r;
        r.status = status;
        r.body = json::dump (Json { { "message", "Panne simulée (" + std::to_string (status) + ")." } });
        r.times = count;
        script (route, r);
    }

    bool StandIn::setOwned (const std::string& tokenOrEmail, const std::string& packId, bool owned)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        // Checked before the account, so an unknown pack never creates an account as a side
        // effect.
        if (impl->findPack (packId) == nullptr)
            return false;
        Service::Account* a = impl->sessionAccount (tokenOrEmail);
        // Text that matches no session is taken as an e-mail only if it contains "@"; a stale
        // token therefore returns false instead of making an account under that name.
        if (a == nullptr && tokenOrEmail.find ('@') != std::string::npos)
            a = &impl->account (tokenOrEmail);
        if (a == nullptr)
            return false;
        // Both operations are idempotent: the result is true even when the ownership was already
        // as asked.
        if (owned)
            a->owned.insert (packId);
        else
            a->owned.erase (packId);
        return true;
    }

    std::string StandIn::codeFor (const std::string& email) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto found = impl->codes.find (email);
        return found == impl->codes.end() ? std::string() : found->second;
    }

    std::string StandIn::issueToken (const std::string& email)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        return impl->openSession (email);
    }

    std::vector<RecordedRequest> StandIn::requests() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        return impl->record;
    }

    std::vector<RecordedRequest> StandIn::requests (const std::string& route) const
    {
        std::vector<RecordedRequest> found;
        // requests() returns a fresh copy made under the lock, so its elements can be moved out
        // without harming the record.
        for (auto& r : requests())
            if (r.route == route)
                found.push_back (std::move (r));
        return found;
    }

    void StandIn::clearRequests()
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->record.clear();
        // Must be reset together with the record, or later bodies would be clipped as if the old
        // ones still used up the budget.
        impl->recordedBytes = 0;
    }

    std::vector<Upload> StandIn::uploads() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Upload> list;
        // uploadOrder lists uploads by the arrival of their first part. uploadPart fills the map
        // entry before it adds to this list, so at() finds each one.
        for (const auto& envoi : impl->uploadOrder)
            list.push_back (impl->uploadsByEnvoi.at (envoi));
        return list;
    }

    std::optional<Upload> StandIn::upload (const std::string& envoi) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto found = impl->uploadsByEnvoi.find (envoi);
        if (found == impl->uploadsByEnvoi.end())
            return std::nullopt;
        return found->second;
    }

    std::vector<Pack> StandIn::packs() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Pack> list;
        for (const auto& p : impl->packs)
            list.push_back (p.pack);
        return list;
    }

    std::vector<Sound> StandIn::sounds (const std::string& packId) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Sound> list;
        if (auto* p = impl->findPack (packId))
            for (const auto& s : p->sounds)
            {
                list.push_back (s.sound);
                // Replaces a taille of -1 by the real size, so callers see the same number as the
                // lists served over HTTP.
                list.back().taille = Service::sizeOf (s);
            }
        return list;
    }

    std::string StandIn::soundBytes (const std::string& packId, const std::string& chemin) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (auto* p = impl->findPack (packId))
            for (const auto& s : p->sounds)
                if (s.sound.chemin == chemin)
                    return *s.bytes;
        // An empty result can also mean a sound stored with no bytes; use sounds() to tell the two
        // apart.
        return {};
    }

    void StandIn::addPack (const Pack& pack)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (auto* p = impl->findPack (pack.id))
        {
            // Only the fields change; the cover and extract stay along with the sounds.
            p->pack = pack;
            return;
        }
        // A new pack takes the cover and extract of the first demo pack.
        Bytes cover, extract;
        // front() is undefined on an empty list. With no pack to borrow from, both stay null and
        // the media route answers 404.
        if (! impl->packs.empty())
        {
            cover = impl->packs.front().cover;
            extract = impl->packs.front().extract;
        }
        impl->packs.push_back ({ pack, {}, cover, extract });
    }

    bool StandIn::addSound (const std::string& packId, const Sound& sound, std::string bytes)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto* p = impl->findPack (packId);
        if (p == nullptr)
            return false;
        Service::StoredSound stored { sound, std::make_shared<const std::string> (std::move (bytes)) };
        for (auto& s : p->sounds)
            if (s.sound.chemin == sound.chemin)
            {
                // Replacing in place keeps the sound's position in the list. The bytes are swapped
                // by pointer, so an answer already holding the old ones is not affected.
                s = std::move (stored);
                return true;
            }
        p->sounds.push_back (std::move (stored));
        return true;
    }

    std::vector<std::string> StandIn::warnings() const
    {
        return impl->warnings;
    }
}
