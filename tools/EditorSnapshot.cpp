/*
 * Builds a processor and its editor, feeds the processor synthesised stereo audio block by block,
 * and saves the editor as a PNG twice, before and after switching to the detailed page. Audio and
 * interface share one thread: playback alternates between processing the blocks that are due and
 * pumping messages, so the editor can only update between blocks. One signal object serves both
 * stretches of playback, so the second carries on where the first stopped. The exit code is 0 on
 * success, 1 when a picture or the detailed page can't be had, and 2 for a wrong argument count.
 */
#include "editor/MainComponent.h"
#include "editor/ModuleRack.h"
#include "editor/VantorAudioProcessorEditor.h"
#include "engine/VantorAudioProcessor.h"

#include "editor/EditorTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <utility>

// Draws the README's pictures from the real editor: it plays a music-like signal through the
// processor in real time, so that the meters, readouts and spectrum move, and writes PNG
// snapshots of the simple page and of the multiband compressor's page.
//
//     cadelle_editor_snapshot SIMPLE.png DETAILED.png
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double tempoHz = 2.0; // 120 beats a minute

/** Bass line, a chord pad, kick, snare and hats: a wide, moving spectrum. */
class MusicLikeSignal
{
public:
    // Overwrites the whole buffer, which must have at least two channels.
    void render (juce::AudioBuffer<float>& buffer)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++n)
        {
            const auto t = (double) n / sampleRate;
            const auto beat = t * tempoHz;
            // The fraction of a beat divided by beats per second gives seconds: at t = 1.3, beat
            // is 2.6 and inBeat is 0.3. It restarts at 0 on each beat, which retriggers the bass,
            // kick and snare envelopes.
            const auto inBeat = (beat - std::floor (beat)) / tempoHz; // seconds since the beat
            // Four beats to a bar and four bars to a cycle: at t = 5, beat is 10, so bar is 2 and
            // the root 49 Hz.
            const auto bar = (int) std::floor (beat / 4.0) % 4;
            const auto twoPi = juce::MathConstants<double>::twoPi;

            static constexpr double roots[] = { 55.0, 43.65, 49.0, 41.2 };
            const auto root = roots[bar];

            const auto bass = 0.30 * std::sin (twoPi * root * t) * std::exp (-3.0 * inBeat);
            auto padLeft = 0.0, padRight = 0.0;

            for (const auto ratio : { 4.0, 5.04, 5.99, 8.0 })
            {
                padLeft += 0.045 * std::sin (twoPi * root * ratio * t);
                // The slight detuning and phase offset make the right channel differ from the
                // left, for example 220.66 Hz against 220 Hz for the first ratio at root 55.
                padRight += 0.045 * std::sin (twoPi * root * ratio * 1.003 * t + 0.7);
            }

            const auto kick = 0.55 * std::sin (twoPi * (50.0 + 90.0 * std::exp (-30.0 * inBeat)) * inBeat) * std::exp (-9.0 * inBeat);
            const auto onBackbeat = ((int) std::floor (beat) % 2) == 1;
            const auto snare = onBackbeat ? 0.3 * noise() * std::exp (-18.0 * inBeat) : 0.0;
            // Seconds since the last half beat, from 0 up to 0.25; it times the decay of both the
            // hat and the lead.
            const auto halfBeat = std::fmod (t * tempoHz * 2.0, 1.0) / (tempoHz * 2.0);
            const auto hat = 0.16 * highNoise() * std::exp (-60.0 * halfBeat);

            // A bright lead: sawtooth-like harmonics of a two-octave-up melody, an eighth note each.
            static constexpr double steps[] = { 1.0, 1.189, 1.335, 1.498, 1.335, 1.189, 1.0, 0.891 };
            const auto eighth = (int) std::floor (beat * 2.0) % 8;
            // At root 55 the highest step gives about 659 Hz, whose 12th harmonic is near 7.9 kHz,
            // well below half the sample rate.
            const auto leadHz = root * 8.0 * steps[eighth];
            auto lead = 0.0;

            for (int k = 1; k <= 12; ++k)
                lead += std::sin (twoPi * leadHz * k * t) / k;

            lead *= 0.03 * std::exp (-4.0 * halfBeat);

            const auto centre = bass + kick + snare;
            left[i] = (float) (centre + padLeft + hat + 0.7 * lead);
            right[i] = (float) (centre + padRight + 0.8 * hat + lead);
        }
    }

