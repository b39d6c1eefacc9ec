// The upload: brief/fichier, one part of an instrumental per request, joined per "envoi".

#include "Service.h"

#include <cstdio>
#include <cstdlib>

namespace standin
{
    // Finds where an upload's parameters end and its raw bytes begin, then joins the parts of each
    // envoi in strict order. describeUpload must run first, since uploadPart relies on the params
    // and payloadOffset it sets. It takes the lock itself, so it must be called without it,
    // whereas uploadPart expects its caller to hold it. The first part stores the name as sent,
    // which helps split the later ones.
    void Service::describeUpload (Incoming& in)
    {
        // The name ends where the part's bytes begin, with nothing between them; the same
        // upload's earlier parts tell where.
        const std::string_view body (in.req.body);
        const auto nomStart = protocol::uploadNomStart (body);
        auto head = protocol::parseForm (body.substr (0, nomStart == std::string_view::npos ? body.size() : nomStart));
        std::string known;
        {
            std::lock_guard<std::mutex> guard (lock);
            // count() comes first because [] alone would add an empty name for an unknown envoi.
            for (auto& p : head)
                if (p.first == "envoi" && uploadNames.count (p.second) > 0)
                    known = uploadNames[p.second];
        }
        const auto start = protocol::uploadBytesStart (body, head, known);
        // With no boundary found, the whole body counts as parameters and the payload is empty.
        in.payloadOffset = start == std::string_view::npos ? body.size() : start;
        in.params = protocol::parseForm (body.substr (0, in.payloadOffset));
    }

    Answer Service::uploadPart (const Incoming& in)
    {
        const auto envoi = in.param ("envoi");
        const auto nom = in.param ("nom");
        const int partie = std::atoi (in.param ("partie").c_str());
        const int total = std::atoi (in.param ("total").c_str());
        // Parts count from 0, so a total of 3 allows 0 to 2. atoi turns an empty "partie" into 0,
        // a valid part, hence the separate test.
        if (envoi.empty() || nom.empty() || total < 1 || partie < 0 || partie >= total
            || in.param ("partie").empty() || in.payloadOffset > in.req.body.size())
            return message (400, "Paramètres d'envoi invalides.");

        const auto email = sessionAccount (in.token)->email;
        auto& u = uploadsByEnvoi[envoi];
        // [] has just made a blank entry if the envoi is new; an empty envoi, refused above, is
        // what marks it.
        if (u.envoi.empty())
        {
            u.envoi = envoi;
            u.nom = nom;
            u.email = email;
            u.total = total;
            u.hash = fnv1a64 ({});
            uploadOrder.push_back (envoi);
            const auto nomStart = protocol::uploadNomStart (in.req.body);
            uploadNames[envoi] = in.req.body.substr (nomStart, in.payloadOffset - nomStart);
        }
        if (u.total != total || u.email != email)
            return message (400, "Cet envoi a déjà commencé autrement.");

        // With 2 parts received, part 2 is joined, part 1 is acknowledged without being joined
        // again, and others get 400.
        if (partie == u.partsReceived)
        {
            const auto bytes = in.payload();
            u.hash = fnv1a64 (bytes, u.hash);
            u.size += bytes.size();
            if (u.bytesKept && u.size <= options.uploadKeepBytes)
                u.bytes.append (bytes);
            else
            {
                u.bytesKept = false;
                // Swapping with a temporary frees the memory, which clear() need not do. Size and
                // hash go on counting.
                std::string().swap (u.bytes);
            }
            ++u.partsReceived;
            if (u.partsReceived == u.total)
            {
                u.complete = true;
                char id[24];
                std::snprintf (id, sizeof id, "F-%04d", nextFichier++);
                u.fichier = id;
            }
        }
        else if (partie != u.partsReceived - 1)   // the same part again is a retry: taken once
        {
            return message (400, "Partie " + std::to_string (partie) + " inattendue : j'attends la partie "
                                     + std::to_string (u.partsReceived) + ".");
        }
        ++u.partRequests;

        Json reply { { "complet", u.complete }, { "partie", partie }, { "recu", u.size } };
        // A retry of the last part gets the file id again, in case the first answer was lost.
        if (u.complete)
            reply["fichier"] = u.fichier;
        return jsonAnswer (200, reply);
    }
}
