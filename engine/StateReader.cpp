/*
 * Turns a saved-state block into a ValueTree in one pass, or into an invalid tree as soon as
 * anything fails to match. Control runs from the header checks in read, through the size and UTF-8
 * checks in readText, to a Parser that walks one cursor from the first byte to the end. The
 * parsing methods share that cursor and the running element and attribute totals, and a failed
 * step leaves the cursor where it stopped, because a failure ends the whole parse. parseNumber
 * stands apart and converts single attribute values later.
 */
#include "engine/StateReader.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

// Bytes from 0x80 up match none of these ranges, so element and attribute names are ASCII only.
bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int digitValue (char c, bool hex) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;

    return -1;
}

// Expects a code point that readEntity has already checked: no surrogates, nothing above 0x10ffff.
// For example 0x20ac takes the three-byte branch and becomes e2 82 ac.
void appendUtf8 (std::string& out, juce::uint32 codePoint)
{
    if (codePoint < 0x80)
    {
        out.push_back ((char) codePoint);
    }
    else if (codePoint < 0x800)
    {
        out.push_back ((char) (0xc0 | (codePoint >> 6)));
        out.push_back ((char) (0x80 | (codePoint & 0x3f)));
    }
    else if (codePoint < 0x10000)
    {
        out.push_back ((char) (0xe0 | (codePoint >> 12)));
        out.push_back ((char) (0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back ((char) (0x80 | (codePoint & 0x3f)));
    }
    else
    {
        out.push_back ((char) (0xf0 | (codePoint >> 18)));
        out.push_back ((char) (0x80 | ((codePoint >> 12) & 0x3f)));
        out.push_back ((char) (0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back ((char) (0x80 | (codePoint & 0x3f)));
    }
}

juce::String toString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// A single forward pass over the text: every step consumes at least one byte
// or ends the parse, so the time is linear in the text's length.
class Parser
{
public:
    // Keeps pointers into the caller's text, not a copy, so the text must outlive the parser. The
    // cursor and totals are not rewound, so one parser serves one document.
    Parser (const char* text, size_t numBytes) noexcept
        : pos (text),
          end (text + numBytes)
    {}

    juce::ValueTree parseDocument()
    {
        skipSpace();

        if (startsWith ("<?") && ! skipDeclaration())
            return {};

        skipSpace();
        auto root = parseElements();

        if (! root.isValid())
            return {};

        skipSpace();
        // Only whitespace may follow the root; a second root or trailing text voids the whole
        // result.
        return pos == end ? root : juce::ValueTree();
    }

private:
    const char* pos;
    const char* const end;
    int numElements = 0;
    int numAttributes = 0;

    bool startsWith (std::string_view s) const noexcept
    {
        // The length is compared first, so memcmp stays inside the text near its end.
        return (size_t) (end - pos) >= s.size() && std::memcmp (pos, s.data(), s.size()) == 0;
    }

    bool at (char c) const noexcept { return pos < end && *pos == c; }

    void skipSpace() noexcept
    {
        while (pos < end && isSpace (*pos))
            ++pos;
    }

    bool readName (std::string_view& name) noexcept
    {
        const auto* start = pos;

        if (pos == end || ! isNameStart (*pos))
            return false;

        // The loop may take one byte more than the limit, which lets the size test below tell a
        // name of exactly 256 bytes (accepted) from a longer one (rejected).
        while (pos < end && isNameChar (*pos) && (size_t) (pos - start) <= StateReader::maxNameBytes)
            ++pos;

        name = std::string_view (start, (size_t) (pos - start));
        return name.size() <= StateReader::maxNameBytes;
    }

    // "<?xml" then attributes then "?>", only at the very start.
    bool skipDeclaration()
    {
        pos += 2;
        std::string_view target;

        if (! readName (target) || target != "xml")
            return false;

        // A throwaway tree: the declaration's attributes get the same syntax, duplicate and count
        // checks as an element's, but their values, an encoding included, have no effect.
        juce::ValueTree declaration ("xml");

        if (! readAttributes (declaration) || ! startsWith ("?>"))
            return false;

        pos += 2;
        return true;
    }

    // The escapes JUCE's writer produces, plus the other predefined entity and hex references.
    bool readEntity (std::string& out)
    {
        ++pos; // '&'

        static constexpr std::pair<std::string_view, char> named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };

        // The names include the semicolon, so "&amp" without one matches nothing and then fails
        // the '#' test.
        for (const auto& [name, c] : named)
        {
            if (startsWith (name))
            {
                out.push_back (c);
                pos += name.size();
                return true;
            }
        }

        if (! at ('#'))
            return false;

        ++pos;
        const auto hex = at ('x');

        if (hex)
            ++pos;

        // Seven decimal or six hex digits hold every code point; counting stops one
        // digit past that, so the sum cannot overflow.
        const auto maxDigits = hex ? 6 : 7;
        // Traced for "&#x41;": hex is true, the digits give 4, then 4 * 16 + 1 = 65, and 'A' is
        // appended.
        juce::uint32 codePoint = 0;
        int numDigits = 0;

        for (; pos < end && numDigits <= maxDigits; ++pos, ++numDigits)
        {
            const auto d = digitValue (*pos, hex);

            if (d < 0)
                break;

            codePoint = codePoint * (hex ? 16u : 10u) + (juce::uint32) d;
        }

        if (numDigits == 0 || numDigits > maxDigits || ! at (';'))
            return false;

        ++pos;

        // A zero would end the juce::String early, and surrogates have no valid UTF-8 form. Other
        // control characters are allowed here, so "&#10;" yields a newline although a raw one is
        // refused.
        if (codePoint == 0 || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        appendUtf8 (out, codePoint);
        return true;
    }

    bool readAttributeValue (std::string& value)
    {
        if (! at ('"') && ! at ('\''))
            return false;

        // The value ends only at the same kind of quote, so 'a"b' keeps its inner double quote.
        const auto quote = *pos++;
        const auto* start = pos;
        value.clear();

        // The limit counts source bytes, before entities are decoded. A closing quote at offset
        // 1024 is still found, so 1024 bytes are the longest accepted value.
        while (pos < end && (size_t) (pos - start) <= StateReader::maxValueBytes)
        {
            // Bytes of multi-byte characters can be negative as plain char; the unsigned cast in
            // the test below keeps them from passing for control characters.
            const auto c = *pos;

            if (c == quote)
            {
                ++pos;
                return true;
            }

            // The writer escapes '<' and every control character, newlines included.
            if (c == '<' || (unsigned char) c < 0x20)
                return false;

            if (c == '&')
            {
                if (! readEntity (value))
                    return false;
            }
            else
            {
                value.push_back (c);
                ++pos;
            }
        }

        return false;
    }

    // Reads ` name="value"` pairs up to the first character that cannot start
    // one, and leaves the position there.
    bool readAttributes (juce::ValueTree& tree)
    {
        std::string value;
        int count = 0;

        for (;;)
        {
            // Remembered to tell whether whitespace was skipped: a="1"b="2" is rejected because
            // the second name follows directly.
            const auto* before = pos;
            skipSpace();

            if (pos == end || ! isNameStart (*pos))
                return true;

            std::string_view name;

            if (pos == before || ! readName (name))
                return false;

            skipSpace();

            if (! at ('='))
                return false;

            ++pos;
            skipSpace();

            if (! readAttributeValue (value))
                return false;

            // Two limits: count is per element, numAttributes runs over the whole document,
            // declaration included.
            if (++count > StateReader::maxAttributesPerElement || ++numAttributes > StateReader::maxAttributes)
                return false;

            const juce::Identifier id (toString (name));

            // setProperty would silently replace the earlier value, so a repeated name is an
            // error.
            if (tree.hasProperty (id))
                return false;

            tree.setProperty (id, toString (value), nullptr);
        }
    }

    // The root element and everything inside it; only whitespace may stand between elements.
    juce::ValueTree parseElements()
    {
        // The elements still awaiting their end tag, innermost last. The names are views into the
        // source text, compared with each closing tag.
        std::vector<std::pair<juce::ValueTree, std::string_view>> open;

        for (;;)
        {
            if (! at ('<'))
                return {};

            ++pos;

            if (at ('/'))
            {
                ++pos;
                std::string_view name;

                // A name must follow "</" and match the innermost open element, so crossed tags
                // such as <a><b></a> fail here.
                if (open.empty() || ! readName (name) || name != open.back().second)
                    return {};

                skipSpace();

                if (! at ('>'))
                    return {};

                ++pos;
                // Taken out before pop_back destroys the entry; only the root's handle is
                // returned, as the others already hang in their parents.
                auto finished = std::move (open.back().first);
                open.pop_back();

                if (open.empty())
                    return finished;
            }
            else
            {
                std::string_view name;

                // With eight elements open, a ninth level is refused, even for an empty element.
                if (! readName (name) || ++numElements > StateReader::maxElements || (int) open.size() >= StateReader::maxDepth)
                    return {};

                juce::ValueTree element { juce::Identifier (toString (name)) };

                if (! readAttributes (element))
                    return {};

                const auto isEmpty = startsWith ("/>");

                if (isEmpty)
                    pos += 2;
                else if (at ('>'))
                    ++pos;
                else
                    return {};

                // ValueTree handles share one underlying node, so the element can join its parent
                // now and still receive children through the handle kept in open.
                if (! open.empty())
                    open.back().first.appendChild (element, nullptr);

                if (! isEmpty)
                    open.emplace_back (element, name);
                else if (open.empty())
                    return element;
            }

            // After this the loop insists on '<', so text between elements ends the parse.
            // Comments and CDATA fail too, since '!' cannot start a name.
            skipSpace();
        }
    }
};
} // namespace

juce::ValueTree StateReader::read (const void* data, size_t sizeInBytes)
{
    // The header takes eight bytes, two little-endian 32-bit integers, so a block needs at least
    // one byte more.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
        return {};

    const auto declaredLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    // A negative length would turn into a huge size_t in the conversion below.
    if (declaredLength <= 0)
        return {};

    // As JUCE's own reader does: never more text than the block holds, whatever
    // the header declares, and the text ends at the first zero byte.
    const auto* text = bytes + 8;
    // For example, a 108-byte block that declares 500 bytes yields 100 bytes of text.
    auto length = std::min ((size_t) declaredLength, sizeInBytes - 8);

    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (size_t) (zero - text);

    return readText (text, length);
}

juce::ValueTree StateReader::readText (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes == 0 || numBytes > maxTextBytes)
        return {};

    // The size limit tested above keeps the cast to int in range. Text coming from read is already
    // cut at its first zero byte; text passed in directly is refused if it contains one.
    if (std::memchr (text, 0, numBytes) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, (int) numBytes))
        return {};

    return Parser (text, numBytes).parseDocument();
}

// Conversion stops at the first character that does not fit, so "0.5x" gives 0.5. strtod also
// accepts "inf" and "nan", so callers must test for a finite result, as restoreModuleState does.
double StateReader::parseNumber (const juce::String& text)
{
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes == 0 || numBytes > maxValueBytes)
        return 0.0;

    // A saved state reads the same whatever locale the host has set.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    const std::string copy (text.toRawUTF8(), numBytes);

    if (cLocale != nullptr)
        return strtod_l (copy.c_str(), nullptr, cLocale);

    return std::strtod (copy.c_str(), nullptr);
}