private:
    double noise() { return random.nextDouble() * 2.0 - 1.0; }

    double highNoise()
    {
        const auto x = noise();
        // The difference of successive noise values weakens low frequencies; halving it brings the
        // range of -2 to 2 back to -1 to 1.
        const auto y = x - previousNoise;
        previousNoise = x;
        return y * 0.5;
    }

    // The fixed seed gives the same noise sequence on every run.
    juce::Random random { 20240611 };
    double previousNoise = 0.0;
    // Samples rendered so far, kept between calls so that phases and beats continue across block
    // boundaries.
    juce::int64 n = 0;
};

/** Plays the signal through the processor at the pace of real time for about the given time,
    running the editor's timers meanwhile. */
void play (VantorAudioProcessor& processor, MusicLikeSignal& signal, double seconds)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto blockMs = 1000.0 * blockSize / sampleRate;
    auto blocks = 0;

    while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
    {
        // Processes each block whose start time has passed, catching up after a slow pump: at 25
        // ms, blocks 0, 1 and 2 are due, starting at 0, 10.67 and 21.33 ms.
        while (blocks * blockMs <= juce::Time::getMillisecondCounterHiRes() - start)
        {
            signal.render (buffer);
            processor.processBlock (buffer, midi);
            ++blocks;
        }

        editortest::pumpMessages (2);
    }
}

bool writePng (juce::Component& c, const juce::File& file)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    // FileOutputStream appends to an existing file, so an old picture has to go first or the new
    // data would land behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

int run (const juce::File& simpleFile, const juce::File& detailedFile)
{
    VantorAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Declared after the processor, so that on the early returns too the editor is destroyed
    // before the processor it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (MainComponent::defaultWidth, MainComponent::defaultHeight);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    // A light touch on the simple page's knobs, as a user would after the assistant.
    for (const auto& [name, value] : { std::pair { "Bass", 2.5 }, std::pair { "Air", 2.0 }, std::pair { "Width", 115.0 }, std::pair { "Loudness", 4.0 } })
        if (auto* knob = editortest::findDescendant<juce::Slider> (*editor, [name = juce::String (name)] (auto& s) { return s.getName() == name; }))
            knob->setValue (value, juce::sendNotificationSync);

    MusicLikeSignal signal;
    play (processor, signal, 4.0);

    if (! writePng (*editor, simpleFile))
    {
        std::cerr << "cannot write " << simpleFile.getFullPathName() << "\n";
        return 1;
    }

    auto* toggle = editortest::findDescendant<juce::TextButton> (*editor, [] (auto& b) { return b.getButtonText() == "Detailed controls"; });
    auto* rack = editortest::findDescendant<ModuleRack> (*editor);

    if (toggle == nullptr || rack == nullptr)
    {
        std::cerr << "the editor has no detailed page\n";
        return 1;
    }

    // Calls the handler directly, with no mouse event, so it has run by the time the tabs are
    // searched.
    toggle->onClick();

    for (int i = 0; i < rack->getNumFrames(); ++i)
        if (rack->getTab (i)->getButtonText() == "Multiband Comp")
            rack->getTab (i)->onClick();

    play (processor, signal, 3.0);

    if (! writePng (*editor, detailedFile))
    {
        std::cerr << "cannot write " << detailedFile.getFullPathName() << "\n";
        return 1;
    }

    // The editor goes first, then messages still queued get a chance to run while the processor
    // exists. The toggle and rack pointers dangle from here on.
    editor.reset();
    editortest::pumpMessages (50);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: cadelle_editor_snapshot SIMPLE.png DETAILED.png\n";
        return 2;
    }

    // Must outlive everything run() creates, since the editor and the message pumping need JUCE's
    // message manager.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return run (cwd.getChildFile (argv[1]), cwd.getChildFile (argv[2]));
}
