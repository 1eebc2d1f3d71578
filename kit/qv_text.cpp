/*
 * Draws a value string either from the skin's glyph sheet, a single row of equal cells with one
 * per character in the manifest's glyph order, or else as ordinary text in the body font. It
 * returns the width used: the total advance of the glyph run, or the whole area width for font
 * text.
 */
#include "qv_common.h"

namespace qv
{

float drawValueText (juce::Graphics& g, const Skin& skin, const juce::String& text,
                     juce::Rectangle<float> area, juce::Justification justification,
                     float pixelScale, juce::Colour colour)
{
    // The digits, point, minus, plus and space: enough for plain values.
    static const juce::String builtInOrder ("0123456789.-+ ");

    // The glyph path needs a sheet with maxScale above zero and non-empty text; empty text goes to
    // the font path.
    if (skin.glyphs != nullptr && skin.glyphs->maxScale > 0 && text.isNotEmpty())
    {
        const auto& sheet = skin.glyphs->forScale (pixelScale);

        if (sheet.isValid())
        {
            const auto order = skin.manifest.glyphOrder (builtInOrder);
            // The cell width is the sheet width divided by the glyph count: a 280 px sheet with
            // the 14 built-in glyphs gives 20 px cells.
            const int cellWidth = order.isEmpty() ? 0 : sheet.getWidth() / order.length();

            if (cellWidth > 0 && sheet.getHeight() > 0)
            {
                // Glyphs scale to the area height and keep the cell's shape: 20x40 cells in a 20
                // px high area advance 10 px each.
                const float advance = area.getHeight() / (float) sheet.getHeight() * (float) cellWidth;
                const float total = advance * (float) text.length();

                float x = area.getX();

                // Left is the default. Centre and right shift the run, which starts left of the
                // area when it is wider than the area.
                if (justification.testFlags (juce::Justification::horizontallyCentred))
                    x = area.getX() + (area.getWidth() - total) * 0.5f;
                else if (justification.testFlags (juce::Justification::right))
                    x = area.getX() + area.getWidth() - total;

                // Saves the graphics state so the change in resampling quality does not reach the
                // caller.
                juce::Graphics::ScopedSaveState saved (g);
                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

                for (auto p = text.getCharPointer(); ! p.isEmpty();)
                {
                    const auto c = p.getAndAdvance();
                    // A lower-case letter falls back to its upper-case glyph. A character with no
                    // glyph leaves a blank cell but still advances.
                    int index = order.indexOfChar (c);

                    if (index < 0)
                        index = order.indexOfChar (juce::CharacterFunctions::toUpperCase (c));

                    if (index >= 0)
                    {
                        const auto cell = sheet.getClippedImage ({ index * cellWidth, 0, cellWidth, sheet.getHeight() });
                        g.drawImage (cell, { x, area.getY(), advance, area.getHeight() },
                                     juce::RectanglePlacement::stretchToFit, false);
                    }

                    x += advance;
                }

                return total;
            }
        }
    }

    g.setColour (colour);
    g.setFont (LookAndFeel::bodyFont (area.getHeight()));
    g.drawText (text, area, justification, false);
    return area.getWidth();
}

} // namespace qv
