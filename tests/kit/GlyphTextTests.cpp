/*
 * Tests for `qv::drawValueText`, which draws short value strings from a strip of glyph cells or,
 * when the sheet cannot serve, with a font. Each sheet cell is filled with a colour whose red
 * value encodes its index. A recording context captures each drawn image, so the test can read
 * back which cell landed where. `GlyphSkin` builds the strip and, optionally, a character order in
 * the manifest.
 */
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
    // 41 characters, so a sheet of 41 cells of width 10 gives a cell width of 410 / 41 = 10 when
    // the order is present.
    const std::string fullOrder = "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ";

    // Each cell has its own red value, so a drawn cell names its index.
    juce::Colour cellColour (int index) { return juce::Colour ((juce::uint8) (10 + 5 * index), 100, 200); }

    // Inverse of `cellColour`: red 10 + 5 * index, so index 10 has red 60 and (60 - 10) / 5 = 10.
    int cellIndexOf (const juce::Image& drawnCell) { return (drawnCell.getPixelAt (0, 0).getRed() - 10) / 5; }

    // Owns the art set, store and skin together, because the skin and store read from the art set,
    // which must outlive them.
    struct GlyphSkin
    {
        GlyphSkin (int cells, int cellWidth, int height, bool withOrder)
        {
            std::vector<juce::Colour> colours;
            for (int i = 0; i < cells; ++i)
                colours.push_back (cellColour (i));

            art.addPng ("glyphs1x_png", stripImage (cellWidth, height, colours));
            if (withOrder)
                art.addText ("common_json", R"({"glyphs":{"order":")" + fullOrder + R"("}})");

            store = std::make_unique<qv::ArtStore> (art.source());
            skin = store->makeSkin();
        }

        TestArt art;
        std::unique_ptr<qv::ArtStore> store;
        qv::Skin skin;
    };

    struct Drawn
    {
        float returned;
        std::vector<std::pair<int, juce::Rectangle<float>>> cells;   // cell index and where it landed
    };

    // Draws at scale 1 in green into a 200 x 60 image. It returns the width `drawValueText`
    // reports together with each recorded image's cell index and target rectangle, in drawing
    // order.
    Drawn draw (const qv::Skin& skin, const juce::String& text, juce::Rectangle<float> area, juce::Justification j)
    {
        juce::Image target (juce::Image::ARGB, 200, 60, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        Drawn d { qv::drawValueText (g, skin, text, area, j, 1.0f, juce::Colours::green), {} };
        for (auto& image : context.images)
            d.cells.push_back ({ cellIndexOf (image.image), image.target });
        return d;
    }
}

