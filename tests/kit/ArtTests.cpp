/*
 * Tests the kit's art loading. Resource identifiers split into an art name, a pixel density and an
 * extension. An art image picks one of up to three density variants, decodes it only when drawn,
 * and draws it whole, as one strip cell or rotated. The art store gathers images and JSON layers
 * from a resource source, and the cache shares one store per name list. Test images are built in
 * memory and encoded to PNG by the support helpers.
 */
#include "KitTestSupport.h"
#include "kit/qv_internal.h"

using namespace kittest;

namespace
{
    // One identifier with its expected success flag, name, density and extension.
    struct SplitCase { const char* id; bool ok; const char* name; int density; const char* extension; };

    // Three variants of distinct sizes, so the chosen density shows in the width.
    struct Variants
    {
        // Encodes one variant of 4d x 2d pixels for each density d and adds it. The bytes live in
        // the member array because the image keeps a pointer to the data rather than a copy, as
        // the corrupt-variant test shows. The array is declared first, so it outlives the image.
        explicit Variants (std::initializer_list<int> densities)
        {
            for (int d : densities)
            {
                bytes[(size_t) d - 1] = pngBytes (solidImage (4 * d, 2 * d, juce::Colours::red));
                image.addResource (d, bytes[(size_t) d - 1].getData(), (int) bytes[(size_t) d - 1].getSize());
            }
        }

        // Each variant is 4 pixels wide per density step, so width / 4 is the chosen density;
        // density 3 gives a 12-wide image.
        int chosenDensity (float scale) const { return image.forScale (scale).getWidth() / 4; }

        std::array<juce::MemoryBlock, 3> bytes;
        qv::ArtImage image;
    };

    juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }
}

TEST (ResourceNames, SplitIntoArtNameDensityAndExtension)
{
    // The last underscore splits off the extension, which is lowercased. A trailing 1x, 2x or 3x
    // with a lowercase x, optionally after an underscore, sets the density and is removed, but
    // only when a name remains, so 2x stays a name. 4x and 2X are not densities, and without one
    // the density is 1. Only one digit is read, so box201x becomes box20 at density 1. An empty
    // name fails, though the density and extension are still written.
    const SplitCase cases[] = {
        { "box201x_png", true, "box20", 1, "png" },
        { "box1002x_png", true, "box100", 2, "png" },
        { "lidL3x_png", true, "lidL", 3, "png" },
        { "art_json", true, "art", 1, "json" },
        { "common_json", true, "common", 1, "json" },
        { "charset_json", true, "charset", 1, "json" },
        { "knob_2x_png", true, "knob", 2, "png" },
        { "Knob2x_PNG", true, "Knob", 2, "png" },
        { "knob4x_png", true, "knob4x", 1, "png" },
        { "knob2X_png", true, "knob2X", 1, "png" },
        { "2x_png", true, "2x", 1, "png" },
        { "a_", true, "a", 1, "" },
        { "box1x_png", true, "box", 1, "png" },
        { "_2x_png", false, "", 2, "png" },
    };

    for (const auto& c : cases)
    {
        juce::String name, extension;
        int density = 0;
        // The return value and all three outputs are checked for every case, whether the split
        // succeeds or not.
        EXPECT_EQ (qv::splitResourceName (c.id, name, density, extension), c.ok) << c.id;
        EXPECT_EQ (name, juce::String (c.name)) << c.id;
        EXPECT_EQ (density, c.density) << c.id;
        EXPECT_EQ (extension, juce::String (c.extension)) << c.id;
    }
}

TEST (ResourceNames, IdentifiersWithoutUsableUnderscoreLeaveOutputsAlone)
{
    // With no underscore, or one only at the start, the function returns false before writing
    // anything, so the caller's values survive.
    for (const char* id : { "_png", "png", "" })
    {
        juce::String name ("keep"), extension ("keep");
        int density = 7;
        EXPECT_FALSE (qv::splitResourceName (id, name, density, extension)) << id;
        EXPECT_EQ (name, "keep");
        EXPECT_EQ (extension, "keep");
        EXPECT_EQ (density, 7);
    }
}

TEST (ArtImage, DensityFollowsPixelScale)
{
    Variants all { 1, 2, 3 };
    // The density is ceil(scale - 0.001), clamped to 1..3. A scale of 1.001 gives ceil(1.000) = 1
    // and 1.0011 gives ceil(1.0001) = 2, so float error just above a whole scale does not jump a
    // density. A scale of 4 clamps to 3, and zero or negative scales give 1.
    const std::pair<float, int> cases[] = {
        { 1.0f, 1 }, { 1.001f, 1 }, { 1.0011f, 2 }, { 1.25f, 2 }, { 1.5f, 2 }, { 2.0f, 2 }, { 2.001f, 2 },
        { 2.0011f, 3 }, { 2.5f, 3 }, { 3.0f, 3 }, { 4.0f, 3 }, { 0.5f, 1 }, { 0.0f, 1 }, { -2.0f, 1 },
    };

    for (auto [scale, density] : cases)
        EXPECT_EQ (all.chosenDensity (scale), density) << "scale " << scale;
}

TEST (ArtImage, MissingDensitiesFallBackInOrder)
{
    struct Case { std::initializer_list<int> present; float scale; int expected; };
    // When the wanted density is missing, a higher one that is present is taken before a lower
    // one: with 1 and 3 present, scale 2 gets 3. Only when nothing higher exists does it fall back
    // to a lower one, so scale 3 with 1 and 2 present gets 2. maxScale is the highest density
    // added.
    const Case cases[] = {
        { { 2 }, 1.0f, 2 }, { { 1, 3 }, 2.0f, 3 }, { { 1 }, 3.0f, 1 }, { { 1, 2 }, 3.0f, 2 },
        { { 3 }, 1.0f, 3 }, { { 1, 3 }, 1.0f, 1 }, { { 1 }, 2.0f, 1 },
    };

    for (const auto& c : cases)
    {
        Variants v (c.present);
        EXPECT_EQ (v.chosenDensity (c.scale), c.expected) << "scale " << c.scale;
        EXPECT_EQ (v.image.maxScale, *std::max_element (c.present.begin(), c.present.end()));
    }
}

