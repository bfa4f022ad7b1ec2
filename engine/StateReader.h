#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Reads the plug-in's saved-state block without trusting a byte of it.

    The block is JUCE's binary XML: the magic number, the text's length and the
    text, as `juce::AudioProcessor::copyXmlToBinary` writes it. The reader
    accepts exactly the XML shape that JUCE's writer gives the plug-in's state
    (an optional XML declaration, elements, attributes with quoted values and
    the writer's entity escapes, whitespace between elements) and rejects
    everything else. It runs in time linear in the block's size, never reads
    outside the block and holds nesting, element and attribute counts to bounds
    well above anything the plug-in writes. */
class StateReader
{
public:
    /** The tree the block's XML describes (element names as types, attributes as
        string properties), or an invalid tree when the block is damaged. */
    static juce::ValueTree read (const void* data, size_t sizeInBytes);

    /** The same for the XML text alone (UTF-8, numBytes long, no terminator needed). */
    static juce::ValueTree readText (const char* text, size_t numBytes);

    /** A saved value as a number, independent of the C locale; text that does not
        start with a number gives 0, and values too long to be a saved number give 0. */
    static double parseNumber (const juce::String& text);

    static constexpr juce::uint32 magicNumber = 0x21324356; // "VC2!", JUCE's binary XML
    static constexpr size_t maxTextBytes = 1u << 20;
    static constexpr int maxDepth = 8;
    static constexpr int maxElements = 4096;
    static constexpr int maxAttributesPerElement = 512;
    static constexpr int maxAttributes = 16384;
    static constexpr size_t maxNameBytes = 256;
    static constexpr size_t maxValueBytes = 1024;
};
