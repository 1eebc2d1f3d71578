/*
 * Turns an embedded resource table into lazily decoded pictures and a layered JSON manifest that
 * controls draw from. ArtStore's constructor walks the table twice: first the "common" and then
 * the "art" JSON resources become manifest layers, then every PNG resource is grouped by name into
 * an ArtImage with up to three density variants. An ArtImage holds only pointers into the table
 * and decodes a variant on first request, caching it in a mutable slot that releaseDecoded
 * empties. ArtStoreCache builds one store per names array under a lock, and makeSkin hands out
 * pointers into that store, so the store must outlive every skin made from it.
 */
#include "qv_common.h"
#include "qv_internal.h"

#include <png.h>

#include <cmath>
#include <vector>

namespace qv
{

namespace
{
    /* The framework's own PNG reader, built against the system libpng, crashes on a damaged
       file; libpng's simplified reader keeps its error handling to itself, so a bad picture
       just gives a null image. */
    juce::Image decodePng (const void* data, int size)
    {
        png_image png {};
        // The simplified API needs a zeroed png_image with its version set before any read begins.
        png.version = PNG_IMAGE_VERSION;

        if (png_image_begin_read_from_memory (&png, data, (size_t) size) == 0)
            return {};

        // The alpha flag is read before format is overwritten to request BGRA output; a picture
        // without alpha becomes an RGB image.
        const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        png.format = PNG_FORMAT_BGRA;

        const auto width = (int) png.width;
        const auto height = (int) png.height;

        // The size cap bounds the pixel buffer below, at most 16384 × 16384 × 4 bytes, and keeps
        // the int casts meaningful.
        if (width <= 0 || height <= 0 || png.width > 16384 || png.height > 16384)
        {
            png_image_free (&png);
            return {};
        }

        // For BGRA, PNG_IMAGE_SIZE is width × height × 4 bytes. The row stride of 0 passed to
        // finish_read asks for tightly packed rows, which the loop's width × 4 step relies on.
        std::vector<png_byte> pixels (PNG_IMAGE_SIZE (png));

        if (png_image_finish_read (&png, nullptr, pixels.data(), 0, nullptr) == 0)
            return {};

        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const png_byte* src = pixels.data() + (size_t) y * (size_t) width * 4;

            for (int x = 0; x < width; ++x, src += 4)
            {
                // BGRA bytes arrive as blue, green, red, alpha, and PixelARGB takes (alpha, red,
                // green, blue). Premultiplying matches what ARGB images hold; for RGB images the
                // alpha is dropped.
                juce::PixelARGB pixel (src[3], src[2], src[1], src[0]);
                pixel.premultiply();

                if (hasAlpha)
                    reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->set (pixel);
                else
                    reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->set (pixel);
            }
        }

        return image;
    }

    bool isPng (const void* data, int size)
    {
        // Only data with the 8-byte PNG signature goes to decodePng; anything else goes to the
        // framework's format loader.
        return size >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0;
    }
}

// Splits at the last underscore, for example "knob_2x_png" gives extension "png", stem "knob_2x",
// density 2 and name "knob". "knob2x_png" also gives density 2, and "knob_png" gives density 1.
// Only the suffixes 1x to 3x count, so "_4x" stays in the name. Returns false when there is no
// underscore past the first character or when the name ends up empty, as "_2x_png" would.
bool splitResourceName (const juce::String& identifier, juce::String& name, int& density,
                        juce::String& extension)
{
    const int underscore = identifier.lastIndexOfChar ('_');

    if (underscore <= 0)
        return false;

    extension = identifier.substring (underscore + 1).toLowerCase();
    auto stem = identifier.substring (0, underscore);
    density = 1;

    auto isDensityDigit = [] (juce::juce_wchar c) { return c >= '1' && c <= '3'; };
    const int len = stem.length();

    if (len >= 3 && stem[len - 3] == '_' && isDensityDigit (stem[len - 2]) && stem[len - 1] == 'x')
    {
        // Density is set from the digit only after the full suffix has matched, so a name like
        // "box" keeps density 1.
        density = (int) (stem[len - 2] - '0');
        stem = stem.dropLastCharacters (3);
    }
    else if (len > 2 && isDensityDigit (stem[len - 2]) && stem[len - 1] == 'x')
    {
        density = (int) (stem[len - 2] - '0');
        stem = stem.dropLastCharacters (2);
    }

    name = stem;
    return name.isNotEmpty();
}

