/*
 * Saves, restores and damages the plugin's state block and checks the result through parameter
 * values, module order and audio output. Most tests set up one processor, turn it into a block
 * with saveState or build a block from XML, raw text or a data file, and hand it to a second
 * processor. Snapshots from allValues and testsupport::moduleOrder, taken before and after the
 * restore, show whether it applied the block or left the instance alone. Snapshots of the starting
 * state must be taken before setStateInformation runs, and expectSane comes last because it
 * prepares the processor and plays audio through it.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace
{
juce::MemoryBlock saveState (VantorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreState (VantorAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// CADELLE_TEST_DATA_DIR has to be an absolute path, as juce::File requires; the data files sit in
// its "state" folder.
juce::File stateDataFile (const juce::String& name)
{
    return juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("state").getChildFile (name);
}

juce::MemoryBlock loadStateData (const juce::String& name)
{
    juce::MemoryBlock block;
    const auto loaded = stateDataFile (name).loadFileAsData (block);
    // The load runs outside the assertion, so it still happens in builds where assertions are
    // disabled; jassertquiet keeps the otherwise unread variable from raising a warning there.
    jassertquiet (loaded);
    return block;
}

// Wraps XML in the same binary layout that a saved state has. The text must be well formed,
// because the parsed result is dereferenced; input that isn't XML goes through rawBlock instead.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Returns a snapshot that later changes to the processor don't touch. Two snapshots compare with
// == in one step, which demands equal keys and exactly equal floats.
std::map<juce::String, float> allValues (VantorAudioProcessor& processor)
{
    return testsupport::allParameterValues (processor);
}

// Looks in the module's own parameter list, not in hostParameters. The result is null when the
// module or the ID is not found, so callers that can't be sure of both check it first. The pointer
// belongs to the module and is valid only as long as the module lives.
juce::AudioProcessorParameterWithID* moduleParameter (VantorAudioProcessor& processor, const juce::String& module, const juce::String& id)
{
    if (auto* m = testsupport::findModule (processor, module))
        for (auto* p : m->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->getParameterID() == id)
                return withId;

    return nullptr;
}

// Checks that the values are finite and normalised, then that audio still comes out finite. It
// prepares the processor again at 48 kHz with 256-sample blocks, so it changes the instance and
// belongs at the end of a test.
void expectSane (VantorAudioProcessor& processor)
{
    for (const auto& [id, value] : allValues (processor))
    {
        EXPECT_TRUE (std::isfinite (value)) << id;
        EXPECT_GE (value, 0.0f) << id;
        EXPECT_LE (value, 1.0f) << id;
    }

    testsupport::prepareProcessor (processor, 2, 48000.0, 256);
    auto buffer = testsignals::noise (2, 256, 4u, 0.5);
    juce::MidiBuffer midi;

    // The buffer is processed in place, so each of the 8 passes takes the previous pass's output
    // as its input. Checking once after the loop is enough for a NaN that stays in the signal or
    // in a module's memory.
    for (int i = 0; i < 8; ++i)
        processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
}

// Works on a copy and leaves the processor as it is; the caller passes the result to
// setModuleOrder. Reversing gives an order that differs from the current one without naming any
// module here.
juce::StringArray reversedOrder (const VantorAudioProcessor& processor)
{
    auto order = testsupport::moduleOrder (processor);
    std::reverse (order.begin(), order.end());
    return order;
}
} // namespace

TEST (SavedState, RoundTripsEveryValueAndTheOrderIntoAFreshInstance)
{
    VantorAudioProcessor original;
    // A fixed seed gives the same engine sequence on every run, so a failure can be repeated.
    std::mt19937 rng (21u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    for (auto* host : original.hostParameters)
        host->setValue (dist (rng));

    original.setModuleOrder (reversedOrder (original));
    const auto block = saveState (original);

    // JUCE's binary XML: magic number, text length, the text.
    ASSERT_GT (block.getSize(), 8u);
    // Decoding with JUCE's own reader checks the stored format separately from the plugin's
    // restore. A save and a restore that both changed in the same way would still pass the round
    // trip, but not the tag and version checks below.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VANTOR_STATE"));
    EXPECT_EQ (xml->getIntAttribute ("version"), 2);
    ASSERT_NE (xml->getChildByName ("MODULE_ORDER"), nullptr);
    ASSERT_NE (xml->getChildByName ("MODULE_STATES"), nullptr);

    VantorAudioProcessor restored;
    restoreState (restored, block);

    EXPECT_EQ (testsupport::moduleOrder (restored), testsupport::moduleOrder (original));

    const auto expected = allValues (original);
    const auto actual = allValues (restored);
    // Equal sizes, together with at() throwing on a missing key, prove that both instances have
    // the same set of parameters. The values are compared with a tolerance of a few float steps,
    // which leaves room for the conversion to text and back.
    ASSERT_EQ (actual.size(), expected.size());

    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (actual.at (id), value) << id;
}

TEST (SavedState, PartialOrderPutsNamedModulesFirst)
{
    VantorAudioProcessor processor;
    const auto before = testsupport::moduleOrder (processor);
    const auto last = before[before.size() - 1];

    restoreState (processor, blockFromXml ("<VANTOR_STATE version=\"2\"><MODULE_ORDER><MODULE name=\"" + last + "\"/></MODULE_ORDER></VANTOR_STATE>"));

    // Unnamed modules must keep their relative order behind the named one. With modules A, B, C
    // and only C in the block, the expected order is C, A, B.
    auto expected = before;
    expected.move (expected.size() - 1, 0);
    EXPECT_EQ (testsupport::moduleOrder (processor), expected);
}

TEST (SavedState, GainEntrySetsTheNormalisedValueAndTellsTheHost)
{
    VantorAudioProcessor processor;

    // Stands in for the host and keeps each parameter notification in order of arrival. The second
    // callback is pure virtual in the base class, so it needs a body even though nothing is
    // recorded there.
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.emplace_back (index, value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> changes;
    } host;

    processor.addListener (&host);
    restoreState (processor, blockFromXml ("<VANTOR_STATE><MODULE_STATES><MODULE name=\"Gain\" gain=\"0.25\"/></MODULE_STATES></VANTOR_STATE>"));
    // The recorder is a local declared after the processor and is destroyed first, so it has to be
    // unregistered or the processor would keep a pointer to a dead listener.
    processor.removeListener (&host);

    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (moduleParameter (processor, "Gain", "gain"));
    ASSERT_NE (gain, nullptr);
    EXPECT_FLOAT_EQ (moduleParameter (processor, "Gain", "gain")->getValue(), 0.25f);
    // The block stores the normalised value, whereas get() returns it in the parameter's own
    // range: 0.25 in the block must read back as 0.5 here.
    EXPECT_FLOAT_EQ (gain->get(), 0.5f);

    // Stays at -1 if no host parameter has this ID. No real index is negative, so the comparison
    // below then fails instead of matching by chance.
    int hostIndex = -1;
    for (auto* p : processor.hostParameters)
        if (p->getParameterID() == "Gain_gain")
            hostIndex = p->getParameterIndex();

    // One restored value must give exactly one notification, neither none nor a repeat. The
    // assertion also guards the access to changes[0].
    ASSERT_EQ (host.changes.size(), 1u);
    EXPECT_EQ (host.changes[0].first, hostIndex);
    EXPECT_FLOAT_EQ (host.changes[0].second, 0.25f);
}

namespace
{
// One way of damaging a block. make receives a valid saved state, which some cases alter and
// others ignore. With changesNothing set, values and order must be exactly as before the restore;
// without it, only expectSane applies.
struct DamagedCase
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> make;
    bool changesNothing;
};

// Overwrites bytes 4 to 7, the text length, lowest byte first, and leaves magic number and text
// alone. For example 0x80000000 is stored as 00 00 00 80, which is negative when read as a signed
// 32-bit integer. The block is taken by value, so the caller's copy stays intact, and it must hold
// at least 8 bytes.
juce::MemoryBlock withDeclaredLength (juce::MemoryBlock block, juce::uint32 length)
{
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    bytes[4] = (juce::uint8) (length & 0xff);
    bytes[5] = (juce::uint8) ((length >> 8) & 0xff);
    bytes[6] = (juce::uint8) ((length >> 16) & 0xff);
    bytes[7] = (juce::uint8) ((length >> 24) & 0xff);
    return block;
}

// Builds the saved layout by hand for text that blockFromXml can't parse, optionally with a wrong
// magic number. The declared length counts the UTF-8 bytes without the closing zero byte:
// "<VANTOR_STATE/>" declares 15, and the block has 8 + 15 + 1 = 24 bytes.
juce::MemoryBlock rawBlock (const juce::String& text, bool magic = true)
{
    juce::MemoryOutputStream out;
    out.writeInt (magic ? 0x21324356 : 0x12345678);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

class DamagedStateTest : public ::testing::TestWithParam<DamagedCase>
{
};
} // namespace

TEST_P (DamagedStateTest, LeavesThePluginRunningWithSaneValues)
{
    const auto& c = GetParam();

    // A valid state that differs from the defaults, as the reference.
    VantorAudioProcessor source;
    std::mt19937 rng (5u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);
    for (auto* host : source.hostParameters)
        host->setValue (dist (rng));
    source.setModuleOrder (reversedOrder (source));
    const auto valid = saveState (source);

    VantorAudioProcessor processor;
    const auto before = allValues (processor);
    const auto orderBefore = testsupport::moduleOrder (processor);

    const auto damaged = c.make (valid);

    // An exact-size heap copy, so the sanitizer sees any read past the block;
    // the restore must return at once whatever the block holds.
    juce::HeapBlock<char> copy (juce::jmax ((size_t) 1, damaged.getSize()));

    // An empty block may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The copy itself always has at least one byte, so the restore gets a real pointer with
    // size 0.
    if (damaged.getSize() > 0)
        std::memcpy (copy.get(), damaged.getData(), damaged.getSize());

    // The steady clock can't jump when the system time is adjusted, so the measured time depends
    // only on the call.
    const auto start = std::chrono::steady_clock::now();
    processor.setStateInformation (copy.get(), (int) damaged.getSize());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT (elapsed, std::chrono::milliseconds (250));

    if (c.changesNothing)
    {
        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (testsupport::moduleOrder (processor), orderBefore);
    }

    expectSane (processor);
}

// The cases marked false still carry something usable: declaredLengthTooLarge keeps the whole
// valid text behind a wrong length, and the out-of-range case contains finite numbers that can be
// held to the range. Each name becomes part of the test name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P (
    SavedState,
    DamagedStateTest,
    ::testing::Values (
        DamagedCase { "empty", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); }, true },
        DamagedCase { "eightBytes", [] (const juce::MemoryBlock& v) { return juce::MemoryBlock (v.getData(), 8); }, true },
        DamagedCase { "wrongMagic", [] (const juce::MemoryBlock&) { return rawBlock ("<VANTOR_STATE/>", false); }, true },
        DamagedCase { "declaredLengthTooLarge", [] (const juce::MemoryBlock& v) { return withDeclaredLength (v, 0x7fffffff); }, false },
        DamagedCase { "declaredLengthNegative", [] (const juce::MemoryBlock& v) { return withDeclaredLength (v, 0x80000000u); }, true },
        DamagedCase { "notXml", [] (const juce::MemoryBlock&) { return rawBlock ("this is not xml at all"); }, true },
        DamagedCase { "otherRoot", [] (const juce::MemoryBlock&) { return blockFromXml ("<OTHER_STATE><MODULE_STATES><MODULE name=\"Gain\" gain=\"0.1\"/></MODULE_STATES></OTHER_STATE>"); }, true },
        DamagedCase { "truncatedUtf8AtTheEnd", [] (const juce::MemoryBlock&) {
                         // Header and declared length are correct for the three text bytes, so
                         // only the text's last character is broken. No zero byte follows, so a
                         // decoder that trusts the lead byte would read past the 11-byte block.
                         juce::MemoryOutputStream out;
                         out.writeInt (0x21324356);
                         out.writeInt (3);
                         out.writeByte ('<');
                         out.writeByte ('a');
                         out.writeByte ((char) 0xf4); // lead byte of a four-byte sequence, cut off
                         return out.getMemoryBlock(); }, true },
        DamagedCase { "randomBytes", [] (const juce::MemoryBlock&) {
                         // Here the header is random too, unlike in randomTextAfterMagic, where a
                         // correct magic number and length lead the reader on to the text.
                         juce::MemoryBlock b (4096);
                         std::mt19937 r (99u);
                         for (size_t i = 0; i < b.getSize(); ++i)
                             b[i] = (char) (r() & 0xff);
                         return b; }, true },
        DamagedCase { "randomTextAfterMagic", [] (const juce::MemoryBlock&) {
                         juce::MemoryOutputStream out;
                         out.writeInt (0x21324356);
                         out.writeInt (2000);
                         std::mt19937 r (7u);
                         for (int i = 0; i < 2000; ++i)
                             out.writeByte ((char) (r() & 0xff));
                         return out.getMemoryBlock(); }, true },
        DamagedCase { "nonFiniteAndOutOfRangeValues", [] (const juce::MemoryBlock&) { return blockFromXml ("<VANTOR_STATE><MODULE_STATES>"
                                                                                                           "<MODULE name=\"Gain\" gain=\"nan\" bypass=\"1e39\"/>"
                                                                                                           "<MODULE name=\"Gain\" gain=\"-inf\"/>"
                                                                                                           "<MODULE name=\"Gain\" gain=\"-7\" bypass=\"12345\"/>"
                                                                                                           "</MODULE_STATES></VANTOR_STATE>"); }, false },
        DamagedCase { "invalidUtf8", [] (const juce::MemoryBlock&) { return loadStateData ("state-invalid-utf8.bin"); }, true },
        DamagedCase { "processingInstructionInside", [] (const juce::MemoryBlock&) { return loadStateData ("state-endless-parse.bin"); }, true },
        DamagedCase { "truncatedTagsInValidUtf8", [] (const juce::MemoryBlock&) { return loadStateData ("state-overread-valid-utf8.bin"); }, true },
        DamagedCase { "invalidUtf8InAValidBlock", [] (const juce::MemoryBlock& v) {
                         // The byte 0xff never occurs in valid UTF-8. Header and length stay
                         // correct and most of the text is still readable, yet the block must be
                         // refused as a whole, not applied in part.
                         auto b = v;
                         b[b.getSize() / 2] = (char) 0xff;
                         return b; }, true },
        DamagedCase { "hugeExponents", [] (const juce::MemoryBlock&) { return blockFromXml ("<VANTOR_STATE><MODULE_STATES>"
                                                                                            "<MODULE name=\"Gain\" gain=\"1e9999999999\" bypass=\"-1e9999999999\"/>"
                                                                                            "</MODULE_STATES></VANTOR_STATE>"); }, true },
        DamagedCase { "unknownModulesAndParameters", [] (const juce::MemoryBlock&) { return blockFromXml ("<VANTOR_STATE><MODULE_ORDER><MODULE name=\"Reverb\"/><MODULE/><OTHER name=\"Nope\"/></MODULE_ORDER>"
                                                                                                          "<MODULE_STATES><MODULE name=\"Reverb\" gain=\"0.9\"/><MODULE gain=\"0.9\"/><MODULE name=\"Gain\" wet=\"0.5\"/></MODULE_STATES></VANTOR_STATE>"); }, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (SavedState, ValidPartsOfADamagedStateAreApplied)
{
    VantorAudioProcessor processor;
    restoreState (processor, blockFromXml ("<VANTOR_STATE><MODULE_STATES>"
                                           "<MODULE name=\"Gain\" gain=\"nan\" bypass=\"1e39\"/>"
                                           "<MODULE name=\"Gain\" gain=\"0.75\"/>"
                                           "<MODULE name=\"Gain\" bypass=\"-3\"/>"
                                           "</MODULE_STATES></VANTOR_STATE>"));

    // Repeated entries apply in order; bad values are skipped or held to the range.
    EXPECT_FLOAT_EQ (moduleParameter (processor, "Gain", "gain")->getValue(), 0.75f);
    // The last bypass entry decides: -3 is held to the lower end, 0.0. For gain, the "nan" is
    // skipped and the later 0.75 stands.
    EXPECT_FLOAT_EQ (moduleParameter (processor, "Gain", "bypass")->getValue(), 0.0f);
}

// Cuts one saved block at every length from 0 up to one byte short of the closing tag's end, and
// restores each cut into the same instance. The header still declares the full text length, so the
// block's real size has to set the limit.
TEST (SavedState, EveryTruncationOfAValidBlockChangesNothing)
{
    VantorAudioProcessor source;
    std::mt19937 rng (8u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);
    for (auto* host : source.hostParameters)
        host->setValue (dist (rng));
    source.setModuleOrder (reversedOrder (source));
    const auto valid = saveState (source);

    // Only a cut after the closing tag of the root keeps the whole state (the terminating zero
    // byte is all that follows it).
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (valid.getData()) + 8, (int) valid.getSize() - 8);
    const auto closingTag = juce::String ("</VANTOR_STATE>");
    ASSERT_GT (text.lastIndexOf (closingTag), 0);
    // Adds the 8 header bytes, the position of the closing tag and its 15 characters; a tag at
    // index 1000 gives 1023. Character positions serve as byte counts here, which holds as long as
    // the saved text is plain ASCII.
    const auto wholeStateLength = (size_t) (8 + text.lastIndexOf (closingTag) + closingTag.length());

    // The instance restored into holds settings of its own, neither the defaults nor the block's.
    VantorAudioProcessor processor;
    // Drawing on from the same generator gives this instance other values than the source. The two
    // ASSERT_NE checks below confirm that values and order really differ, since otherwise a cut
    // that was applied could go unnoticed.
    for (auto* host : processor.hostParameters)
        host->setValue (dist (rng));
    processor.setModuleOrder ({ "Maximizer", "Gain" });
    const auto before = allValues (processor);
    const auto orderBefore = testsupport::moduleOrder (processor);
    ASSERT_NE (allValues (source), before);
    ASSERT_NE (testsupport::moduleOrder (source), orderBefore);

    for (size_t length = 0; length < wholeStateLength; ++length)
    {
        // An exact-size heap copy, so the sanitizer sees any read past the end.
        juce::HeapBlock<char> copy (juce::jmax ((size_t) 1, length));
        std::memcpy (copy.get(), valid.getData(), length);
        processor.setStateInformation (copy.get(), (int) length);

        // One comparison per cut; the first cut that changed something is the one reported.
        if (allValues (processor) != before || testsupport::moduleOrder (processor) != orderBefore)
        {
            ADD_FAILURE() << "a block cut to " << length << " of " << valid.getSize() << " bytes changed the state";
            break;
        }
    }

    // The shortest block that still holds the whole text restores all of it.
    processor.setStateInformation (valid.getData(), (int) wholeStateLength);
    EXPECT_EQ (testsupport::moduleOrder (processor), testsupport::moduleOrder (source));
    const auto restored = allValues (processor);

    for (const auto& [id, value] : allValues (source))
        EXPECT_FLOAT_EQ (restored.at (id), value) << id;

    expectSane (processor);
}

// Its suite name ends in "Threads": the test command also runs it under ThreadSanitizer.
TEST (SavedStateThreads, RestoringWhileAudioRunsNeverDropsOut)
{
    // Preparing comes first, so both states are saved from, and restored into, an instance that is
    // ready to play.
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 64);

    // Two states with the same settings in different orders: the level must never change.
    const auto forward = saveState (processor);
    // The first state has to be saved before this line, or both blocks would hold the reversed
    // order. Even steps then restore the original order and odd steps the reversed one, so the
    // restores keep swapping the modules while audio runs.
    processor.setModuleOrder (reversedOrder (processor));
    const auto backward = saveState (processor);

    const auto report = testsupport::playWhileWorking (processor, 48000.0, 2.0, 50, [&] (int step) {
        restoreState (processor, step % 2 == 0 ? forward : backward);
    });

    testsupport::expectRealOverlapWithoutDropouts (report, 48000.0, 2.0, 50);
}

TEST (SavedState, ABlockSavedByVersion121RestoresItsSettings)
{
    // The companion file lists the order and the values that were set before
    // the block was saved; everything else was left at its default.
    juce::StringArray lines;
    stateDataFile ("saved-1.2.1.txt").readLines (lines);

    juce::StringArray expectedOrder;
    std::map<juce::String, float> expectedValues;

    for (const auto& line : lines)
    {
        // Lines starting with "#" and blank lines carry no setting. Without this check they would
        // end up as extra entries in expectedValues and break the count below.
        if (line.startsWith ("#") || line.trim().isEmpty())
            continue;

        // The order line is split at its commas. Other lines become a key and a number, with "/"
        // turned into "_" to match the key built below: "Gain/gain=0.25" would give "Gain_gain"
        // and 0.25.
        if (line.startsWith ("order="))
            expectedOrder.addTokens (line.fromFirstOccurrenceOf ("=", false, false), ",", {});
        else
            expectedValues[line.upToFirstOccurrenceOf ("=", false, false).replace ("/", "_")] = line.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
    }

    // Stops here if the text file wasn't read or parsed as expected. With an empty map, the loop
    // below would compare every parameter with its default and say nothing about the saved
    // settings.
    ASSERT_EQ (expectedOrder.size(), 6);
    ASSERT_EQ (expectedValues.size(), 4u);

    VantorAudioProcessor processor;
    restoreState (processor, loadStateData ("saved-1.2.1.bin"));

    EXPECT_EQ (testsupport::moduleOrder (processor), expectedOrder);

    int found = 0;

    for (auto& node : processor.moduleNodes)
    {
        for (auto* p : node->getProcessor()->getParameters())
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
            ASSERT_NE (withId, nullptr);
            const auto key = node->getProcessor()->getName() + "_" + withId->getParameterID();
            const auto it = expectedValues.find (key);
            // Counts the listed settings that match a real parameter. A key that matches none
            // would otherwise go unnoticed, because the loop visits only existing parameters and
            // expects the default for those not listed.
            found += it != expectedValues.end() ? 1 : 0;
            EXPECT_FLOAT_EQ (withId->getValue(), it != expectedValues.end() ? it->second : withId->getDefaultValue()) << key;
        }
    }

    EXPECT_EQ (found, 4);
}