TEST (GlyphText, SheetCellsAdvanceFromTheJustifiedStart)
{
    // With height 15 against a sheet 30 tall each cell is scaled to 5 x 15. "12.5" is 20 wide and
    // centred in 100, so it starts at x 40; the point is cell 10 in the order.
    const GlyphSkin sheet (41, 10, 30, true);   // 410 x 30: cell width 10

    const auto d = draw (sheet.skin, "12.5", { 0, 0, 100, 15 }, juce::Justification::centred);
    EXPECT_FLOAT_EQ (d.returned, 20.0f);
    ASSERT_EQ (d.cells.size(), 4u);
    const int expectedCells[] = { 1, 2, 10, 5 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (d.cells[i].first, expectedCells[i]);
        expectRect (d.cells[i].second, { 40.0f + 5.0f * (float) i, 0, 5, 15 });
    }

    struct Case { juce::String text; juce::Rectangle<float> area; int justification; float firstX; };
    // Advance is the area height over 30 times 10: 5 for height 15, 3.333 for height 10. "12345"
    // is 25 wide, so right-justified in an area ending at 30 it starts at x 5. Horizontally
    // centred wins over right: 10 + (20 - 6.67) / 2.
    const Case cases[] = {
        { "12345", { 10, 4, 20, 15 }, juce::Justification::centredRight, 5.0f },   // wider than the area: starts left of it
        { "12", { 10, 4, 20, 10 }, juce::Justification::horizontallyCentred | juce::Justification::right, 10.0f + (20.0f - 2 * 3.3333333f) * 0.5f },
        { "12", { 10, 4, 20, 10 }, juce::Justification::bottomLeft, 10.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = draw (sheet.skin, c.text, c.area, c.justification);
        const float advance = c.area.getHeight() / 30.0f * 10.0f;
        EXPECT_FLOAT_EQ (r.returned, advance * (float) c.text.length()) << c.text;
        ASSERT_FALSE (r.cells.empty());
        expectRect (r.cells[0].second, { c.firstX, c.area.getY(), advance, c.area.getHeight() });
    }
}

// Lower-case letters are not in the order, so they are expected to fall back to their upper-case
// cells.
TEST (GlyphText, LettersRetryUpperCaseAndUnknownCharactersLeaveBlanks)
{
    const GlyphSkin full (41, 10, 30, true);
    const auto letters = draw (full.skin, "db", { 0, 0, 60, 30 }, juce::Justification::left);
    ASSERT_EQ (letters.cells.size(), 2u);
    EXPECT_EQ (letters.cells[0].first, (int) fullOrder.find ('D'));
    EXPECT_EQ (letters.cells[1].first, (int) fullOrder.find ('B'));

    // Euro sign and comma are in neither form: a blank of one advance each.
    const auto gaps = draw (full.skin, juce::CharPointer_UTF8 ("1\xe2\x82\xac,2"), { 0, 0, 100, 30 }, juce::Justification::centred);
    // Four characters at an advance of 10 make 40, centred in 100 from x 30. Only "1" at 30 and
    // "2" at 60 get cells; the euro sign and comma keep their slots empty.
    EXPECT_FLOAT_EQ (gaps.returned, 40.0f);
    ASSERT_EQ (gaps.cells.size(), 2u);
    expectRect (gaps.cells[0].second, { 30, 0, 10, 30 });
    expectRect (gaps.cells[1].second, { 60, 0, 10, 30 });

    // Without an order in the manifest only digits, point, signs and space have cells.
    const GlyphSkin builtIn (14, 10, 30, false);
    // Without an order letters find no cell, yet each still takes an advance of 10, so two letters
    // report 20.
    const auto none = draw (builtIn.skin, "db", { 0, 0, 60, 30 }, juce::Justification::left);
    EXPECT_TRUE (none.cells.empty());
    EXPECT_FLOAT_EQ (none.returned, 20.0f);
    // The space between the signs is expected to draw cell 13 of the built-in order, not a blank.
    const auto spaced = draw (builtIn.skin, "- +", { 0, 0, 60, 30 }, juce::Justification::left);
    ASSERT_EQ (spaced.cells.size(), 3u);
    EXPECT_EQ (spaced.cells[1].first, 13);
}

// Each case forces the font path: no art at all, a sheet whose 30 px width divided among 41
// characters gives cell width 0, or empty text.
TEST (GlyphText, FontPathWhenTheSheetCannotServe)
{
    const GlyphSkin narrow (3, 10, 30, true);    // 30 wide for 41 characters: cell width 0
    const qv::Skin noArt;
    const GlyphSkin usable (41, 10, 30, true);

    struct Case { const qv::Skin* skin; juce::String text; };
    const Case cases[] = { { &noArt, "12.5" }, { &narrow.skin, "12.5" }, { &usable.skin, "" } };

    for (const auto& c : cases)
    {
        juce::Image target (juce::Image::ARGB, 200, 60, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        const auto colour = juce::Colour (0xff123456);

        // On the font path the reported width is the whole area width, 80. No images are drawn,
        // the given colour stays set as the fill, and the font height equals the area height of
        // 18.
        EXPECT_FLOAT_EQ (qv::drawValueText (g, *c.skin, c.text, { 5, 5, 80, 18 }, juce::Justification::centred, 1.0f, colour), 80.0f);
        EXPECT_TRUE (context.images.empty());
        EXPECT_EQ (context.fill.colour, colour);                       // left set on the context
        EXPECT_FLOAT_EQ (g.getCurrentFont().getHeight(), 18.0f);
        // Glyphs are drawn only when there is text, so empty text leaves the glyph count at zero.
        EXPECT_EQ (context.glyphs > 0, c.text.isNotEmpty());
    }
}
