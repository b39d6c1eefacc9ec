// Sign-in and session: auth/code, auth/verifier, auth/deconnexion.

#include "Service.h"

#include <cstdio>

namespace standin
{
    Answer Service::authCode (const Incoming& in)
    {
        auto body = bodyObject (in);
        if (! body)
            return message (400, "Corps JSON illisible.");
        auto email = trim (json::text (*body, "email"));
        // Rejects an empty address too, since it has no "@".
        if (email.find ('@') == std::string::npos || email.find (' ') != std::string::npos)
            return message (400, "Adresse e-mail invalide.");
        char code[8];
        // Padded to six digits, so 42 becomes "000042"; the buffer holds them and the final zero.
        std::snprintf (code, sizeof code, "%06u", (unsigned) (random() % 1000000));
        // A new request replaces the earlier code, so only the latest one works.
        codes[email] = code;
        say ("[standin] sign-in code for " + email + ": " + code);
        return jsonAnswer (200, Json { { "ok", true }, { "message", "Code envoyé à " + email + "." } });
    }

    Answer Service::authVerify (const Incoming& in)
    {
        auto body = bodyObject (in);
        if (! body)
            return message (400, "Corps JSON illisible.");
        auto email = trim (json::text (*body, "email"));
        auto code = trim (json::text (*body, "code"));
        auto sent = codes.find (email);
        // A wrong code leaves the stored one in place, so the user can try again.
        if (sent == codes.end() || code.empty() || sent->second != code)
            return message (400, "Code incorrect ou expiré.");
        // Each code opens one session; using it again fails as unknown.
        codes.erase (sent);
        auto token = openSession (email);
        return jsonAnswer (200, Json { { "jeton", token }, { "email", email } });
    }

    Answer Service::authSignOut (const Incoming& in)
    {
        // Ends this session alone: other tokens of the same account stay valid. The route table
        // requires a session, so the token is known here.
        sessions.erase (in.token);
        return jsonAnswer (200, Json { { "ok", true } });
    }
}
