/*
 * Two jobs meet here: turning nlohmann values into the spaced one-line text of the replies, and
 * reading posted fields without ever failing on a wrong type. Writing goes through dump, which
 * recurses over objects and arrays and hands strings and other leaves to scalar. Reading starts
 * with parseObject; text, integer, flag and has then look up a key through member, where a null
 * pointer stands for "not there".
 */
#include "JsonForm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace standin::json
{
    namespace
    {
        /** Text the program sent that is not UTF-8 comes back with U+FFFD in its place. */
        std::string scalar (const Json& v)
        {
            return v.dump (-1, ' ', false, Json::error_handler_t::replace);
        }

        const Json* member (const Json& object, const char* key)
        {
            // The pointer returned points into the object itself, so it lasts only as long as that
            // object is alive and unchanged.
            if (! object.is_object())
                return nullptr;
            auto found = object.find (key);
            return found == object.end() ? nullptr : &*found;
        }
    }

    // nlohmann writes only the compact form ("," and ":"); the replies keep the spaced one.
    std::string dump (const Json& v)
    {
        if (v.is_object())
        {
            std::string out = "{";
            for (auto it = v.begin(); it != v.end(); ++it)
                out += (it == v.begin() ? "" : ", ") + scalar (it.key()) + ": " + dump (it.value());
            return out + "}";
        }
        if (v.is_array())
        {
            std::string out = "[";
            for (auto it = v.begin(); it != v.end(); ++it)
                out += (it == v.begin() ? "" : ", ") + dump (*it);
            return out + "]";
        }
        if (v.is_number_float())
        {
            const double d = v.get<double>();
            // 12.0 is written "12", while 2.5 goes on to scalar. Below 1e15 a whole number has at
            // most 15 digits, so sign and terminator fit the buffer with room to spare.
            if (std::isfinite (d) && d == std::floor (d) && std::fabs (d) < 1e15)
            {
                char whole[24];
                std::snprintf (whole, sizeof whole, "%.0f", d);
                return whole;
            }
        }
        return scalar (v);
    }

    std::optional<Json> parseObject (std::string_view text)
    {
        // Nesting is capped so that writing a value back (dump is recursive) cannot run out of stack.
        bool tooDeep = false;
        // The callback always returns true, so nothing is filtered out; it only notes the depth.
        // The final false turns parse exceptions off.
        auto v = Json::parse (text.begin(), text.end(),
                              [&tooDeep] (int depth, Json::parse_event_t, Json&) { tooDeep |= depth > 200; return true; },
                              false);
        if (tooDeep || ! v.is_object())   // a parse error gives a "discarded" value
            return std::nullopt;
        return v;
    }

    std::string text (const Json& object, const char* key)
    {
        const auto* v = member (object, key);
        if (v == nullptr)                       return {};
        if (v->is_string())                     return v->get<std::string>();
        if (v->is_number() || v->is_boolean())  return dump (*v);
        return {};
    }

    std::int64_t integer (const Json& object, const char* key)
    {
        const auto* v = member (object, key);
        if (v == nullptr)              return 0;
        // Floats must be tested first, because is_number is true for them too. The cast drops the
        // fraction: 3.9 gives 3 and -3.9 gives -3.
        if (v->is_number_float())      return (std::int64_t) v->get<double>();
        if (v->is_number())            return v->get<std::int64_t>();
        if (v->is_boolean())           return v->get<bool>() ? 1 : 0;
        // strtoll stops at the first character that is no digit: "12abc" gives 12, and "abc" or ""
        // gives 0.
        if (v->is_string())            return std::strtoll (v->get_ref<const std::string&>().c_str(), nullptr, 10);
        return 0;
    }

    bool flag (const Json& object, const char* key)
    {
        const auto* v = member (object, key);
        if (v == nullptr)              return false;
        if (v->is_boolean())           return v->get<bool>();
        if (v->is_number())            return v->get<double>() != 0.0;
        if (v->is_string())            return *v == "true" || *v == "1";
        return false;
    }

    bool has (const Json& object, const char* key)
    {
        return member (object, key) != nullptr;
    }

    bool isValidUtf8 (const std::string& bytes)
    {
        // The written text is thrown away; only whether dump throws matters. The replacing handler
        // used in scalar would hide the very error looked for here.
        try
        {
            (void) Json (bytes).dump();   // nlohmann's strict writer checks every sequence
            return true;
        }
        catch (const Json::type_error&)
        {
            return false;
        }
    }
}
