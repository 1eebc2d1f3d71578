// The scene where users see it: at 840 x 630, under a fractional display scale and letterboxed,
// pictures kept in device pixels land where a plain drawing puts them, a window repainted only
// where the editor asks shows what a full paint shows, and an editor that kept its pictures
// through a change shows what a fresh editor shows.

#include "EditorTestSupport.h"
#include "support/Drums.h"

#include <functional>

using namespace edtest;

namespace
{
    struct View
    {
        int width, height;
        float display;   // the display's physical pixel scale
    };

    const View views[] = { { 840, 630, 1.0f }, { 840, 630, 1.25f }, { 900, 630, 1.5f } };

    juce::Image paintAt (const View& v, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image target (juce::Image::ARGB, juce::roundToInt ((float) v.width * v.display),
                            juce::roundToInt ((float) v.height * v.display), true);
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (v.display));
        paint (g);
        return target;
    }

    /** How many pixels differ by more than the given steps (the golden tests allow 6), and the largest step. */
    std::pair<int, int> over6 (const juce::Image& a, const juce::Image& b, int steps = 6)
    {
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        int over = 0, largest = 0;

        for (int y = 0; y < a.getHeight(); ++y)
        {
            const auto* pa = da.getLinePointer (y);
            const auto* pb = db.getLinePointer (y);
            int rowLargest = 0;

            for (int i = 0; i < a.getWidth() * da.pixelStride; i += da.pixelStride)
            {
                int d = 0;

                for (int c = 0; c < da.pixelStride; ++c)
                    d = juce::jmax (d, std::abs ((int) pa[i + c] - (int) pb[i + c]));

                over += d > steps ? 1 : 0;
                rowLargest = juce::jmax (rowLargest, d);
            }

            largest = juce::jmax (largest, rowLargest);
        }

        return { over, largest };
    }

    void expectSame (const juce::Image& shown, const juce::Image& wanted, int steps = 6)
    {
        ASSERT_EQ (shown.getBounds(), wanted.getBounds());
        const auto [over, largest] = over6 (shown, wanted, steps);
        EXPECT_LE (over, shown.getWidth() * shown.getHeight() / 2000) << "largest difference " << largest;
    }

    /** The art drawn straight from its picture, as the layer's rectangle and transform place it. */
    void drawPlainly (ProbeEditor& e, juce::Graphics& g, const juce::String& name, juce::Rectangle<float> r,
                      juce::AffineTransform layer, float opacity)
    {
        const auto& picture = e.skin.art (name)->forScale (e.skin.pixelScale (g));
        g.setOpacity (opacity);
        g.drawImageTransformed (picture, juce::AffineTransform::scale (r.getWidth() / (float) picture.getWidth(),
                                                                       r.getHeight() / (float) picture.getHeight())
                                             .translated (r.getX(), r.getY())
                                             .followedBy (layer)
                                             .followedBy (e.designToScreen()));
    }
}