//==============================================================================
void ArtImage::addResource (int density, const void* data, int size)
{
    // Out-of-range densities and empty data are ignored. A second resource at the same density
    // replaces the first, and maxScale records the highest density seen.
    if (density < 1 || density > 3 || data == nullptr || size <= 0)
        return;

    auto& slot = variants[(size_t) (density - 1)];
    slot.data = data;
    slot.size = size;
    maxScale = juce::jmax (maxScale, density);
}

const juce::Image& ArtImage::forScale (float pixelScale) const
{
    static const juce::Image nothing;

    if (maxScale == 0)
        return nothing;

    // Comparing in float keeps NaN and huge scales away from an int conversion.
    const float want = std::ceil (pixelScale - 0.001f);
    const int c = want >= 3.0f ? 3 : (want >= 2.0f ? 2 : 1);

    // Preference per wanted density: at 1x, 1 then 2 then 3; at 2x, 2 then 3 then 1; at 3x, 3 then
    // 2 then 1. A missing variant falls to the next one present.
    static constexpr int orders[3][3] = { { 1, 2, 3 }, { 2, 3, 1 }, { 3, 2, 1 } };

    for (int density : orders[c - 1])
        if (variants[(size_t) (density - 1)].data != nullptr)
            return decode (density);

    return nothing;
}

const juce::Image& ArtImage::decode (int density) const
{
    jassert (density >= 1 && density <= 3);
    // jlimit keeps the index in range when the assertion is compiled out.
    auto& slot = variants[(size_t) (juce::jlimit (1, 3, density) - 1)];

    // A failed decode leaves the slot invalid, so that resource is decoded again on every later
    // call.
    if (slot.data != nullptr && ! slot.decoded.isValid())
        slot.decoded = isPng (slot.data, slot.size) ? decodePng (slot.data, slot.size)
                                                    : juce::ImageFileFormat::loadFrom (slot.data, (size_t) slot.size);

    return slot.decoded;
}

bool ArtImage::draw (juce::Graphics& g, juce::Rectangle<float> area, float pixelScale,
                     juce::RectanglePlacement placement) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;

    const auto& image = forScale (pixelScale);

    if (! image.isValid())
        return false;

    g.drawImage (image, area, placement, false);
    return true;
}

bool ArtImage::drawFrame (juce::Graphics& g, juce::Rectangle<float> area, float pixelScale,
                          int frame, int numFrames) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || numFrames <= 0)
        return false;

    const auto& image = forScale (pixelScale);

    if (! image.isValid())
        return false;

    // The picture is read as numFrames equal cells side by side, and any leftover width is
    // ignored. For example, a width of 300 with 4 frames gives cells of 75. Frame 5 is clamped to
    // 3 (x = 225), and a negative frame draws cell 0.
    const int cellWidth = image.getWidth() / numFrames;

    if (cellWidth <= 0)
        return false;

    const int x = frame < 0 ? 0 : cellWidth * juce::jmin (frame, numFrames - 1);
    const auto cell = image.getClippedImage ({ x, 0, cellWidth, image.getHeight() });
    g.drawImage (cell, area, juce::RectanglePlacement::stretchToFit, false);
    return true;
}

bool ArtImage::drawRotated (juce::Graphics& g, juce::Rectangle<float> area, float pixelScale,
                            float radians) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;

    const auto& image = forScale (pixelScale);

    if (! image.isValid() || image.getWidth() <= 0)
        return false;

    // The scale comes from the width alone, so the drawn height keeps the picture's aspect. The
    // transform moves the picture's centre to the origin, scales and rotates about it, then puts
    // it at the area's centre.
    const float k = area.getWidth() / (float) image.getWidth();
    const auto transform = juce::AffineTransform::translation ((float) image.getWidth() * -0.5f,
                                                               (float) image.getHeight() * -0.5f)
                               .scaled (k, k)
                               .rotated (radians)
                               .translated (area.getX() + area.getWidth() * 0.5f,
                                            area.getY() + area.getHeight() * 0.5f);

    // The saved state restores the previous resampling quality when the function returns.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (image, transform, false);
    return true;
}

juce::Point<int> ArtImage::designSize() const
{
    if (maxScale < 1)
        return {};

    const auto& image = decode (maxScale);

    if (! image.isValid())
        return {};

    // The largest variant divided by its density gives design pixels: 300 × 150 at 3x gives 100 ×
    // 50, with integer division truncating.
    return { image.getWidth() / maxScale, image.getHeight() / maxScale };
}

std::int64_t ArtImage::releaseDecoded() const
{
    std::int64_t freed = 0;

    for (auto& slot : variants)
    {
        if (slot.decoded.isValid())
            freed += (std::int64_t) slot.decoded.getWidth() * slot.decoded.getHeight() * 4;

        slot.decoded = {};
    }

    return freed;
}

//==============================================================================
void ArtManifest::addLayer (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    // Text that does not parse as a JSON object yields no dynamic object and is dropped. Layers
    // are kept in the order added.
    auto parsed = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), size));

    // var counts arrays as objects too; a layer must be a JSON object.
    if (parsed.getDynamicObject() != nullptr)
        layers.add (parsed);
}

juce::var ArtManifest::lookup (const juce::String& keyPath) const
{
    juce::StringArray tokens;

    // Splits on every dot, so "a..b" produces an empty token, which never matches below.
    for (int start = 0;;)
    {
        const int dot = keyPath.indexOfChar (start, '.');
        tokens.add (keyPath.substring (start, dot < 0 ? keyPath.length() : dot));

        if (dot < 0)
            break;

        start = dot + 1;
    }

    // The newest layer is tried first. A layer that lacks the path, or holds a void value there,
    // falls through to older layers.
    for (int i = layers.size(); --i >= 0;)
    {
        juce::var current = layers.getReference (i);
        bool found = true;

        for (const auto& token : tokens)
        {
            auto* object = current.getDynamicObject();

            if (object == nullptr || token.isEmpty() || ! object->hasProperty (token))
            {
                found = false;
                break;
            }

            current = object->getProperty (token);
        }

        if (found && ! current.isVoid())
            return current;
    }

    return {};
}

juce::Rectangle<float> ArtManifest::rect (const juce::String& name, juce::Rectangle<float> fallback) const
{
    const auto value = lookup ("layout." + name);

    // At least four numbers are needed, read as x, y, width and height; extra entries are ignored.
    if (auto* array = value.getArray(); array != nullptr && array->size() > 3)
        return { (float) array->getReference (0), (float) array->getReference (1),
                 (float) array->getReference (2), (float) array->getReference (3) };

    return fallback;
}

bool ArtManifest::hasRect (const juce::String& name) const
{
    const auto value = lookup ("layout." + name);
    auto* array = value.getArray();
    return array != nullptr && array->size() > 3;
}

int ArtManifest::frames (const juce::String& artName, int fallback) const
{
    const auto value = lookup ("frames." + artName);

    if (value.isVoid())
        return fallback;

    // Any present value below 1, including 0, reads as 1 frame.
    return juce::jmax (1, (int) value);
}

juce::String ArtManifest::glyphOrder (const juce::String& fallback) const
{
    const auto value = lookup ("glyphs.order");
    return value.isVoid() ? fallback : value.toString();
}

juce::Range<float> ArtManifest::knobAngles (juce::Range<float> fallback) const
{
    const auto startDegrees = lookup ("knob.startDegrees");
    const auto endDegrees = lookup ("knob.endDegrees");

    if (startDegrees.isVoid() || endDegrees.isVoid())
        return fallback;

    // Degrees are turned into radians. An end below the start is raised to the start, giving an
    // empty range.
    const float start = (float) startDegrees * 0.017453292f;
    const float end = (float) endDegrees * 0.017453292f;
    return { start, juce::jmax (end, start) };
}

juce::Point<int> ArtManifest::designSize (juce::Point<int> fallback) const
{
    const auto width = lookup ("design.width");
    const auto height = lookup ("design.height");

    if (width.isVoid() || height.isVoid())
        return fallback;

    return { (int) width, (int) height };
}

//==============================================================================
const ArtImage* Skin::art (const juce::String& artName) const
{
    return store != nullptr ? store->find (artName) : nullptr;
}

float Skin::pixelScale (juce::Graphics& g) const
{
    // Device scale times the editor's own scale: a 2.0 display at uiScale 0.75 gives 1.5, which
    // forScale serves from 2x art.
    return g.getInternalContext().getPhysicalPixelScaleFactor() * uiScale;
}

//==============================================================================
ArtStore::ArtStore (const ArtSource& source)
{
    if (source.names == nullptr || source.count <= 0 || source.getNamedResource == nullptr)
        return;

    juce::String name, extension;
    int density = 1;

    // "common" is added before "art", so keys in "art" override those in "common". Only JSON
    // resources whose name equals the layer name count, whatever their density suffix.
    for (const char* layerName : { "common", "art" })
    {
        for (int i = 0; i < source.count; ++i)
        {
            density = 1;

            if (! splitResourceName (juce::String::fromUTF8 (source.names[i]), name, density, extension)
                || extension != "json" || name != layerName)
                continue;

            int size = 0;

            if (const char* data = source.getNamedResource (source.names[i], size))
                manifest.addLayer (data, size);
        }
    }

    for (int i = 0; i < source.count; ++i)
    {
        density = 1;

        if (! splitResourceName (juce::String::fromUTF8 (source.names[i]), name, density, extension) || extension != "png")
            continue;

        int size = 0;
        const char* data = source.getNamedResource (source.names[i], size);

        if (data == nullptr || size <= 0)
            continue;

        // Every density of one name collects into the same ArtImage.
        auto& image = images[name.toStdString()];

        if (image == nullptr)
            image = std::make_unique<ArtImage>();

        image->addResource (density, data, size);
    }
}

const ArtImage* ArtStore::find (const juce::String& artName) const
{
    const auto it = images.find (artName.toStdString());

    // An entry that never received a variant counts as absent.
    if (it == images.end() || it->second->maxScale < 1)
        return nullptr;

    return it->second.get();
}

Skin ArtStore::makeSkin() const
{
    Skin skin;
    skin.knob      = find ("knob");
    skin.toggle    = find ("toggle");
    skin.button    = find ("button");
    skin.lamp      = find ("lamp");
    skin.bezel     = find ("bezel");
    skin.glyphs    = find ("glyphs");
    skin.panel     = find ("panel");
    skin.lettering = find ("lettering");
    skin.selector  = find ("selector");
    // The manifest is copied into the skin, but the art pointers and store point into this store.
    skin.manifest = manifest;
    skin.store = this;
    return skin;
}

std::int64_t ArtStore::releaseDecoded() const
{
    std::int64_t freed = 0;

    for (const auto& entry : images)
        freed += entry.second->releaseDecoded();

    return freed;
}

//==============================================================================
const ArtStore& ArtStoreCache::forSource (const ArtSource& source)
{
    const juce::ScopedLock held (lock);
    // Stores are keyed by the names array's address, so after the first call the count and
    // resource function of a later source with the same array are not consulted. The lock is held
    // through construction, so concurrent first calls build one store.
    auto& store = stores[static_cast<const void*> (source.names)];

    if (store == nullptr)
        store = std::make_unique<ArtStore> (source);

    return *store;
}

} // namespace qv
