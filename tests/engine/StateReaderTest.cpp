/*
 * Checks the code that turns saved state back into a value tree, through three entry points: plain
 * XML text, a binary block with a header before the text, and single numbers. Small builders make
 * texts at or just past the reader's own limits, and a table pairs each text with whether it must
 * be accepted. Other tests compare the decoded tree with expected values or, for blocks the
 * processor writes, with the tree JUCE's own reader gives. Rejection shows up as an invalid tree.
 */
#include "engine/StateReader.h"
#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
// Passes pointer and length, so the reader gets the byte count from the string and not from a
// terminator.
juce::ValueTree readText (const std::string& text)
{
    return StateReader::readText (text.data(), text.size());
}

std::string repeated (const std::string& piece, int count)
{
    std::string out;

    for (int i = 0; i < count; ++i)
        out += piece;

    return out;
}

// The self-closing innermost element counts as a level: depth 3 gives <A><A><A/></A></A>.
std::string nested (int depth)
{
    return repeated ("<A>", depth - 1) + "<A/>" + repeated ("</A>", depth - 1);
}

// Numbered names keep the attributes distinct, so only their count can cause a rejection: count 2
// gives <A a0="0" a1="1"/>.
std::string withAttributes (int count)
{
    std::string out = "<A";

    for (int i = 0; i < count; ++i)
        out += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    return out + "/>";
}

struct TextCase
{
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::string text;
    bool accepted;
};

class StateReaderTextTest : public ::testing::TestWithParam<TextCase>
{
};

// Builds an eight-byte header, two little-endian 32-bit integers, followed by the raw text without
// a terminator. The declared length is independent of the real one, so that tests can make them
// disagree.
juce::MemoryBlock framed (juce::uint32 magic, juce::uint32 declaredLength, const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) declaredLength);
    out.write (text.data(), text.size());
    return out.getMemoryBlock();
}
} // namespace

TEST_P (StateReaderTextTest, AcceptsOnlyWhatTheWriterProduces)
{
    const auto& c = GetParam();
    // The message is cut to 200 characters because the limit cases can be very long.
    EXPECT_EQ (readText (c.text).isValid(), c.accepted) << c.text.substr (0, 200);
}

// The limits come from the reader's constants, so the cases follow when those change. Depth and
// attribute count are tried at the limit and one above it; the element case exceeds its limit by
// one, because the root counts besides its maxElements children. Among the references, 1114112 is
// 0x110000, one past the last Unicode code point, and D800 is a surrogate, which is no character
// by itself. The cut sequence has two of the three bytes of the arrow in the valid UTF-8 case.
INSTANTIATE_TEST_SUITE_P (
    StateReader,
    StateReaderTextTest,
    ::testing::Values (
        TextCase { "declarationAndElement", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <A b=\"1\"/>", true },
        TextCase { "noDeclaration", "<A/>", true },
        TextCase { "whitespaceAndSingleQuotes", "\n<A>\r\n\t<B x = '1'/>\n</A >\n", true },
        TextCase { "eightLevels", nested (StateReader::maxDepth), true },
        TextCase { "nineLevels", nested (StateReader::maxDepth + 1), false },
        TextCase { "mostAttributes", withAttributes (StateReader::maxAttributesPerElement), true },
        TextCase { "tooManyAttributes", withAttributes (StateReader::maxAttributesPerElement + 1), false },
        TextCase { "tooManyElements", "<A>" + repeated ("<B/>", StateReader::maxElements) + "</A>", false },
        TextCase { "hugeAttributeValue", "<A v=\"" + std::string (StateReader::maxValueBytes + 1, '1') + "\"/>", false },
        TextCase { "unbalancedQuote", "<A v=\"1/>", false },
        TextCase { "mixedQuotes", "<A v=\"1'/>", false },
        TextCase { "attributeWithoutValue", "<A v/>", false },
        TextCase { "attributeWithEmptyAssignment", "<A v=/>", false },
        TextCase { "unquotedValue", "<A v=1/>", false },
        TextCase { "duplicateAttribute", "<A v=\"1\" v=\"2\"/>", false },
        TextCase { "attributesWithoutSpace", "<A a=\"1\"b=\"2\"/>", false },
        TextCase { "rawLessThanInValue", "<A v=\"<\"/>", false },
        TextCase { "rawTabInValue", "<A v=\"\t\"/>", false },
        TextCase { "comment", "<!-- saved --><A/>", false },
        TextCase { "doctype", "<!DOCTYPE A><A/>", false },
        TextCase { "cdata", "<A><![CDATA[x]]></A>", false },
        TextCase { "processingInstructionInside", "<A><?B name=\"x\"?></A>", false },
        TextCase { "declarationAfterRoot", "<A/><?xml version=\"1.0\"?>", false },
        TextCase { "otherInstructionFirst", "<?xml-stylesheet href=\"a\"?><A/>", false },
        TextCase { "unterminatedDeclaration", "<?xml version=\"1.0\" <A/>", false },
        TextCase { "textContent", "<A>text</A>", false },
        TextCase { "mismatchedClose", "<A></B>", false },
        TextCase { "unclosed", "<A><B/>", false },
        TextCase { "twoRoots", "<A/><B/>", false },
        TextCase { "strayClose", "</A>", false },
        TextCase { "nothingButDeclaration", "<?xml version=\"1.0\"?>", false },
        TextCase { "unknownEntity", "<A v=\"&nbsp;\"/>", false },
        TextCase { "bareAmpersand", "<A v=\"a & b\"/>", false },
        TextCase { "zeroReference", "<A v=\"&#0;\"/>", false },
        TextCase { "surrogateReference", "<A v=\"&#xD800;\"/>", false },
        TextCase { "referenceAboveUnicode", "<A v=\"&#1114112;\"/>", false },
        TextCase { "referenceWithTooManyDigits", "<A v=\"&#000000065;\"/>", false },
        TextCase { "unterminatedReference", "<A v=\"&#65\"/>", false },
        TextCase { "validUtf8InValue", "<A v=\"\xc3\xa9\xe2\x86\x91\"/>", true },
        TextCase { "invalidUtf8InValue", "<A v=\"\xff\"/>", false },
        TextCase { "cutUtf8Sequence", "<A v=\"\xe2\x86\"/>", false },
        TextCase { "nonAsciiName", "<\xc3\xa9/>", false },
        TextCase { "zeroByteInside", std::string ("<A v=\"1\0\"/>", 10), false },
        TextCase { "empty", "", false }),
    [] (const ::testing::TestParamInfo<TextCase>& param) { return std::string (param.param.name); });