TEST (Placement, KeptBoxHazeAndPanelLandWhereAPlainDrawingPutsThem)
{
    QuelmProcessor processor;

    for (const auto& v : views)
    {
        SCOPED_TRACE (juce::String (v.width) + " x " + juce::String (v.height) + " at " + juce::String (v.display));
        EditorHolder e (processor);
        e->setSize (v.width, v.height);

        // The box holds still; the haze drifts from one place to the next, half a design pixel
        // and more at a time, so its later drawings come from the kept copy moved. Both stay on
        // the canvas, as in the scene.
        const auto box = e->rect ("box"), haze = e->rect ("haze");

        // Each drawing below stands for one paint's: the layers keep their copies across them.
        auto drawKept = [&e] (juce::Graphics& g, const char* name, juce::Rectangle<float> r, juce::AffineTransform t, float opacity)
        {
            e->timesDrawn.clear();
            e->drawLayer (g, name, r, t, opacity);
        };

        for (int i = 0; i < 2; ++i)
        {
            const auto kept = paintAt (v, [&] (juce::Graphics& g) { drawKept (g, "box40", box, {}, 1.0f); });
            expectSame (kept, paintAt (v, [&] (juce::Graphics& g) { drawPlainly (*e, g, "box40", box, {}, 1.0f); }));
        }

        for (double t : { 1.0, 1.3, 2.0, 2.05 })
        {
            SCOPED_TRACE (t);
            const auto drift = QuelmEditor::hazeTransform (t);
            const auto kept = paintAt (v, [&] (juce::Graphics& g)
            {
                g.reduceClipRegion (e->getDesignArea());
                drawKept (g, "haze", haze, drift, 0.9f);
            });
            expectSame (kept, paintAt (v, [&] (juce::Graphics& g)
            {
                g.reduceClipRegion (e->getDesignArea());
                drawPlainly (*e, g, "haze", haze, drift, 0.9f);
            }));
        }

        // The frame's panel, with the margins of a letterboxed window around it.
        const auto panel = paintAt (v, [&] (juce::Graphics& g) { e->qv::EditorBase::paint (g); });
        expectSame (panel, paintAt (v, [&] (juce::Graphics& g)
        {
            g.fillAll (qv::colours::background);
            g.drawImage (e->skin.panel->forScale (e->skin.pixelScale (g)), e->getDesignArea().toFloat());
        }));
    }
}

TEST (Placement, ALargeLayerThatMovesIsShiftedToWhereADirectDrawingPutsIt)
{
    // Soft waves, steep enough that a quarter of a pixel out of place shows as 20 steps; a
    // move is mixed from the copy, so a step or three of rounding is allowed.
    juce::Image picture (juce::Image::ARGB, 200, 150, true);

    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (127.5 + 127.0 * std::sin (x * 0.31)),
                                                    (juce::uint8) (127.5 + 127.0 * std::sin (y * 0.29)),
                                                    (juce::uint8) (127.5 + 127.0 * std::sin ((x + y) * 0.17)),
                                                    (juce::uint8) (200 + 50 * std::sin (x * 0.05))));

    const View view { 260, 200, 1.0f };
    qv::DeviceCopy copy;

    // The first place makes the copy; each later one is a move by whole and part pixels. A move
    // softens the picture's edge pixels a little (the haze's lie beyond the canvas): compared
    // inside them.
    for (auto [x, y] : { std::pair { 20.3f, 10.6f }, std::pair { 23.55f, 12.2f }, std::pair { 21.0f, 10.6f },
                         std::pair { 30.3f, 9.6f }, std::pair { 20.8f, 10.6f } })
    {
        SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
        const auto placement = juce::AffineTransform::translation (x, y);
        const auto inside = picture.getBounds().toFloat().transformedBy (placement).getSmallestIntegerContainer().reduced (2);
        auto drawn = [&] (const std::function<void (juce::Graphics&)>& draw)
        {
            return paintAt (view, [&] (juce::Graphics& g) { g.setOpacity (0.8f); draw (g); }).getClippedImage (inside);
        };
        const auto kept = drawn ([&] (juce::Graphics& g) { copy.draw (g, picture, placement, 0, true); });
        const auto direct = drawn ([&] (juce::Graphics& g) { g.drawImageTransformed (picture, placement); });
        EXPECT_LE (over6 (kept, direct, 4).first, 0) << "largest difference " << over6 (kept, direct).second;
        EXPECT_TRUE (copy.image.isValid());
    }
}

