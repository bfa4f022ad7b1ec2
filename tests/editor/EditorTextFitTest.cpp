#include "editor/MainComponent.h"
#include "editor/MasterOverview.h"
#include "editor/ModuleRack.h"
#include "editor/Palette.h"
#include "editor/TextFitting.h"
#include "editor/VantorAudioProcessorEditor.h"
#include "editor/modules/EqualizerEditor.h"
#include "engine/VantorAudioProcessor.h"

#include "editor/EditorTestSupport.h"
#include "editor/TextRecorder.h"
#include "engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Every text the editor draws, in the face this machine really gives it, must lie inside the box
// it was laid out in and clear of every other text: at the largest and the smallest window size,
// at the size a small display reduces the window to, on the simple page and on each module's page
// of the rack, with the value boxes at both ends of their ranges. The drawn glyphs are measured,
// so a label added later is checked without being listed here; and every label, button, value box
// and knob caption, found by its component, must show its whole text. JUCE drops the glyphs that
// do not fit from a text drawn without ellipsis, so the texts drawn that way are listed below by
// the component that draws them, and each must be drawn whole.
namespace
{
using editortest::findDescendant;

// How far a glyph's ink may reach past its box: a quarter of a pixel lights no pixel of its own.
constexpr float inkTolerance = 0.25f;
// A text may be narrowed a little to fit its box; narrower than this it reads as squashed.
constexpr float narrowestScale = 0.9f;

// Texts drawn without ellipsis, by the component that draws them.
struct PaintedText
{
    const char* painter; // "main", "macroPage" or "equalizer"
    const char* text;
};

// The readouts show -21.9 dB on every side (set below); the rest are fixed scale marks.
constexpr PaintedText paintedTexts[] = {
    { "main", "L -21.9 dB" },
    { "main", "R -21.9 dB" },
    { "macroPage", "-12" },
    { "macroPage", "-6" },
    { "macroPage", "0" },
    { "macroPage", "6" },
    { "macroPage", "12" },
    { "macroPage", "30" },
    { "macroPage", "100" },
    { "macroPage", "1k" },
    { "macroPage", "10k" },
    { "macroPage", "Bass" },
    { "macroPage", "Body" },
    { "macroPage", "Air" },
    { "equalizer", "-12" },
    { "equalizer", "-6" },
    { "equalizer", "0" },
    { "equalizer", "6" },
    { "equalizer", "12" },
    { "equalizer", "20" },
    { "equalizer", "50" },
    { "equalizer", "100" },
    { "equalizer", "200" },
    { "equalizer", "500" },
    { "equalizer", "1k" },
    { "equalizer", "2k" },
    { "equalizer", "5k" },
    { "equalizer", "10k" },
    { "equalizer", "20k" },
};

struct FitCase
{
    const char* name;
    const char* page; // "" for the simple page, else the rack tab's text
    int width, height;
};

// The window size a display with a 1000 by 700 user area gives, and the smallest the host may
// then choose.
juce::Rectangle<int> reducedSize()
{
    const auto size = VantorAudioProcessorEditor::chooseWindowSize (MainComponent::defaultWidth,
                                                                    MainComponent::defaultHeight,
                                                                    juce::Rectangle<int> (0, 0, 1000, 700));
    return { size.minWidth, size.minHeight };
}

// The chain of showing components under a point, by name or ID, for the failure messages.
juce::String componentPathAt (juce::Component& root, juce::Point<float> point)
{
    juce::StringArray names;
    auto* c = &root;

    for (;;)
    {
        juce::Component* next = nullptr;

        for (int i = c->getNumChildComponents(); --i >= 0;)
        {
            auto* child = c->getChildComponent (i);

            if (child->isVisible() && child->getBounds().toFloat().contains (c->getLocalPoint (&root, point)))
            {
                next = child;
                break;
            }
        }

        if (next == nullptr)
            break;

        c = next;
        const auto label = c->getName().isNotEmpty() ? c->getName() : c->getComponentID();

        if (label.isNotEmpty())
            names.add (label);
    }

    return names.isEmpty() ? juce::String ("main component") : names.joinIntoString (" / ");
}

void setAllSliders (juce::Component& parent, bool highest)
{
    for (auto* child : parent.getChildren())
    {
        if (! child->isVisible())
            continue;

        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            slider->setValue (highest ? slider->getMaximum() : slider->getMinimum(), juce::sendNotificationSync);

        setAllSliders (*child, highest);
    }
}

// Texts compare without their spaces: spaces draw no glyph.
juce::String withoutSpaces (const juce::String& text)
{
    return text.removeCharacters (" \t\n");
}

// Visible, with every parent up to root (the editor is tested off screen).
bool isShownWithin (const juce::Component& root, const juce::Component& c)
{
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        if (! p->isVisible())
            return false;

    return true;
}

juce::Rectangle<float> boundsIn (juce::Component& root, juce::Component& c)
{
    return root.getLocalArea (c.getParentComponent(), c.getBounds()).toFloat();
}

// The part of c that its parents leave on screen (the rack scrolls its pages).
juce::Rectangle<float> visibleAreaIn (juce::Component& root, juce::Component& c)
{
    auto area = boundsIn (root, c);

    for (auto* p = c.getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
        area = area.getIntersection (boundsIn (root, *p));

    return area.getIntersection (root.getLocalBounds().toFloat());
}

// How many drawn lines read the text and have their box inside the area.
int countLines (const std::vector<editortest::TextRecorder::Line>& lines, const juce::String& text, juce::Rectangle<float> area)
{
    auto count = 0;

    for (const auto& line : lines)
        count += withoutSpaces (line.getText()) == withoutSpaces (text) && area.expanded (1.0f).contains (line.box) ? 1 : 0;

    return count;
}

juce::Component* findPainter (juce::Component& main, const juce::String& painter)
{
    if (painter == "main")
        return &main;

    if (painter == "macroPage")
        return findDescendant<MasterOverview> (main);

    return findDescendant<vantor::EqualizerEditor> (main);
}

// Every label, value box, button and knob caption that shows reads its whole text.
void expectComponentTextsWhole (juce::Component& root, juce::Component& c, const std::vector<editortest::TextRecorder::Line>& lines)
{
    for (auto* child : c.getChildren())
    {
        if (! isShownWithin (root, *child) || visibleAreaIn (root, *child).isEmpty())
            continue;

        const auto area = boundsIn (root, *child);

        // The text each kind of component shows, and where.
        juce::String text;
        auto textArea = area;

        if (auto* label = dynamic_cast<juce::Label*> (child))
            text = label->getText();
        else if (auto* button = dynamic_cast<juce::TextButton*> (child))
            text = button->getButtonText();
        else if (auto* frame = dynamic_cast<vantor::ModuleWrapper*> (child))
            text = frame->getTitle();
        else if (auto* slider = dynamic_cast<juce::Slider*> (child))
        {
            // A named knob's caption sits in the 19 pixels above it.
            text = slider->getName();
            textArea = area.withTrimmedTop (-19.0f).withHeight (19.0f).expanded (3.0f, 0.0f);
        }

        if (text.isNotEmpty())
        {
            EXPECT_EQ (countLines (lines, text, textArea), 1) << "\"" << text << "\" in " << textArea.toString();
        }

        expectComponentTextsWhole (root, *child, lines);
    }
}

void expectEveryTextFits (juce::Component& root, const juce::String& state)
{
    const auto lines = editortest::recordText (root);
    ASSERT_FALSE (lines.empty());

    {
        SCOPED_TRACE (state);
        expectComponentTextsWhole (root, root, lines);

        for (const auto& expected : paintedTexts)
        {
            if (auto* painter = findPainter (root, expected.painter); painter != nullptr && isShownWithin (root, *painter))
            {
                const auto area = painter == &root ? root.getLocalBounds().toFloat() : boundsIn (root, *painter);
                juce::StringArray drawn;

                for (const auto& line : lines)
                    if (area.contains (line.box) && line.getText().startsWith (juce::String (expected.text).substring (0, 2)))
                        drawn.addIfNotAlreadyThere (line.getText());

                EXPECT_GE (countLines (lines, expected.text, area), 1)
                    << expected.painter << " draws \"" << expected.text << "\" whole; drawn: \"" << drawn.joinIntoString ("\", \"") << "\"";
            }
        }
    }

    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const auto text = line.getText();
        const auto where = componentPathAt (root, line.box.getCentre());
        SCOPED_TRACE ("\"" + text + "\" in " + where + " (" + state + "), box " + line.box.toString());

        const auto allowed = line.box.expanded (inkTolerance);
        const auto ink = line.getInk();
        EXPECT_TRUE (allowed.contains (ink)) << "ink " << ink.toString();

        for (const auto& glyph : line.glyphs)
            EXPECT_GE (glyph.font.getHorizontalScale(), narrowestScale) << juce::String::charToString (glyph.character);

        // Nothing the editor shows at rest ends in an ellipsis: one there is a curtailed text.
        EXPECT_FALSE (text.endsWith ("...")) << "curtailed";

        for (size_t j = i + 1; j < lines.size(); ++j)
            for (const auto& a : line.glyphs)
                for (const auto& b : lines[j].glyphs)
                    EXPECT_FALSE (a.ink.reduced (inkTolerance).intersects (b.ink.reduced (inkTolerance)))
                        << "overlaps \"" << lines[j].getText() << "\" in " << componentPathAt (root, lines[j].box.getCentre());
    }
}

class EditorTextFit : public ::testing::TestWithParam<FitCase>
{
};
} // namespace