TEST (StateReader, DecodesTheWritersEscapesAndKeepsTheTreeShape)
{
    // Mixes named, decimal and hexadecimal references: 65 is A, hex 42 is B, 233 is é (two bytes
    // in UTF-8) and 10 is a newline.
    const auto tree = readText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                                "<ROOT version=\"2\"><GROUP><ITEM name=\"a&amp;b\" v=\"&lt;&gt;&quot;&apos;&#65;&#x42;&#233;&#10;\"/></GROUP><OTHER/></ROOT>");
    ASSERT_TRUE (tree.isValid());
    EXPECT_TRUE (tree.hasType ("ROOT"));
    EXPECT_EQ (tree.getProperty ("version").toString(), "2");
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_TRUE (tree.getChild (1).hasType ("OTHER"));

    const auto item = tree.getChild (0).getChild (0);
    EXPECT_TRUE (item.hasType ("ITEM"));
    EXPECT_EQ (item.getProperty ("name").toString(), "a&b");
    EXPECT_EQ (item.getProperty ("v").toString(), juce::String (juce::CharPointer_UTF8 ("<>\"'AB\xc3\xa9\n")));
}

TEST (StateReader, EveryProperPrefixOfADocumentIsRejected)
{
    juce::XmlElement root ("ROOT");
    root.setAttribute ("version", 2);
    auto* child = root.createNewChildElement ("ITEM");
    child->setAttribute ("name", "Multiband Comp");
    child->setAttribute ("value", "0.1742521226406097 & <more>");
    // A single line has no newline at the end. With one, the prefix lacking just that newline
    // would still be a complete document and the loop below would fail.
    const auto text = root.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();

    ASSERT_TRUE (readText (text).isValid());

    for (size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE (readText (text.substr (0, length)).isValid()) << length;
}

TEST (StateReader, AgreesWithJuceOnEveryBlockThePluginWrites)
{
    // The plug-in's own blocks, with any settings and order, read into the same
    // tree as JUCE's reader gives for them.
    std::mt19937 rng (3u);

    for (int round = 0; round < 4; ++round)
    {
        VantorAudioProcessor processor;
        std::uniform_real_distribution<float> dist (0.0f, 1.0f);

        // Host parameters take normalised values, hence the 0 to 1 range of the distribution.
        for (auto* host : processor.hostParameters)
            host->setValue (dist (rng));

        juce::StringArray order;
        for (auto& node : processor.moduleNodes)
            order.add (node->getProcessor()->getName());
        std::shuffle (order.begin(), order.end(), rng);
        processor.setModuleOrder (order);

        juce::MemoryBlock block;
        processor.getStateInformation (block);

        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        // Stops here on null, since the next line dereferences the result.
        ASSERT_NE (xml, nullptr);
        const auto expected = juce::ValueTree::fromXml (*xml);
        const auto actual = StateReader::read (block.getData(), block.getSize());

        ASSERT_TRUE (actual.isValid());
        // Compares types, properties and children by content; the two trees are separate objects,
        // so operator== would fail.
        EXPECT_TRUE (actual.isEquivalentTo (expected)) << actual.toXmlString();
    }
}

TEST (StateReader, ChecksTheFraming)
{
    const std::string text = "<A v=\"1\"/>";
    const auto size = (juce::uint32) text.size();

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool accepted;
    };

    // The text is 10 bytes long. A declared length beyond the block is accepted, so the reader has
    // to limit it to the bytes present; a declared 9 cuts off the final bracket and must fail. In
    // zeroEndsTheText a zero byte follows "<A v", and the declared 14 covers all 11 bytes, so the
    // zero itself must lead to rejection. 0x80000000 becomes negative when read as a signed
    // integer.
    const Case cases[] = {
        { "exact", framed (StateReader::magicNumber, size, text), true },
        { "withTerminator", framed (StateReader::magicNumber, size, text + '\0'), true },
        { "declaredLongerThanBlock", framed (StateReader::magicNumber, 0x7fffffff, text), true },
        { "declaredShorterThanText", framed (StateReader::magicNumber, size - 1, text), false },
        { "zeroEndsTheText", framed (StateReader::magicNumber, size + 4, text.substr (0, 4) + '\0' + text.substr (4)), false },
        { "declaredZero", framed (StateReader::magicNumber, 0, text), false },
        { "declaredNegative", framed (StateReader::magicNumber, 0x80000000u, text), false },
        { "wrongMagic", framed (0x21324357, size, text), false },
        { "headerOnly", framed (StateReader::magicNumber, size, ""), false },
    };

    for (const auto& c : cases)
    {
        // An exact-size heap copy, so the sanitizer sees any read past the end.
        juce::HeapBlock<char> copy (c.block.getSize());
        std::memcpy (copy.get(), c.block.getData(), c.block.getSize());
        EXPECT_EQ (StateReader::read (copy.get(), c.block.getSize()).isValid(), c.accepted) << c.name;
    }

    // A size of 100 is more than the header needs, so the null pointer itself has to cause the
    // rejection.
    EXPECT_FALSE (StateReader::read (nullptr, 100).isValid());
}

