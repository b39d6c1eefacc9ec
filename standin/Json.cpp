/*
 * Holds a JSON tree in memory, writes it as text and reads it back. Parsing makes one recursive
 * pass over the input: a value is chosen by its first byte, and containers are filled through the
 * same set and push calls that other code uses. Writing walks the tree the same way, appending to
 * one shared string. Objects are lists of pairs, so members keep the order in which they were
 * first added and lookup is a linear search. The as... readers do not report a mismatch but
 * convert what they can and otherwise give an empty or zero result.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace standin::json
{
    Value Value::array (std::vector<Value> items)
    {
        Value v;
        v.type = Type::array;
        v.elements = std::move (items);
        return v;
    }

    // Goes through set, so a repeated key keeps its first place and takes the last value. With no
    // members the result is still an object and not null, which the parser relies on for {}.
    Value Value::object (std::initializer_list<Member> members)
    {
        Value v;
        v.type = Type::object;
        for (const auto& m : members)
            v.set (m.first, m.second);
        return v;
    }

    // Gives a string without quotes or escapes, unlike dump. A number comes out as write formats
    // it; null, arrays and objects give an empty string.
    std::string Value::asString() const
    {
        switch (type)
        {
            case Type::string:  return text;
            case Type::boolean: return flag ? "true" : "false";
            case Type::number:
            {
                std::string s;
                write (s);
                return s;
            }
            default: return {};
        }
    }

    // Text is read up to the first character that does not fit, so "118-122" gives 118 and "abc"
    // gives 0.
    double Value::asNumber() const
    {
        if (type == Type::number)  return number;
        if (type == Type::boolean) return flag ? 1.0 : 0.0;
        if (type == Type::string)  return std::strtod (text.c_str(), nullptr);
        return 0.0;
    }

    std::int64_t Value::asInteger() const
    {
        // Takes the stored integer when there is one, because a double cannot hold every value
        // above 2^53. A fractional number is cut towards zero: 2.9 gives 2.
        if (type == Type::number)  return integral ? integer : (std::int64_t) number;
        if (type == Type::string)  return std::strtoll (text.c_str(), nullptr, 10);
        return (std::int64_t) asNumber();
    }

    // Text counts as true only when it is exactly "true" or "1"; "yes" and "TRUE" are false. Null,
    // arrays and objects are false too, even when they have content.
    bool Value::asBool() const
    {
        if (type == Type::boolean) return flag;
        if (type == Type::number)  return number != 0.0;
        if (type == Type::string)  return text == "true" || text == "1";
        return false;
    }

    const Value& Value::operator[] (std::string_view key) const
    {
        // One shared null is returned for a missing key, so lookups can be chained, as in
        // v["a"]["b"], without a test at each step. Use has to tell a missing key from one that
        // holds null.
        static const Value none;
        for (auto& m : fields)
            if (m.first == key)
                return m.second;
        return none;
    }

    bool Value::has (std::string_view key) const
    {
        for (auto& m : fields)
            if (m.first == key)
                return true;
        return false;
    }

    Value& Value::set (std::string key, Value v)
    {
        // Makes the value an object whatever it was before, so a default Value can be filled
        // directly. An existing key is replaced in place, which keeps keys unique and their order
        // stable.
        type = Type::object;
        for (auto& m : fields)
            if (m.first == key)
            {
                m.second = std::move (v);
                return *this;
            }
        fields.emplace_back (std::move (key), std::move (v));
        return *this;
    }

    // Turns the value into an array in the same way, and returns *this so that calls can be
    // chained.
    Value& Value::push (Value v)
    {
        type = Type::array;
        elements.push_back (std::move (v));
        return *this;
    }

    std::string quote (std::string_view s)
    {
        std::string out = "\"";
        // The bytes are taken as unsigned because, where char is signed, UTF-8 bytes from 0x80 up
        // would be negative and would pass the test for control characters below.
        for (unsigned char c : s)
        {
            switch (c)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n";  break;
                case '\r': out += "\\r";  break;
                case '\t': out += "\\t";  break;
                default:
                    if (c < 0x20)
                    {
                        char buf[8];
                        std::snprintf (buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    }
                    else
                    {
                        out += (char) c;   // UTF-8 passes through as it is
                    }
            }
        }
        return out + "\"";
    }

    // Appends to out instead of returning a string, so nested values add to the same buffer
    // without temporary copies.
    void Value::write (std::string& out) const
    {
        switch (type)
        {
            case Type::null:    out += "null"; break;
            case Type::boolean: out += flag ? "true" : "false"; break;
            case Type::string:  out += quote (text); break;
            case Type::number:
            {
                char buf[40];
                // Tries the most exact form first. Integers are printed digit for digit; whole
                // doubles below 1e15 get no point or exponent, so 3.0 becomes 3; other finite
                // numbers get up to 15 significant digits, so 29.99 stays 29.99. JSON has no
                // infinity or NaN, so those become null.
                if (integral)
                    std::snprintf (buf, sizeof buf, "%lld", (long long) integer);
                else if (std::isfinite (number) && number == std::floor (number) && std::fabs (number) < 1e15)
                    std::snprintf (buf, sizeof buf, "%.0f", number);
                else if (std::isfinite (number))
                    std::snprintf (buf, sizeof buf, "%.15g", number);
                else
                    std::snprintf (buf, sizeof buf, "null");
                out += buf;
                break;
            }
            case Type::array:
            {
                out += "[";
                for (size_t i = 0; i < elements.size(); ++i)
                {
                    if (i > 0) out += ", ";
                    elements[i].write (out);
                }
                out += "]";
                break;
            }
            case Type::object:
            {
                out += "{";
                for (size_t i = 0; i < fields.size(); ++i)
                {
                    if (i > 0) out += ", ";
                    out += quote (fields[i].first);
                    out += ": ";
                    fields[i].second.write (out);
                }
                out += "}";
                break;
            }
        }
    }

    std::string Value::dump() const
    {
        std::string out;
        write (out);
        return out;
    }

    //==============================================================================
    namespace
    {
        // Reads s from left to right, with pos at the next unread byte. A false result ends the
        // whole parse: pos is then not put back and outputs may be half filled, so callers pass
        // the failure straight up. The text behind s must outlive the parser.
        struct Parser
        {
            std::string_view s;
            size_t pos = 0;
            int depth = 0;

            void skipSpace()
            {
                while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
                    ++pos;
            }

            bool literal (std::string_view word)
            {
                // Moves pos only on a full match, which lets value try several words in turn at
                // the same place. Near the end of the text substr returns fewer bytes, and the
                // comparison simply fails.
                if (s.substr (pos, word.size()) != word)
                    return false;
                pos += word.size();
                return true;
            }

            // Splits the code point into groups of six bits, with the length marked in the first
            // byte. For example, 0xe9 takes two bytes: 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            static void appendUtf8 (std::string& out, unsigned cp)
            {
                if (cp < 0x80)       out += (char) cp;
                else if (cp < 0x800) { out += (char) (0xc0 | (cp >> 6)); out += (char) (0x80 | (cp & 0x3f)); }
                else if (cp < 0x10000)
                {
                    out += (char) (0xe0 | (cp >> 12));
                    out += (char) (0x80 | ((cp >> 6) & 0x3f));
                    out += (char) (0x80 | (cp & 0x3f));
                }
                else
                {
                    out += (char) (0xf0 | (cp >> 18));
                    out += (char) (0x80 | ((cp >> 12) & 0x3f));
                    out += (char) (0x80 | ((cp >> 6) & 0x3f));
                    out += (char) (0x80 | (cp & 0x3f));
                }
            }

            bool hex4 (unsigned& cp)
            {
                // Checked once for all four digits, so the loop can read without testing the end
                // each time.
                if (pos + 4 > s.size())
                    return false;
                cp = 0;
                for (int i = 0; i < 4; ++i)
                {
                    char c = s[pos++];
                    cp <<= 4;
                    if (c >= '0' && c <= '9')      cp |= (unsigned) (c - '0');
                    else if (c >= 'a' && c <= 'f') cp |= (unsigned) (c - 'a' + 10);
                    else if (c >= 'A' && c <= 'F') cp |= (unsigned) (c - 'A' + 10);
                    else return false;
                }
                return true;
            }

            // Expects pos at the opening quote and leaves it after the closing one. Decoded text
            // is added to out, so callers pass an empty string. Reaching the end of the input
            // without a closing quote is a failure.
            bool string (std::string& out)
            {
                if (pos >= s.size() || s[pos] != '"')
                    return false;
                ++pos;
                while (pos < s.size())
                {
                    char c = s[pos++];
                    if (c == '"')
                        return true;
                    // JSON requires control characters to be escaped, so a raw line break inside a
                    // string is refused.
                    if ((unsigned char) c < 0x20)
                        return false;
                    if (c != '\\')
                    {
                        out += c;
                        continue;
                    }
                    if (pos >= s.size())
                        return false;
                    char e = s[pos++];
                    switch (e)
                    {
                        case '"': out += '"'; break;
                        case '\\': out += '\\'; break;
                        case '/': out += '/'; break;
                        case 'b': out += '\b'; break;
                        case 'f': out += '\f'; break;
                        case 'n': out += '\n'; break;
                        case 'r': out += '\r'; break;
                        case 't': out += '\t'; break;
                        case 'u':
                        {
                            unsigned cp;
                            if (! hex4 (cp))
                                return false;
                            if (cp >= 0xd800 && cp < 0xdc00 && literal ("\\u"))
                            {
                                unsigned low;
                                if (! hex4 (low) || low < 0xdc00 || low >= 0xe000)
                                    return false;
                                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                            }
                            appendUtf8 (out, cp);
                            break;
                        }
                        default: return false;
                    }
                }
                return false;
            }

            // Walks over the text first to check its shape, then hands that exact slice to the C
            // library. At least one digit is needed before the point, after it and in the
            // exponent, so "-", "1." and "1e" fail.
            bool number (Value& out)
            {
                size_t start = pos;
                bool integral = true;
                if (pos < s.size() && s[pos] == '-') ++pos;
                size_t digits = pos;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
                if (pos == digits)
                    return false;
                if (pos < s.size() && s[pos] == '.')
                {
                    integral = false;
                    ++pos;
                    size_t frac = pos;
                    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
                    if (pos == frac) return false;
                }
                if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E'))
                {
                    integral = false;
                    ++pos;
                    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
                    size_t exp = pos;
                    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
                    if (pos == exp) return false;
                }
                std::string text (s.substr (start, pos - start));
                // Up to 18 characters always fit in 64 bits, whose limit has 19 digits, so strtoll
                // cannot overflow. Longer integers become doubles and may lose their last digits,
                // and 1e3 is a double because of its exponent.
                if (integral && text.size() < 19)
                    out = Value ((std::int64_t) std::strtoll (text.c_str(), nullptr, 10));
                else
                    out = Value (std::strtod (text.c_str(), nullptr));
                return true;
            }

            bool value (Value& out)
            {
                // Bounds the recursion so that deeply nested input cannot exhaust the stack: 200
                // nested empty arrays pass, 201 fail. The early return leaves depth raised, which
                // does no harm because the failure ends the parse.
                if (++depth > 200)
                    return false;
                skipSpace();
                if (pos >= s.size())
                    return false;
                bool ok = true;
                char c = s[pos];
                if (c == '{')
                {
                    ++pos;
                    out = Value::object();
                    skipSpace();
                    // The empty object is settled before the loop. After a comma the loop insists
                    // on another key, so {"a": 1,} is refused.
                    if (pos < s.size() && s[pos] == '}')
                        ++pos;
                    else
                        for (;;)
                        {
                            skipSpace();
                            std::string key;
                            Value item;
                            if (! string (key)) { ok = false; break; }
                            skipSpace();
                            if (pos >= s.size() || s[pos++] != ':') { ok = false; break; }
                            if (! value (item)) { ok = false; break; }
                            // Because set replaces an existing key, the last of several duplicates
                            // wins.
                            out.set (std::move (key), std::move (item));
                            skipSpace();
                            if (pos < s.size() && s[pos] == ',') { ++pos; continue; }
                            if (pos < s.size() && s[pos] == '}') { ++pos; break; }
                            ok = false;
                            break;
                        }
                }
                else if (c == '[')
                {
                    ++pos;
                    out = Value::array();
                    skipSpace();
                    // Same scheme as for objects: [] is accepted here, while [1,] fails when value
                    // meets the closing bracket.
                    if (pos < s.size() && s[pos] == ']')
                        ++pos;
                    else
                        for (;;)
                        {
                            Value item;
                            if (! value (item)) { ok = false; break; }
                            out.push (std::move (item));
                            skipSpace();
                            if (pos < s.size() && s[pos] == ',') { ++pos; continue; }
                            if (pos < s.size() && s[pos] == ']') { ++pos; break; }
                            ok = false;
                            break;
                        }
                }
                else if (c == '"')
                {
                    std::string text;
                    ok = string (text);
                    out = Value (std::move (text));
                }
                else if (literal ("true"))  out = Value (true);
                else if (literal ("false")) out = Value (false);
                else if (literal ("null"))  out = Value();
                else ok = number (out);
                --depth;
                return ok;
            }
        };
    }

    // Accepts exactly one value with optional space around it; empty text gives nullopt. The
    // result owns its strings, so the input may go away after the call.
    std::optional<Value> parse (std::string_view text)
    {
        Parser p { text };
        Value v;
        if (! p.value (v))
            return std::nullopt;
        p.skipSpace();
        // Without this check, text such as "true false" would be accepted as true and the rest
        // ignored.
        if (p.pos != text.size())
            return std::nullopt;
        return v;
    }
}
