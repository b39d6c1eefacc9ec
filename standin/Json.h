#pragma once

// A small JSON value: enough to write the service's replies and to read the bodies
// that the program posts. Objects keep their keys in insertion order, so replies come
// out in the order in which they were built.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin::json
{
    class Value
    {
    public:
        enum class Type { null, boolean, number, string, array, object };
        using Member = std::pair<std::string, Value>;

        Value() = default;
        Value (std::nullptr_t) {}
        Value (bool b) : type (Type::boolean), flag (b) {}
        Value (int n) : Value (static_cast<std::int64_t> (n)) {}
        Value (std::int64_t n) : type (Type::number), integral (true), integer (n), number ((double) n) {}
        Value (double d) : type (Type::number), number (d) {}
        Value (const char* s) : type (Type::string), text (s) {}
        Value (std::string s) : type (Type::string), text (std::move (s)) {}

        static Value array (std::vector<Value> items = {});
        static Value object (std::initializer_list<Member> members = {});

        Type kind() const                       { return type; }
        bool isNull() const                     { return type == Type::null; }
        bool isObject() const                   { return type == Type::object; }
        bool isArray() const                    { return type == Type::array; }
        bool isString() const                   { return type == Type::string; }

        /** The text of a string, the decimal form of a number, "true"/"false", else "". */
        std::string asString() const;
        double asNumber() const;
        std::int64_t asInteger() const;
        /** JSON true, a non-zero number or the text "true"/"1". */
        bool asBool() const;

        /** Member lookup; a missing key (or a value that is not an object) gives null. */
        const Value& operator[] (std::string_view key) const;
        bool has (std::string_view key) const;
        /** Sets a member, replacing one of the same key in place, else appending it. */
        Value& set (std::string key, Value v);
        /** Appends to an array. */
        Value& push (Value v);

        const std::vector<Value>& items() const { return elements; }
        const std::vector<Member>& members() const { return fields; }

        /** One line, ", " between items and ": " after names, like the program's writer. */
        std::string dump() const;

    private:
        void write (std::string& out) const;

        Type type = Type::null;
        bool flag = false;
        bool integral = false;
        std::int64_t integer = 0;
        double number = 0;
        std::string text;
        std::vector<Value> elements;
        std::vector<Member> fields;
    };

    /** Parses a whole JSON text; nothing when it is not valid JSON (trailing text included). */
    std::optional<Value> parse (std::string_view text);

    /** The JSON string literal of a text, quotes included. */
    std::string quote (std::string_view text);
}
