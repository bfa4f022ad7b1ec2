#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace editortest
{

/** A software renderer that also writes down every line of text it draws: the box the text was
    laid out in and, for each glyph, its character, ink bounds and the font it was drawn in, all in
    the coordinates of the image.

    JUCE's text drawing (Graphics::drawText and drawFittedText, and through them every label,
    button and value box) asks whether the clip meets the text's box just before it draws the
    glyphs, so the glyphs after such a question belong to that box. */
class TextRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        juce::juce_wchar character;
        juce::Rectangle<float> ink;
        juce::Font font;
    };

    struct Line
    {
        juce::Rectangle<float> box;
        std::vector<Glyph> glyphs;

        /** The characters drawn, with a space where the pen skipped a gap (spaces draw nothing). */
        juce::String getText() const
        {
            juce::String text;

            for (size_t i = 0; i < glyphs.size(); ++i)
            {
                if (i > 0 && glyphs[i].ink.getX() - glyphs[i - 1].ink.getRight() > glyphs[i].font.getHeight() * 0.25f)
                    text << ' ';

                text << juce::String::charToString (glyphs[i].character);
            }

            return text;
        }

        juce::Rectangle<float> getInk() const
        {
            juce::Rectangle<float> ink;

            for (const auto& g : glyphs)
                ink = ink.isEmpty() ? g.ink : ink.getUnion (g.ink);

            return ink;
        }
    };

    explicit TextRecorder (const juce::Image& image)
        : juce::LowLevelGraphicsSoftwareRenderer (image)
    {
    }

    bool clipRegionIntersects (const juce::Rectangle<int>& r) override
    {
        const auto result = juce::LowLevelGraphicsSoftwareRenderer::clipRegionIntersects (r);
        pendingBox = r.toFloat().transformedBy (stack->transform.getTransform());
        return result;
    }

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto font = getFont();
        juce::Path outline;

        // Linux typefaces number their glyphs by character.
        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyphNumber, outline);

        const auto toImage = juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                 .followedBy (t)
                                 .followedBy (stack->transform.getTransform());

        if (pendingBox.has_value())
        {
            lines.push_back ({ *pendingBox, {} });
            pendingBox.reset();
        }

        if (! lines.empty() && ! outline.isEmpty())
            lines.back().glyphs.push_back ({ (juce::juce_wchar) glyphNumber, outline.getBoundsTransformed (toImage), font });

        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    /** Every line drawn, in drawing order (lines whose box drew nothing are left out). */
    std::vector<Line> getLines() const
    {
        std::vector<Line> result;

        for (const auto& line : lines)
            if (! line.glyphs.empty())
                result.push_back (line);

        return result;
    }

private:
    std::optional<juce::Rectangle<float>> pendingBox;
    std::vector<Line> lines;
};

/** Paints the component and its children as the screen shows them and returns the text lines. */
inline std::vector<TextRecorder::Line> recordText (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    TextRecorder recorder (image);

    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, false);
    }

    return recorder.getLines();
}

} // namespace editortest