TEST_P (EditorTextFit, EveryTextFitsItsBoxAndOverlapsNoOther)
{
    const auto c = GetParam();

    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto size = c.width > 0 ? juce::Rectangle<int> (c.width, c.height) : reducedSize();
    editor->setSize (size.getWidth(), size.getHeight());

    auto* main = dynamic_cast<VantorAudioProcessorEditor&> (*editor).getMainComponent();
    ASSERT_NE (main, nullptr);
    ASSERT_EQ (main->getLocalBounds(), size);

    // Readouts as wide as they get: a level with two digits before the point, on every side.
    const auto level = juce::Decibels::decibelsToGain (-21.9f);
    for (auto* peak : { &processor.inputPeakLeft, &processor.inputPeakRight, &processor.outputPeakLeft, &processor.outputPeakRight })
        peak->store (level);

    main->millisecondClock = [] { return 1.0e7; };
    main->timerCallback();

    juce::Component* page = main;

    if (juce::String (c.page).isNotEmpty())
    {
        auto* toggle = findDescendant<juce::TextButton> (*main, [] (auto& b) { return b.getButtonText() == "Detailed controls"; });
        ASSERT_NE (toggle, nullptr);
        toggle->onClick();

        auto* rack = findDescendant<ModuleRack> (*main);
        ASSERT_NE (rack, nullptr);
        ASSERT_TRUE (rack->isVisible());

        auto found = false;

        for (int i = 0; i < rack->getNumFrames(); ++i)
        {
            if (rack->getTab (i)->getButtonText() == c.page)
            {
                rack->getTab (i)->onClick();
                ASSERT_EQ (rack->getSelectedIndex(), i);
                page = rack->getFrame (i);
                found = true;
            }
        }

        ASSERT_TRUE (found) << "no tab " << c.page;
    }

    expectEveryTextFits (*main, "as opened");
    setAllSliders (*page, false);
    expectEveryTextFits (*main, "every value at its lowest");
    setAllSliders (*page, true);
    expectEveryTextFits (*main, "every value at its highest");
}