TEST (ArtImage, IgnoresUnusableResourcesAndReportsDesignSize)
{
    qv::ArtImage image;
    const auto bytes = pngBytes (solidImage (8, 6, juce::Colours::red));

    // Densities outside 1..3, null data and zero size are all dropped, leaving maxScale 0, no
    // image and a zero design size.
    image.addResource (0, bytes.getData(), (int) bytes.getSize());
    image.addResource (4, bytes.getData(), (int) bytes.getSize());
    image.addResource (1, nullptr, 10);
    image.addResource (1, bytes.getData(), 0);
    EXPECT_EQ (image.maxScale, 0);
    EXPECT_FALSE (image.forScale (1.0f).isValid());
    EXPECT_EQ (image.designSize(), juce::Point<int>());

    image.addResource (2, bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (image.maxScale, 2);
    // The design size is the pixel size divided by the density: the 8 x 6 picture added at density
    // 2 is 4 x 3.
    EXPECT_EQ (image.designSize(), juce::Point<int> (4, 3));
    EXPECT_TRUE (image.decode (2).isValid());
    // Only the density actually added decodes; density 1 has no variant.
    EXPECT_FALSE (image.decode (1).isValid());
}

TEST (ArtImage, DrawIntoEmptyAreaDecodesNothing)
{
    Variants v { 1 };
    juce::Image target (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (target);

    // An empty or negative area makes every draw call return false before decoding, so the
    // variant's decoded image stays empty. The first real draw then decodes the variant and keeps
    // it.
    EXPECT_FALSE (v.image.draw (g, { 0, 0, 0, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_FALSE (v.image.drawFrame (g, { 0, 0, 10, 0 }, 1.0f, 0, 1));
    EXPECT_FALSE (v.image.drawRotated (g, { 0, 0, -1, 10 }, 1.0f, 0.0f));
    EXPECT_FALSE (v.image.variants[0].decoded.isValid());

    EXPECT_TRUE (v.image.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_TRUE (v.image.variants[0].decoded.isValid());
    EXPECT_EQ (pixel (target, 5, 5), juce::Colours::red);
}

TEST (ArtImage, DrawFramePicksAndStretchesOneCell)
{
    // Like the lamp: 21 pixels wide, three cells of 7.
    const std::vector<juce::Colour> cells { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };
    // Three cells of 7 side by side, each in its own colour, so the cell drawn shows in any one
    // pixel.
    const auto bytes = pngBytes (stripImage (7, 22, cells));
    qv::ArtImage strip;
    strip.addResource (1, bytes.getData(), (int) bytes.getSize());

    // Frame indices are clamped to the cells present: 5 draws the last cell and -1 the first.
    const std::pair<int, juce::Colour> cases[] = {
        { 0, juce::Colours::red }, { 1, juce::Colours::lime }, { 2, juce::Colours::blue },
        { 5, juce::Colours::blue }, { -1, juce::Colours::red },
    };

    for (auto [frame, colour] : cases)
    {
        juce::Image target (juce::Image::ARGB, 40, 30, true);
        juce::Graphics g (target);
        // The area spans x 5 to 34 and y 5 to 24, so (6, 6) and (33, 23) lie just inside it and
        // (3, 3) and (36, 26) just outside.
        ASSERT_TRUE (strip.drawFrame (g, { 5, 5, 30, 20 }, 1.0f, frame, 3));
        // The one cell covers the whole area, edge to edge, and nothing outside it.
        EXPECT_EQ (pixel (target, 6, 6), colour) << "frame " << frame;
        EXPECT_EQ (pixel (target, 33, 23), colour) << "frame " << frame;
        EXPECT_EQ (pixel (target, 3, 3).getAlpha(), 0) << "frame " << frame;
        EXPECT_EQ (pixel (target, 36, 26).getAlpha(), 0) << "frame " << frame;
    }

    juce::Image target (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (target);
    // A cell count above the strip's 21-pixel width, or a count of zero, gives no cell, so the
    // draw returns false and paints nothing.
    EXPECT_FALSE (strip.drawFrame (g, { 0, 0, 30, 20 }, 1.0f, 0, 22));
    EXPECT_FALSE (strip.drawFrame (g, { 0, 0, 30, 20 }, 1.0f, 0, 0));
    EXPECT_EQ (pixel (target, 15, 10).getAlpha(), 0);
}

TEST (ArtImage, DrawRotatedScalesByWidthAndTurnsAboutTheCentre)
{
    // Like the knob: 50 x 49, left half red and right half blue.
    juce::Image picture (juce::Image::ARGB, 50, 49, true);
    picture.clear ({ 0, 0, 25, 49 }, juce::Colours::red);
    picture.clear ({ 25, 0, 25, 49 }, juce::Colours::blue);
    const auto bytes = pngBytes (picture);
    qv::ArtImage knob;
    knob.addResource (1, bytes.getData(), (int) bytes.getSize());

    juce::Image target (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (target);
    RecordingContext recorder (target);
    juce::Graphics rg (recorder);

    // The area is 100 x 50, but the picture is scaled by width only: 100 / 50 = 2, so 50 x 49
    // becomes 100 x 98. It is centred on the area's centre (100, 100), which puts its top at 100 -
    // 49 = 51, above the area's top at 75.
    ASSERT_TRUE (knob.drawRotated (rg, { 50, 75, 100, 50 }, 1.0f, 0.0f));
    ASSERT_EQ (recorder.images.size(), 1u);
    expectRect (recorder.images[0].target, { 50, 51, 100, 98 });   // 100 wide, 98 high, centred on (100, 100)
    EXPECT_EQ (pixel (target, 60, 100), juce::Colours::red);
    EXPECT_EQ (pixel (target, 140, 100), juce::Colours::blue);
    EXPECT_EQ (pixel (target, 100, 55).getAlpha(), 255);            // beyond the area vertically
    EXPECT_EQ (pixel (target, 100, 45).getAlpha(), 0);

    // A quarter turn clockwise brings the left half to the top.
    juce::Image turned (juce::Image::ARGB, 200, 200, true);
    juce::Graphics tg (turned);
    ASSERT_TRUE (knob.drawRotated (tg, { 50, 75, 100, 50 }, 1.0f, juce::MathConstants<float>::halfPi));
    // After a quarter turn clockwise about (100, 100), the red left half lies above the centre and
    // the blue right half below it.
    EXPECT_EQ (pixel (turned, 100, 60), juce::Colours::red);
    EXPECT_EQ (pixel (turned, 100, 140), juce::Colours::blue);
}

TEST (ArtImage, CorruptVariantDrawsNothingAndIsRetried)
{
    // A PNG signature followed by plain text, so the bytes look like a picture but do not decode.
    const char junk[] = "\x89PNG\r\n\x1a\nnot really";
    qv::ArtImage broken;
    broken.addResource (1, junk, (int) sizeof (junk));

    juce::Image target (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (target);

    // Repeated draws keep failing without crashing, and the variant still points at the caller's
    // own bytes.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_FALSE (broken.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
        EXPECT_FALSE (broken.drawFrame (g, { 0, 0, 10, 10 }, 1.0f, 0, 1));
        EXPECT_FALSE (broken.drawRotated (g, { 0, 0, 10, 10 }, 1.0f, 0.0f));
        EXPECT_EQ (broken.variants[0].data, static_cast<const void*> (junk));
    }

    // The variant still counts toward maxScale though it never decodes, and its design size stays
    // zero.
    EXPECT_EQ (broken.maxScale, 1);
    EXPECT_EQ (broken.designSize(), juce::Point<int>());

    // A failed decode is not remembered: once the bytes read, the next draw shows them.
    const auto good = pngBytes (solidImage (4, 4, juce::Colours::red));
    std::vector<char> bytes ((const char*) good.getData(), (const char*) good.getData() + good.getSize());
    // The image reads the caller's buffer in place. Breaking byte 1 and then restoring it
    // therefore changes what the next draw decodes, without the resource being added again.
    bytes[1] = 'X';
    qv::ArtImage mended;
    mended.addResource (1, bytes.data(), (int) bytes.size());
    EXPECT_FALSE (mended.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    bytes[1] = 'P';
    EXPECT_TRUE (mended.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_EQ (target.getPixelAt (5, 5), juce::Colours::red);
}

TEST (ArtImage, DecodesLikeTheFrameworkForGoodFiles)
{
    juce::Image translucent (juce::Image::ARGB, 5, 3, true);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 3; ++y)
            translucent.setPixelAt (x, y, juce::Colour ((juce::uint8) (40 * x), (juce::uint8) (90 * y), 200, (juce::uint8) (60 * x + 10)));

    juce::Image opaque (juce::Image::RGB, 4, 2, false);
    opaque.clear (opaque.getBounds(), juce::Colour (0xff102030));
    opaque.setPixelAt (3, 1, juce::Colour (0xffa0b0c0));

    // A translucent ARGB picture and an opaque RGB one cover PNGs with and without alpha. Every
    // pixel the kit decodes must equal the framework's own decode.
    for (const auto& original : { translucent, opaque })
    {
        const auto bytes = pngBytes (original);
        qv::ArtImage art;
        art.addResource (1, bytes.getData(), (int) bytes.getSize());
        const auto ours = art.forScale (1.0f);
        const auto theirs = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());

        ASSERT_TRUE (ours.isValid());
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());
        EXPECT_EQ (ours.hasAlphaChannel(), theirs.hasAlphaChannel());
        for (int x = 0; x < ours.getWidth(); ++x)
            for (int y = 0; y < ours.getHeight(); ++y)
                EXPECT_EQ (ours.getPixelAt (x, y).getARGB(), theirs.getPixelAt (x, y).getARGB()) << x << "," << y;
    }
}

TEST (ArtImage, ReleaseDecodedCountsBytesAndDecodesAgain)
{
    // A 560 x 420 picture decodes to 560 * 420 * 4 = 940800 bytes of ARGB. releaseDecoded reports
    // that count and frees the image; a second call has nothing left and returns 0, and the next
    // draw decodes again.
    const auto bytes = pngBytes (solidImage (560, 420, juce::Colours::grey));
    qv::ArtImage panel;
    panel.addResource (1, bytes.getData(), (int) bytes.getSize());
    juce::Image target (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (target);

    EXPECT_EQ (panel.releaseDecoded(), 0);
    ASSERT_TRUE (panel.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_EQ (panel.releaseDecoded(), 940800);
    EXPECT_FALSE (panel.variants[0].decoded.isValid());
    EXPECT_EQ (panel.releaseDecoded(), 0);

    ASSERT_TRUE (panel.draw (g, { 0, 0, 10, 10 }, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_TRUE (panel.variants[0].decoded.isValid());
}

TEST (ArtStore, CollectsPicturesAndLayersFromTheSource)
{
    TestArt art;
    // A later resource with the same art name and density replaces the earlier one, so knob at
    // density 2 is the 10 x 5 picture. Names are case-sensitive but extensions are not, so
    // Lamp_3x_PNG is found only as Lamp. art_json and common_json become the two manifest layers,
    // with common first and art over it. The other entries give neither a layer nor an image.
    art.addText ("art_json", R"({"who":"art","only":"art"})")
       .addText ("common_json", R"({"who":"common","shared":1})")
       .addText ("charset_json", R"({"who":"charset"})")
       .addPng ("knob1x_png", solidImage (4, 2, juce::Colours::red))
       .addPng ("knob2x_png", solidImage (8, 4, juce::Colours::red))
       .addPng ("knob_2x_png", solidImage (10, 5, juce::Colours::red))    // later one replaces
       .addPng ("Lamp_3x_PNG", solidImage (12, 6, juce::Colours::red))
       .addText ("notes_txt", "hello")
       .addMissing ("ghost1x_png")
       .add ("empty1x_png", {})
       .addText ("nounderscore", "x");

    const qv::ArtStore store (art.source());
    // Building the store decodes nothing.
    EXPECT_EQ (store.releaseDecoded(), 0);

    ASSERT_NE (store.find ("knob"), nullptr);
    EXPECT_EQ (store.find ("knob")->maxScale, 2);
    // forScale decodes the density-2 knob variant; that is the only decode in this test, 10 * 5 *
    // 4 = 200 bytes.
    EXPECT_EQ (store.find ("knob")->forScale (2.0f).getWidth(), 10);
    ASSERT_NE (store.find ("Lamp"), nullptr);
    EXPECT_EQ (store.find ("Lamp")->maxScale, 3);
    EXPECT_EQ (store.find ("Knob"), nullptr);
    EXPECT_EQ (store.find ("lamp"), nullptr);
    for (const char* absent : { "art", "common", "charset", "notes", "ghost", "empty", "" })
        EXPECT_EQ (store.find (absent), nullptr) << absent;

    ASSERT_EQ (store.manifest.layers.size(), 2);
    // A key present in both layers resolves to art's value, while a key only in common still
    // resolves.
    EXPECT_EQ (store.manifest.lookup ("who").toString(), "art");
    EXPECT_EQ ((int) store.manifest.lookup ("shared"), 1);
    EXPECT_EQ (store.manifest.layers.getReference (0).getProperty ("who", {}).toString(), "common");
    EXPECT_EQ (store.releaseDecoded(), 10 * 5 * 4);   // only the one variant drawn above
}

TEST (ArtStore, IncompleteSourceGivesAnEmptyStore)
{
    TestArt art;
    addFrameArt (art);
    const auto full = art.source();

    // A null name list, a zero count or a null resource getter each make the store skip the whole
    // source.
    for (const qv::ArtSource& source : { qv::ArtSource { nullptr, 0, nullptr },
                                         qv::ArtSource { full.names, 0, full.getNamedResource },
                                         qv::ArtSource { full.names, full.count, nullptr } })
    {
        const qv::ArtStore store (source);
        EXPECT_TRUE (store.images.empty());
        EXPECT_EQ (store.manifest.layers.size(), 0);
        EXPECT_EQ (store.find ("panel"), nullptr);
    }
}

TEST (ArtStoreCache, OneStorePerListAddress)
{
    TestArt first, second;
    addFrameArt (first);
    addFrameArt (second);
    const auto a = first.source();
    const auto b = second.source();

    qv::ArtStoreCache cache;
    const auto& storeA = cache.forSource (a);
    // lookups counts calls into the first source's getter, showing whether building a store
    // fetched anything.
    const int lookupsAfterBuild = first.lookups;
    EXPECT_GT (lookupsAfterBuild, 0);

    // Same list, other fields ignored: the same store, and nothing fetched again.
    EXPECT_EQ (&cache.forSource ({ a.names, 1, b.getNamedResource }), &storeA);
    EXPECT_EQ (first.lookups, lookupsAfterBuild);
    EXPECT_EQ (second.lookups, 0);

    const auto& storeB = cache.forSource (b);
    // A different name list builds its own store.
    EXPECT_NE (&storeB, &storeA);
    EXPECT_NE (storeB.find ("panel"), nullptr);
}
