#include "qv_common.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv
{

namespace
{
    /** The keys under which a copy names the image it was made from and where that image lies
        in the copy's pixels, for anyone who records what is drawn. */
    struct RecordKeys
    {
        const char* image;
        const char* placement;
    };

    constexpr RecordKeys copiedKeys { "copiedFrom", "copiedWith" };
    constexpr RecordKeys maskedKeys { "maskedBy", "maskedWith" };

    void record (const juce::Image& copy, RecordKeys keys, const juce::Image& from, juce::AffineTransform placement)
    {
        auto* properties = copy.getProperties();
        properties->set (keys.image, juce::var (from.getPixelData()));
        properties->set (keys.placement, juce::Array<juce::var> { placement.mat00, placement.mat01, placement.mat02,
                                                                  placement.mat10, placement.mat11, placement.mat12 });
    }

    /** What a copy recorded under these keys; a null image when it recorded nothing. */
    std::pair<juce::Image, juce::AffineTransform> recorded (const juce::Image& copy, RecordKeys keys)
    {
        if (auto* properties = copy.getProperties())
        {
            auto* data = dynamic_cast<juce::ImagePixelData*> ((*properties)[keys.image].getObject());
            const auto* m = (*properties)[keys.placement].getArray();

            if (data != nullptr && m != nullptr && m->size() == 6)
                return { juce::Image (data), juce::AffineTransform ((*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]) };
        }

        return {};
    }

    /** Whether a rectangle lies near enough and is small enough for whole-pixel arithmetic. */
    bool fits (juce::Rectangle<float> r, float largestSide)
    {
        return std::abs (r.getX()) < 1.0e6f && std::abs (r.getY()) < 1.0e6f && r.getWidth() < largestSide
               && r.getHeight() < largestSide;
    }

    /** Small enough to be held in device pixels. */
    bool reasonable (juce::Rectangle<float> r)
    {
        return fits (r, 16384.0f);
    }

    /** A distance in device pixels as whole pixels and the rest in 1/256ths of one. */
    std::pair<int, int> wholeAndPart (float distance)
    {
        int whole = (int) std::floor (distance);
        int part = juce::roundToInt ((distance - (float) whole) * 256.0f);

        if (part == 256)
            ++whole, part = 0;

        return { whole, part };
    }

    // GCC builds the mixing loop in versions for AVX2 and baseline x86-64 and picks one at load
    // time; clang, and GCC under ThreadSanitizer (whose runtime is not ready when the choice is
    // made), build the baseline only.
   #if defined(__clang__) || defined(__SANITIZE_THREAD__)
    #define QV_WIDE_PASS
   #else
    #define QV_WIDE_PASS [[gnu::target_clones ("avx2", "default")]]
   #endif

    /** out = four runs of bytes mixed byte by byte, their weights of 256 in all, rounded. Only the
        low 16 bits of each sum reach the result, so the compiler mixes 16 bytes at a time. */
    QV_WIDE_PASS void mixBytes (const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                const std::uint8_t* __restrict c, const std::uint8_t* __restrict d,
                                std::uint8_t* __restrict out, int count,
                                std::uint16_t wa, std::uint16_t wb, std::uint16_t wc, std::uint16_t wd)
    {
        for (int i = 0; i < count; ++i)
            out[i] = (std::uint8_t) ((a[i] * wa + b[i] * wb + c[i] * wc + d[i] * wd + 128) >> 8);
    }

    /** One row of a masked copy: each pixel scaled by the mask level mixed from two mask rows. */
    QV_WIDE_PASS void maskRow (const std::uint32_t* __restrict src, std::uint32_t* __restrict dst,
                               const std::uint32_t* __restrict upper, const std::uint32_t* __restrict lower,
                               std::uint32_t wUpper, std::uint32_t wLower, int count)
    {
        for (int x = 0; x < count; ++x)
        {
            // Premultiplied pixels scale as a whole, two channels per multiply.
            const std::uint32_t level = ((upper[x] * wUpper + lower[x] * wLower + 0x8000u) >> 16) + 1u;
            const std::uint32_t p = src[x];
            dst[x] = (((p & 0x00ff00ffu) * level >> 8) & 0x00ff00ffu) | ((((p >> 8) & 0x00ff00ffu) * level) & 0xff00ff00u);
        }
    }
}

//==============================================================================
void DeviceCopy::draw (juce::Graphics& g, const juce::Image& picture, juce::AffineTransform placement,
                       std::uint32_t revision, bool atOnce, const juce::Image& madeAlready)
{
    juce::AffineTransform t;

    if (! ready (g, picture, placement, revision, {}, atOnce, t, madeAlready))
    {
        g.drawImageTransformed (picture, placement, false);
        return;
    }

    // Whole device pixels: the renderer copies instead of resampling.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, t, false);
}

void DeviceCopy::clip (juce::Graphics& g, const juce::Image& picture, juce::AffineTransform placement,
                       std::uint32_t revision, juce::Rectangle<float> within)
{
    juce::AffineTransform t;

    if (ready (g, picture, placement, revision, within, true, t))
    {
        // Nothing outside the copy: the clip to its pixels also clips away all else.
        g.reduceClipRegion (image, t);
        return;
    }

    if (! within.isEmpty())
        g.reduceClipRegion (within.getSmallestIntegerContainer());

    g.reduceClipRegion (picture, placement);
}

void DeviceCopy::release()
{
    image = {};
    base = {};
    baseSource = {};
    source = {};
    wantedFrom = nullptr;
    repeats = 0;
    made = false;
}

std::pair<juce::Image, juce::AffineTransform> DeviceCopy::origin (const juce::Image& image)
{
    if (auto found = recorded (image, copiedKeys); found.first.isValid())
        return found;

    return { image, {} };
}

bool DeviceCopy::ready (juce::Graphics& g, const juce::Image& picture, juce::AffineTransform placement,
                        std::uint32_t revision, juce::Rectangle<float> within, bool atOnce,
                        juce::AffineTransform& copyToContext, const juce::Image& madeAlready)
{
    if (! picture.isValid())
        return false;

    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! (k > 0.0f) || ! (k < 64.0f))
        return false;

    // Out of sight, nothing is copied and nothing counts as held: the renderer drops it anyway.
    const auto placed = picture.getBounds().toFloat().transformedBy (placement);

    if (! fits (placed, 1.0e6f) || ! g.clipRegionIntersects (placed.getSmallestIntegerContainer().expanded (1)))
        return false;

    const auto device = placement.scaled (k);
    const bool held = countRepeats (picture, device, revision, within);

    // A new placement is drawn directly; only one asked for again and again earns a copy.
    if (! atOnce && ! held)
        return false;

    if (! made && atOnce && within.isEmpty())
        made = shiftBase (picture, device, revision);

    if (! made)
    {
        if (! resample (picture, device, within, k, madeAlready))
            return false;

        made = true;

        if (atOnce && within.isEmpty())
            keepAsBase (picture, device, revision);
    }

    copyToContext = juce::AffineTransform::translation ((float) topLeft.x, (float) topLeft.y).scaled (1.0f / k);
    return true;
}