TEST (Placement, AWindowRepaintedWhereTheEditorAsksShowsWhatAFullPaintShows)
{
    // 900 x 630 letterboxes the canvas 30 pixels in from the left.
    for (auto [width, height] : { std::pair { 840, 630 }, std::pair { 900, 630 } })
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        QuelmProcessor processor;
        constexpr double rate = 48000.0;
        constexpr int block = 400;
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);

        EditorHolder e (processor);
        e->setSize (width, height);
        e->stepForTool (1.0f / 60.0f);   // the test steps the clock
        RepaintLog log (*e);

        auto paint = [&e] (juce::Image& target, const juce::RectangleList<int>* area)
        {
            juce::Graphics g (target);

            if (area != nullptr)
                g.reduceClipRegion (*area);

            e->paintEntireComponent (g, false);
        };

        juce::Image window (juce::Image::ARGB, width, height, true), full (juce::Image::ARGB, width, height, true);
        paint (window, nullptr);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const quelm::test::DrumLoop drums (rate, 4.5);
        juce::int64 sample = 0;
        int worst = 0, worstTick = -1, stages = 0, lastStage = e->stage;

        // Four seconds of a drum loop while the squeeze goes 0 - 100 - 0 through every stage.
        for (int tick = 0; tick < 240; ++tick)
        {
            for (; sample < (juce::int64) ((tick + 1) * rate / 60.0); sample += block)
            {
                buffer.copyFrom (0, 0, drums.left.data() + sample, block);
                buffer.copyFrom (1, 0, drums.right.data() + sample, block);

                processor.processBlock (buffer, midi);
            }

            setSqueeze (processor, 100.0f * (1.0f - std::abs ((float) tick / 120.0f - 1.0f)));
            e->stepForTool (1.0f / 60.0f);
            stages += e->stage != lastStage ? 1 : 0;
            lastStage = e->stage;

            juce::RectangleList<int> asked;

            for (const auto& r : log.areas)
                asked.add (r);

            log.areas.clear();

            if (! asked.isEmpty())
                paint (window, &asked);

            paint (full, nullptr);
            const int over = over6 (window, full).first;

            if (over > worst)
                worst = over, worstTick = tick;
        }

        EXPECT_GE (stages, 10);   // up through every stage and down again
        EXPECT_LE (worst, width * height / 2000) << "at tick " << worstTick;

        // Of the six box stages, only the one shown is kept in device pixels.
        for (int tick = 0; tick < 30; ++tick)
            e->stepForTool (1.0f / 60.0f);

        ASSERT_GE (e->fade, 1.0f);
        EXPECT_LE (std::count_if (e->layerCopies.begin(), e->layerCopies.end(),
                                  [] (const auto& c) { return c.first.startsWith ("box"); }), 1);
    }
}

TEST (Placement, AnEditorRepaintedAfterAChangeShowsWhatAFreshEditorShows)
{
    QuelmProcessor processor;
    EditorHolder kept (processor);
    EditorHolder fresh (processor);

    const QuelmEditor::Pose busy { 5, 4, 0.5f, 0.4f, true, 1.0f, 1.1f, 40.0f, 0.3f, 1.0f, 0.8f, 2.0, 0.6f, 1.5,
                                   0.5f, 10.0f, 5.0f, 1.0f };
    auto changed = busy;
    changed.fade = 0.8f;
    changed.puff = 0.25f;
    changed.needle = 70.0f;
    changed.rays = 1.0f;
    changed.wings = -8.0f;
    changed.screws = 1.0f;

    auto render = [] (ProbeEditor& e)
    {
        juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g (image);
        e.paintEntireComponent (g, false);
        return image;
    };

    for (auto* e : { kept.editor.get(), fresh.editor.get() })
        e->setSize (840, 630);

    // The kept editor holds copies of the busy picture when the pose changes.
    kept->poseForTool (busy);

    for (int i = 0; i < 4; ++i)
        render (*kept);

    kept->poseForTool (changed);
    fresh->poseForTool (changed);
    const auto wanted = render (*fresh);

    for (int i = 0; i < 4; ++i)
    {
        const auto shown = render (*kept);
        EXPECT_LE (over6 (shown, wanted).first, 840 * 630 / 2000) << i;
    }
}