TEST (StateReader, NumbersCannotOverflowAndIgnoreTheLocale)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* text;
        double expected;
    };

    // Compared exactly, without a tolerance. Leading spaces are skipped, trailing junk is ignored
    // and text without a number gives 0. 1e39 is beyond float's range but must stay finite as a
    // double, while the ten-digit exponents do not fit a 32-bit integer and must still end in
    // infinity or zero.
    const Case cases[] = {
        { "0.1742521226406097", 0.1742521226406097 },
        { "1.0", 1.0 },
        { "  0.25", 0.25 },
        { "-7", -7.0 },
        { "1e39", 1e39 },
        { "1e9999999999", inf },
        { "-1e9999999999", -inf },
        { "1e-9999999999", 0.0 },
        { "0.5junk", 0.5 },
        { "junk", 0.0 },
        { "", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (StateReader::parseNumber (c.text), c.expected) << c.text;

    // NaN compares unequal even to itself, so it cannot go in the table.
    EXPECT_TRUE (std::isnan (StateReader::parseNumber ("nan")));
    // Two characters longer than maxValueBytes: over-long text gives 0, not the 0.111... that its
    // digits spell.
    EXPECT_EQ (StateReader::parseNumber ("0." + juce::String::repeatedString ("1", (int) StateReader::maxValueBytes)), 0.0);

    // A host may switch to a locale whose decimal separator is a comma.
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that previous points to.
    const std::string saved = previous != nullptr ? previous : "C";

    for (const auto* name : { "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8" })
    {
        // A null result means the locale is not installed, and it is skipped. Under a comma
        // locale, a parser such as strtod would stop at the point and return 0 instead of 0.75.
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
        {
            EXPECT_EQ (StateReader::parseNumber ("0.75"), 0.75) << name;
        }
    }

    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale (LC_NUMERIC, saved.c_str());
}