bool DeviceCopy::countRepeats (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision,
                               juce::Rectangle<float> within)
{
    const bool same = device == wanted && picture.getPixelData() == wantedFrom && revision == wantedRevision
                      && within == wantedWithin;

    if (! same)
    {
        wanted = device;
        wantedFrom = picture.getPixelData();
        wantedRevision = revision;
        wantedWithin = within;
        repeats = 0;
        made = false;
    }
    else if (repeats < 2)
    {
        ++repeats;
    }

    return repeats >= 2;
}

bool DeviceCopy::shiftBase (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision)
{
    // A large layer that only moved since its first copy (the drifting haze) is shifted from
    // that copy: far cheaper than resampling it, exact for whole device pixels and within a
    // step or three of rounding for parts of one, but for its edge pixels, which come out softer.
    if (! (base.isValid() && base.getFormat() == juce::Image::ARGB && baseSource.getPixelData() == picture.getPixelData()
           && baseRevision == revision && device.mat00 == baseWith.mat00 && device.mat01 == baseWith.mat01
           && device.mat10 == baseWith.mat10 && device.mat11 == baseWith.mat11))
        return false;

    const float dx = device.mat02 - baseWith.mat02, dy = device.mat12 - baseWith.mat12;

    if (! (std::abs (dx) < 1.0e6f && std::abs (dy) < 1.0e6f))
        return false;

    const auto [ix, fx] = wholeAndPart (dx);
    const auto [iy, fy] = wholeAndPart (dy);

    if (fx == 0 && fy == 0)
        image = base;
    else
        shift (fx, fy);

    source = picture;
    topLeft = baseTopLeft + juce::Point<int> (ix, iy);
    fromSource = device.translated ((float) -topLeft.x, (float) -topLeft.y);
    record (image, copiedKeys, picture, fromSource);
    return true;
}

bool DeviceCopy::resample (const juce::Image& picture, juce::AffineTransform device, juce::Rectangle<float> within,
                           float k, const juce::Image& madeAlready)
{
    const auto area = picture.getBounds().toFloat().transformedBy (device);

    if (! reasonable (area))
        return false;

    auto box = area.getSmallestIntegerContainer();

    if (! within.isEmpty())
        box = box.getIntersection ((within * k).getSmallestIntegerContainer());

    if (box.isEmpty())
        return false;

    // An opaque picture that fills whole device pixels stays opaque: copying it is cheaper.
    const bool whole = area.toNearestInt().toFloat() == area && device.mat01 == 0.0f && device.mat10 == 0.0f;
    const auto format = picture.getFormat() == juce::Image::SingleChannel ? juce::Image::SingleChannel
                      : (picture.getFormat() == juce::Image::RGB && whole && box == area.toNearestInt()
                             ? juce::Image::RGB : juce::Image::ARGB);

    source = picture;
    topLeft = box.getPosition();
    fromSource = device.translated ((float) -box.getX(), (float) -box.getY());

    if (! takeOver (madeAlready, picture, format, box))
        resampleInto (format, box);

    return true;
}

bool DeviceCopy::takeOver (const juce::Image& madeAlready, const juce::Image& picture, juce::Image::PixelFormat format,
                           juce::Rectangle<int> box)
{
    // A copy already made of the same picture in the same pixels (the new stage of a
    // dissolve, which stays once the dissolve is over) is taken as it is.
    const auto [from, with] = origin (madeAlready);

    if (! (madeAlready.isValid() && madeAlready.getFormat() == format && madeAlready.getBounds() == box.withZeroOrigin()
           && from.getPixelData() == picture.getPixelData() && with == fromSource))
        return false;

    image = madeAlready;
    return true;
}

void DeviceCopy::resampleInto (juce::Image::PixelFormat format, juce::Rectangle<int> box)
{
    if (image.isValid() && image.getFormat() == format && image.getWidth() == box.getWidth()
        && image.getHeight() == box.getHeight() && image.getReferenceCount() == 1)
        image.clear (image.getBounds());
    else
        image = juce::Image (format, box.getWidth(), box.getHeight(), true);

    record (image, copiedKeys, source, fromSource);

    juce::Graphics cg (image);
    cg.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    cg.drawImageTransformed (source, fromSource, false);
}

void DeviceCopy::keepAsBase (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision)
{
    base = image;
    baseSource = picture;
    baseRevision = revision;
    baseWith = device;
    baseTopLeft = topLeft;
}

void DeviceCopy::shift (int fx, int fy)
{
    const int bw = base.getWidth(), bh = base.getHeight();
    const int w = bw + (fx > 0 ? 1 : 0), h = bh + (fy > 0 ? 1 : 0);

    if (! (image.isValid() && image.getFormat() == juce::Image::ARGB && image.getWidth() == w && image.getHeight() == h
           && image.getReferenceCount() == 1))
        image = juce::Image (juce::Image::ARGB, w, h, false);

    // Each pixel mixes the base pixel under it with the ones to its left, above it and above
    // left, which the shift moves in, in one pass with one rounding; beyond the base is
    // transparent. Premultiplied channels mix byte by byte.
    const auto diagonal = (std::uint16_t) ((fx * fy + 128) >> 8);
    const auto left = (std::uint16_t) (fx - diagonal), up = (std::uint16_t) (fy - diagonal);
    const auto own = (std::uint16_t) (256 - fx - fy + diagonal);

    const juce::Image::BitmapData from (base, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);
    const int baseBytes = bw * 4;
    const std::vector<std::uint8_t> none ((size_t) baseBytes + 4, 0);

    for (int y = 0; y < h; ++y)
    {
        const auto* row = y < bh ? from.getLinePointer (y) : none.data();
        const auto* above = y > 0 ? from.getLinePointer (y - 1) : none.data();
        auto* out = to.getLinePointer (y);

        // The first pixel has nothing to its left, the one past the end only its left.
        mixBytes (row, none.data(), above, none.data(), out, 4, own, left, up, diagonal);
        mixBytes (row + 4, row, above + 4, above, out + 4, baseBytes - 4, own, left, up, diagonal);

        if (w > bw)
            mixBytes (none.data(), row + baseBytes - 4, none.data(), above + baseBytes - 4, out + baseBytes, 4,
                      own, left, up, diagonal);
    }
}

//==============================================================================
namespace
{
    /** Where a device pixel's centre falls between two source pixels, in 1/256ths of a pixel,
        as the renderer's bilinear sampling puts it, held at the edges. */
    struct Tap
    {
        int first, weight;   // the nearer source pixel to the left/top, and the next one's share of 256
        int coverage;        // how much of the device pixel the source covers, of 256 (rows only)
    };

    /** Taps for count device pixels from device pixel start, the source placed at
        device = source x scale + offset. */
    std::vector<Tap> taps (int sourceSize, int start, int count, double scale, double offset)
    {
        std::vector<Tap> out ((size_t) count);
        const double end = offset + scale * (double) sourceSize;

        for (int i = 0; i < count; ++i)
        {
            const double x = (double) (start + i);
            const auto at = (int) std::floor (((x + 0.5 - offset) / scale - 0.5) * 256.0);
            const auto coverage = juce::roundToInt (juce::jlimit (0.0, 1.0, juce::jmin (x + 1.0, end) - juce::jmax (x, offset)) * 256.0);

            if (at <= 0)
                out[(size_t) i] = { 0, 0, coverage };
            else if (at >= (sourceSize - 1) * 256)
                out[(size_t) i] = { sourceSize - 1, 0, coverage };
            else
                out[(size_t) i] = { at >> 8, at & 255, coverage };
        }

        return out;
    }

    juce::Rectangle<int> pixelsWithAlpha (const juce::Image& image)
    {
        if (image.getFormat() != juce::Image::ARGB)
            return image.getBounds();

        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const int w = image.getWidth(), h = image.getHeight();
        int left = w, right = -1, top = h, bottom = -1;

        for (int y = 0; y < h; ++y)
        {
            const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));

            for (int x = 0; x < w; ++x)
            {
                if (row[x].getAlpha() != 0)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                    top = juce::jmin (top, y);
                    bottom = y;
                }
            }
        }

        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    }

    bool onlyScalesAndMoves (juce::AffineTransform t)
    {
        return t.mat01 == 0.0f && t.mat10 == 0.0f && t.mat00 > 0.0f && t.mat11 > 0.0f;
    }

    /** The rows and columns of a mask that let anything through, each row's open part looked
        for from its two ends. */
    juce::Rectangle<int> openPart (const juce::Image& mask)
    {
        juce::Rectangle<int> open;
        const juce::Image::BitmapData m (mask, juce::Image::BitmapData::readOnly);
        const int mw = mask.getWidth(), mh = mask.getHeight(), stride = m.pixelStride;

        for (int y = 0; y < mh; ++y)
        {
            const auto* line = m.getLinePointer (y);
            int left = 0, right = mw - 1;

            while (left < mw && line[left * stride] == 0)
                ++left;

            while (right > left && line[right * stride] == 0)
                --right;

            if (left < mw)
                open = open.isEmpty() ? juce::Rectangle<int> (left, y, right - left + 1, 1)
                                      : open.getUnion ({ left, y, right - left + 1, 1 });
        }

        return open;
    }
}

void MaskedCopy::draw (juce::Graphics& g, const juce::Image& picture, juce::AffineTransform placement,
                       const juce::Image& mask, juce::AffineTransform maskPlacement, std::uint32_t maskRevision)
{
    if (! picture.isValid() || ! mask.isValid())
        return;

    const auto placed = picture.getBounds().toFloat().transformedBy (placement);

    if (! reasonable (placed) || ! g.clipRegionIntersects (placed.getSmallestIntegerContainer().expanded (1)))
        return;

    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto device = placement.scaled (k);
    const auto maskDevice = maskPlacement.scaled (k);
    const auto area = picture.getBounds().toFloat().transformedBy (device);

    if (! (k > 0.0f) || ! (k < 64.0f) || ! onlyScalesAndMoves (device) || ! onlyScalesAndMoves (maskDevice)
        || ! reasonable (area) || ! reasonable (mask.getBounds().toFloat().transformedBy (maskDevice)))
    {
        // A context the device copy cannot follow: the renderer clips to the mask itself.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (mask, maskPlacement);
        g.drawImageTransformed (picture, placement, false);
        return;
    }

    // The picture in the device pixels it touches, edges as a direct drawing leaves them.
    const auto box = area.getSmallestIntegerContainer();

    if (box.isEmpty())
        return;

    if (resampledFrom.getPixelData() != picture.getPixelData() || resampledWith != device
        || resampled.getWidth() != box.getWidth() || resampled.getHeight() != box.getHeight())
        resample (picture, device, box);

    if (used.isEmpty())
        return;

    if (! made || maskFrom.getPixelData() != mask.getPixelData() || maskWith != maskDevice || madeRevision != maskRevision)
    {
        make (picture, mask, maskDevice);
        maskFrom = mask;
        maskWith = maskDevice;
        madeRevision = maskRevision;
        made = true;
    }

    // Whole device pixels: the renderer copies instead of resampling.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    if (shown.isEmpty())
        return;

    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) shown.getX(), (float) shown.getY()).scaled (1.0f / k),
                            false);
}

void MaskedCopy::resample (const juce::Image& picture, juce::AffineTransform device, juce::Rectangle<int> box)
{
    const auto toCopy = device.translated ((float) -box.getX(), (float) -box.getY());
    resampled = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics rg (resampled);
        rg.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        rg.drawImageTransformed (picture, toCopy, false);
    }
    resampledFrom = picture;
    resampledWith = device;
    used = pixelsWithAlpha (resampled) + box.getPosition();

    // Said as a device copy says it, so that one can take it over.
    record (resampled, copiedKeys, picture, toCopy);
    made = false;
}

void MaskedCopy::make (const juce::Image& picture, const juce::Image& mask, juce::AffineTransform maskDevice)
{
    // Only where the mask lets anything through: a cheek's worth of the puffed box, not all of it.
    // A mask pixel reaches one pixel further through the sampling between pixels.
    const auto open = openPart (mask);
    shown = open.isEmpty() ? juce::Rectangle<int>()
                           : used.getIntersection (open.expanded (1).toFloat().transformedBy (maskDevice).getSmallestIntegerContainer());

    if (shown.isEmpty())
        return;

    if (! image.isValid() || image.getWidth() != shown.getWidth() || image.getHeight() != shown.getHeight()
        || image.getReferenceCount() != 1)
        image = juce::Image (juce::Image::ARGB, shown.getWidth(), shown.getHeight(), false);

    multiplyMask (picture, mask, maskDevice);

    const auto toCopy = juce::AffineTransform::translation ((float) -shown.getX(), (float) -shown.getY());
    record (image, copiedKeys, picture, resampledWith.followedBy (toCopy));
    record (image, maskedKeys, mask, maskDevice.followedBy (toCopy));
}

void MaskedCopy::multiplyMask (const juce::Image& picture, const juce::Image& mask, juce::AffineTransform maskDevice)
{
    const juce::Image::BitmapData from (resampled, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData alpha (mask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);

    // The mask is sampled bilinearly at each device pixel's centre, one row pair at a time. Like
    // the renderer's clip to an image, only the top and bottom rows are softened by coverage.
    const auto across = taps (mask.getWidth(), shown.getX(), shown.getWidth(), maskDevice.mat00, maskDevice.mat02);
    const auto down = taps (mask.getHeight(), shown.getY(), shown.getHeight(), maskDevice.mat11, maskDevice.mat12);
    const int w = shown.getWidth();
    const auto from0 = shown.getPosition()
                     - picture.getBounds().toFloat().transformedBy (resampledWith).getSmallestIntegerContainer().getPosition();
    std::vector<std::uint32_t> upper ((size_t) w), lower ((size_t) w);
    int upperRow = -1, lowerRow = -1;

    auto spread = [&] (int maskRow, std::vector<std::uint32_t>& out)
    {
        const auto* m = alpha.getLinePointer (maskRow);
        const int stride = alpha.pixelStride;
        const int last = mask.getWidth() - 1;

        for (int x = 0; x < w; ++x)
        {
            const auto tap = across[(size_t) x];
            const int a = m[tap.first * stride], b = m[juce::jmin (tap.first + 1, last) * stride];
            out[(size_t) x] = (std::uint32_t) (a * (256 - tap.weight) + b * tap.weight);
        }
    };

    for (int y = 0; y < shown.getHeight(); ++y)
    {
        const auto tap = down[(size_t) y];
        const int next = juce::jmin (tap.first + 1, mask.getHeight() - 1);

        if (upperRow != tap.first)
        {
            if (lowerRow == tap.first)
                std::swap (upper, lower), std::swap (upperRow, lowerRow);
            else
                spread (tap.first, upper), upperRow = tap.first;
        }

        if (lowerRow != next)
            spread (next, lower), lowerRow = next;

        const auto* src = reinterpret_cast<const std::uint32_t*> (from.getPixelPointer (from0.x, from0.y + y));
        auto* dst = reinterpret_cast<std::uint32_t*> (to.getLinePointer (y));

        // The row's coverage folded into the two rows' weights.
        const auto cy = (std::uint32_t) tap.coverage;
        const std::uint32_t wUpper = (256u - (std::uint32_t) tap.weight) * cy >> 8, wLower = (std::uint32_t) tap.weight * cy >> 8;

        maskRow (src, dst, upper.data(), lower.data(), wUpper, wLower, w);
    }
}

void MaskedCopy::release()
{
    image = resampled = resampledFrom = maskFrom = {};
    shown = {};
    made = false;
}

std::pair<juce::Image, juce::AffineTransform> MaskedCopy::maskOf (const juce::Image& image)
{
    return recorded (image, maskedKeys);
}

} // namespace qv
