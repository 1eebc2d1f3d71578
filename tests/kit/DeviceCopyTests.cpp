// Pictures kept in device pixels show what drawing afresh shows, never a picture of an older
// placement or older mask pixels, and say what they were made from.

#include "KitTestSupport.h"

#include <functional>

namespace
{
    /** A picture with colour and alpha changing across it, so any misplacement shows. */
    juce::Image pattern (juce::Image::PixelFormat format, int w, int h, int seed)
    {
        juce::Image image (format, w, h, true);
        juce::Random random (seed);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / w), (juce::uint8) (y * 255 / h),
                                                      (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));

        return image;
    }

    juce::Image paintWith (float contextScale, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image target (juce::Image::ARGB, 160, 120, true);
        juce::Graphics g (target);
        g.fillAll (juce::Colour (0xff204060));
        g.addTransform (juce::AffineTransform::scale (contextScale));
        paint (g);
        return target;
    }

    int difference (juce::Colour p, juce::Colour q)
    {
        return juce::jmax (juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen())),
                           juce::jmax (std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha())));
    }

    /** The largest difference of one channel, and how many pixels differ by more than threshold. */
    std::pair<int, int> compare (const juce::Image& a, const juce::Image& b, int threshold)
    {
        int largest = 0, over = 0;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
        {
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const int d = difference (da.getPixelColour (x, y), db.getPixelColour (x, y));
                largest = juce::jmax (largest, d);
                over += d > threshold ? 1 : 0;
            }
        }

        return { largest, over };
    }

    int largestDifference (const juce::Image& a, const juce::Image& b) { return compare (a, b, 255).first; }
    int pixelsOver (const juce::Image& a, const juce::Image& b, int threshold) { return compare (a, b, threshold).second; }
}

TEST (DeviceCopy, DrawsWhatADirectDrawShowsAndNeverAnOlderPlacement)
{
    const auto picture = pattern (juce::Image::ARGB, 40, 30, 3);
    const juce::AffineTransform first = juce::AffineTransform::scale (1.3f).rotated (0.4f).translated (40.3f, 12.7f);
    const juce::AffineTransform second = first.rotated (0.2f, 50.0f, 40.0f);

    for (float contextScale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (contextScale);
        qv::DeviceCopy copy;

        auto viaCopy = [&] (juce::AffineTransform placement)
        {
            return paintWith (contextScale, [&] (juce::Graphics& g) { g.setOpacity (0.7f); copy.draw (g, picture, placement); });
        };
        auto direct = [&] (juce::AffineTransform placement)
        {
            return paintWith (contextScale, [&] (juce::Graphics& g) { g.setOpacity (0.7f); g.drawImageTransformed (picture, placement); });
        };

        const auto wanted = direct (first);

        // A placement seen once is drawn directly; one that holds is copied, then reused.
        EXPECT_LE (largestDifference (viaCopy (first), wanted), 2);
        EXPECT_FALSE (copy.image.isValid());

        for (int i = 0; i < 3; ++i)
            EXPECT_LE (largestDifference (viaCopy (first), wanted), 2);

        ASSERT_TRUE (copy.image.isValid());
        const auto* kept = copy.image.getPixelData();
        EXPECT_LE (largestDifference (viaCopy (first), wanted), 2);
        EXPECT_EQ (copy.image.getPixelData(), kept);

        // The copy tells a recorder the picture it stands for.
        EXPECT_EQ (qv::DeviceCopy::origin (copy.image).first.getPixelData(), picture.getPixelData());
        EXPECT_EQ (qv::DeviceCopy::origin (picture).first.getPixelData(), picture.getPixelData());

        // A new placement shows at once, copied or not.
        const auto moved = direct (second);

        for (int i = 0; i < 4; ++i)
            EXPECT_LE (largestDifference (viaCopy (second), moved), 2) << i;

        EXPECT_GT (largestDifference (moved, wanted), 50);
    }
}

TEST (DeviceCopy, ClipFollowsTheMaskRevisionAndLeavesAllOutsideWithinAlone)
{
    auto mask = pattern (juce::Image::SingleChannel, 20, 10, 5);
    const auto placement = juce::AffineTransform::scale (3.5f, 4.2f).translated (7.5f, 3.25f);
    const juce::Rectangle<float> within (30.0f, 10.0f, 40.0f, 25.0f);
    qv::DeviceCopy copy;

    auto viaCopy = [&] (std::uint32_t revision, juce::Rectangle<float> area)
    {
        return paintWith (1.0f, [&] (juce::Graphics& g)
        {
            copy.clip (g, mask, placement, revision, area);
            g.fillAll (juce::Colours::orange);
        });
    };
    auto direct = [&] (juce::Rectangle<float> area)
    {
        return paintWith (1.0f, [&] (juce::Graphics& g)
        {
            if (! area.isEmpty())
                g.reduceClipRegion (area.toNearestInt());

            g.reduceClipRegion (mask, placement);
            g.fillAll (juce::Colours::orange);
        });
    };

    const auto before = direct ({});
    EXPECT_LE (largestDifference (viaCopy (1, {}), before), 2);
    EXPECT_TRUE (copy.image.isValid());   // a clip is copied at once
    EXPECT_LE (largestDifference (viaCopy (1, {}), before), 2);

    // New pixels in the same mask under a new revision: the clip follows them.
    mask.multiplyAllAlphas (0.3f);
    const auto after = direct ({});
    ASSERT_GT (largestDifference (after, before), 50);
    EXPECT_LE (largestDifference (viaCopy (2, {}), after), 2);

    // Limited to an area, nothing outside it is touched and inside it the mask is the same.
    EXPECT_LE (pixelsOver (viaCopy (2, within), direct (within), 2), 0);
}

TEST (MaskedCopy, ShowsWhatAClipToTheMaskShowsAndFollowsTheMask)
{
    const auto picture = pattern (juce::Image::ARGB, 60, 40, 7);
    auto mask = pattern (juce::Image::SingleChannel, 24, 10, 5);

    // Whole device pixels, then an area that starts and ends between them.
    for (auto area : { juce::Rectangle<float> (10.0f, 6.0f, 90.0f, 50.0f), juce::Rectangle<float> (10.3f, 6.5f, 90.4f, 50.2f) })
    {
        for (float contextScale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (area.toString() + " at " + juce::String (contextScale));
            qv::MaskedCopy copy;
            auto over = [&area] (const juce::Image& image)
            {
                return juce::AffineTransform::scale (area.getWidth() / (float) image.getWidth(),
                                                     area.getHeight() / (float) image.getHeight())
                    .translated (area.getX(), area.getY());
            };

            auto viaCopy = [&] (std::uint32_t revision)
            {
                return paintWith (contextScale, [&] (juce::Graphics& g)
                {
                    g.setOpacity (0.8f);
                    copy.draw (g, picture, over (picture), mask, over (mask), revision);
                });
            };
            auto direct = [&]
            {
                return paintWith (contextScale, [&] (juce::Graphics& g)
                {
                    g.setOpacity (0.8f);
                    g.reduceClipRegion (mask, over (mask));
                    g.drawImageTransformed (picture, over (picture));
                });
            };

            const auto before = direct();
            EXPECT_LE (pixelsOver (viaCopy (1), before, 3), 0);
            ASSERT_TRUE (copy.image.isValid());

            // The copy tells a recorder its picture and its mask.
            EXPECT_EQ (qv::DeviceCopy::origin (copy.image).first.getPixelData(), picture.getPixelData());
            EXPECT_EQ (qv::MaskedCopy::maskOf (copy.image).first.getPixelData(), mask.getPixelData());

            // New mask pixels under a new revision show at once.
            auto saved = mask.createCopy();
            mask.multiplyAllAlphas (0.3f);
            const auto after = direct();
            ASSERT_GT (largestDifference (after, before), 50);
            EXPECT_LE (pixelsOver (viaCopy (2), after, 3), 0);
            mask = saved;
        }
    }
}

TEST (DeviceCopy, TakesOverAMaskedLayersPictureOnlyForTheSamePictureInTheSamePixels)
{
    // The new stage of a dissolve is drawn through its mask, then alone: its device pixels are
    // made once. Any other placement or picture must still be drawn afresh.
    const auto picture = pattern (juce::Image::ARGB, 60, 40, 7);
    const auto other = pattern (juce::Image::ARGB, 60, 40, 8);
    const auto mask = pattern (juce::Image::SingleChannel, 24, 10, 5);
    const auto over = juce::AffineTransform::scale (1.5f).translated (10.3f, 6.5f);
    constexpr float contextScale = 1.5f;

    qv::MaskedCopy masked;
    paintWith (contextScale, [&] (juce::Graphics& g) { masked.draw (g, picture, over, mask, over, 1); });
    ASSERT_TRUE (masked.unmasked().isValid());

    struct Case { const char* name; const juce::Image* image; juce::AffineTransform placement; bool taken; };
    const Case cases[] = { { "same", &picture, over, true },
                           { "moved by a part of a pixel", &picture, over.translated (0.25f, 0.0f), false },
                           { "scaled", &picture, over.scaled (1.01f), false },
                           { "another picture", &other, over, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qv::DeviceCopy copy;
        const auto drawn = paintWith (contextScale, [&] (juce::Graphics& g)
        {
            copy.draw (g, *c.image, c.placement, 0, true, masked.unmasked());
        });
        const auto direct = paintWith (contextScale, [&] (juce::Graphics& g) { g.drawImageTransformed (*c.image, c.placement); });

        ASSERT_TRUE (copy.image.isValid());
        EXPECT_EQ (copy.image.getPixelData() == masked.unmasked().getPixelData(), c.taken);
        EXPECT_LE (largestDifference (drawn, direct), 2);
        EXPECT_EQ (qv::DeviceCopy::origin (copy.image).first.getPixelData(), c.image->getPixelData());
    }
}