INSTANTIATE_TEST_SUITE_P (Editor,
                          EditorTextFit,
                          ::testing::Values (FitCase { "simple_960x740", "", 960, 740 },
                                             FitCase { "simple_900x720", "", 900, 720 },
                                             FitCase { "simple_small_display", "", 0, 0 },
                                             FitCase { "equalizer_960x740", "Equalizer", 960, 740 },
                                             FitCase { "equalizer_900x720", "Equalizer", 900, 720 },
                                             FitCase { "equalizer_small_display", "Equalizer", 0, 0 },
                                             FitCase { "dynamic_eq_960x740", "Dynamic EQ", 960, 740 },
                                             FitCase { "dynamic_eq_900x720", "Dynamic EQ", 900, 720 },
                                             FitCase { "dynamic_eq_small_display", "Dynamic EQ", 0, 0 },
                                             FitCase { "compressor_960x740", "Multiband Comp", 960, 740 },
                                             FitCase { "compressor_900x720", "Multiband Comp", 900, 720 },
                                             FitCase { "compressor_small_display", "Multiband Comp", 0, 0 },
                                             FitCase { "imager_960x740", "Stereo Imager", 960, 740 },
                                             FitCase { "imager_900x720", "Stereo Imager", 900, 720 },
                                             FitCase { "imager_small_display", "Stereo Imager", 0, 0 },
                                             FitCase { "maximizer_960x740", "Maximizer", 960, 740 },
                                             FitCase { "maximizer_900x720", "Maximizer", 900, 720 },
                                             FitCase { "maximizer_small_display", "Maximizer", 0, 0 }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

namespace
{
struct LineCase
{
    const char* name;
    const char* text;
    float boxWidth;
};

class FittedLine : public ::testing::TestWithParam<LineCase>
{
};
} // namespace

// The readouts' own font, in boxes from roomy to a third of the text's width.
TEST_P (FittedLine, IsDrawnWholeInsideItsBoxAndUnchangedWhereItFits)
{
    const auto c = GetParam();
    const auto font = makeUiFont().withHeight (10.0f);
    const juce::Rectangle<float> box (10.0f, 4.0f, c.boxWidth, 13.0f);

    juce::Image image (juce::Image::ARGB, 200, 24, true);
    editortest::TextRecorder fitted (image), plain (image);

    {
        juce::Graphics g (fitted);
        g.setFont (font);
        vantor::drawFittedLine (g, c.text, box, juce::Justification::centred);
    }

    {
        juce::Graphics g (plain);
        g.setFont (font);
        g.drawText (c.text, box, juce::Justification::centred, false);
    }

    const auto lines = fitted.getLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (withoutSpaces (lines[0].getText()), withoutSpaces (c.text));
    EXPECT_TRUE (box.expanded (inkTolerance).contains (lines[0].getInk())) << lines[0].getInk().toString();

    for (const auto& glyph : lines[0].glyphs)
        EXPECT_GE (glyph.font.getHorizontalScale(), vantor::narrowestTextScale - 1.0e-4f);

    // Where the natural width fits, the glyphs are exactly those drawText draws.
    if (font.getStringWidthFloat (c.text) <= c.boxWidth)
    {
        const auto expected = plain.getLines();
        ASSERT_EQ (expected.size(), 1u);
        ASSERT_EQ (expected[0].glyphs.size(), lines[0].glyphs.size());

        for (size_t i = 0; i < lines[0].glyphs.size(); ++i)
        {
            EXPECT_EQ (lines[0].glyphs[i].ink, expected[0].glyphs[i].ink);
            EXPECT_EQ (lines[0].glyphs[i].font, expected[0].glyphs[i].font);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Editor,
                          FittedLine,
                          ::testing::Values (LineCase { "roomy", "L -21.9 dB", 120.0f },
                                             LineCase { "readout_box", "L -21.9 dB", 42.0f },
                                             LineCase { "narrowed_to_the_limit", "R -59.9 dB", 38.0f },
                                             LineCase { "smaller_too", "R -59.9 dB", 16.0f },
                                             LineCase { "short_text", "-inf", 42.0f }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });
