/*
 * Tests for ArtManifest, which stacks JSON object layers and reads dotted paths newest layer
 * first, key by key. Its typed readers (frames, rect, glyphOrder, knobAngles, designSize) fall
 * back on missing or unusable values. Also tests Skin as made by ArtStore: named art pointers,
 * art(name) lookup and pixelScale. manifestOf adds its layers in list order, so the last entry is
 * the newest layer.
 */
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
    // Base layer shared by several tests: frame counts, a glyph order and knob angles of -150 to
    // 150 degrees.
    const std::string commonJson = R"({"frames":{"toggle":2,"button":2,"lamp":3,"selector":3},
        "glyphs":{"order":"0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        "knob":{"startDegrees":-150,"endDegrees":150}})";

    qv::ArtManifest manifestOf (std::initializer_list<std::string> layers)
    {
        qv::ArtManifest m;
        for (const auto& json : layers)
            m.addLayer (json.data(), (int) json.size());
        return m;
    }

    // The fallback has distinct values that no layer uses, so returning it is easy to tell apart.
    const juce::Rectangle<float> fallback { 1, 2, 3, 4 };
}

// The newer layer overrides single values, not whole objects: "frames":{"toggle":5} replaces only
// toggle, a null value falls through to the older layer, and a non-object "glyphs":7 does not hide
// the older glyphs.order.
TEST (ArtManifest, LookupWalksLayersNewestFirstValueByValue)
{
    const auto m = manifestOf ({ commonJson, R"({"design":{"width":560,"height":420},
        "frames":{"lamp":null,"toggle":5}, "glyphs":7})" });

    // A JSON number may come back as an int or a double, so either is accepted.
    EXPECT_TRUE (m.lookup ("design.width").isDouble() || m.lookup ("design.width").isInt());
    EXPECT_EQ ((int) m.lookup ("design.width"), 560);
    EXPECT_TRUE (m.lookup ("design").isObject());
    EXPECT_EQ ((int) m.lookup ("design").getProperty ("height", 0), 420);
    EXPECT_TRUE (m.lookup ("layout.nothing").isVoid());
    // An empty path and an empty segment such as "design..width" both give a void var and no
    // property.
    EXPECT_TRUE (m.lookup ("").isVoid());
    EXPECT_TRUE (m.lookup ("design..width").isVoid());

    EXPECT_EQ (m.frames ("lamp", 1), 3);         // null in the newer layer falls through
    EXPECT_EQ (m.frames ("toggle", 1), 5);       // the newer layer wins value by value
    EXPECT_EQ (m.frames ("button", 1), 2);       // ... and the rest still comes from the older one
    EXPECT_EQ (m.glyphOrder ("x"), "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ");   // a non-object falls through
}

// Only JSON objects are kept as layers: arrays, broken text, bare numbers, strings, null, empty
// text, a null pointer and a zero length are all dropped without effect.
TEST (ArtManifest, OnlyObjectsBecomeLayers)
{
    qv::ArtManifest m;
    // The loop variable is a std::string copy, so data() and size() describe its own storage.
    for (const std::string json : { "[1,2,3]", "{broken", "42", "\"text\"", "null", "" })
        m.addLayer (json.data(), (int) json.size());
    m.addLayer (nullptr, 10);
    m.addLayer (commonJson.data(), 0);
    EXPECT_EQ (m.layers.size(), 0);

    m.addLayer (commonJson.data(), (int) commonJson.size());
    EXPECT_EQ (m.layers.size(), 1);
    // commonJson has neither a layout nor a design section, so both readers return their
    // fallbacks.
    EXPECT_EQ (m.rect ("content", fallback), fallback);
    EXPECT_EQ (m.designSize ({ 7, 9 }), juce::Point<int> (7, 9));
}

// rect needs an array whose first four entries are numbers. Extra entries are ignored, fractions
// and negatives are kept, and zero sizes are allowed. Names are case-sensitive, and hasRect agrees
// with rect on every name.
TEST (ArtManifest, RectanglesNeedFourNumbers)
{
    const auto m = manifestOf ({ R"({"layout":{"needle":[265,75,31,18],"knobPivot":[107.901,201.492,0,0],
        "three":[1,2,3],"word":"abc","five":[1,2,3,4,5],"screwFloor0":[300,-14.0,0,0]}})" });

    EXPECT_EQ (m.rect ("needle", fallback), juce::Rectangle<float> (265, 75, 31, 18));
    const auto pivot = m.rect ("knobPivot", fallback);
    EXPECT_FLOAT_EQ (pivot.getX(), 107.901f);
    EXPECT_FLOAT_EQ (pivot.getY(), 201.492f);
    EXPECT_EQ (pivot.getWidth(), 0.0f);
    EXPECT_EQ (m.rect ("five", fallback), juce::Rectangle<float> (1, 2, 3, 4));
    EXPECT_FLOAT_EQ (m.rect ("screwFloor0", fallback).getY(), -14.0f);

    for (const char* bad : { "three", "word", "missing", "Needle" })
    {
        EXPECT_EQ (m.rect (bad, fallback), fallback) << bad;
        EXPECT_FALSE (m.hasRect (bad)) << bad;
    }
    EXPECT_TRUE (m.hasRect ("needle"));
}

// frames clamps counts below 1 up to 1, falls through a non-object "frames", and uses the caller's
// fallback for a missing name. A numeric glyph order is turned into its text, so 7 gives "7".
TEST (ArtManifest, TypedReadersFallBackOnUnusableValues)
{
    struct Case { std::string productLayer; int lampFrames; int toggleFrames; juce::String order; };
    const Case cases[] = {
        { R"({})", 3, 2, "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ" },
        { R"({"frames":{"lamp":4}})", 4, 2, "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ" },
        { R"({"frames":{"lamp":0,"toggle":-2}})", 1, 1, "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ" },
        { R"({"frames":5,"glyphs":{"order":7}})", 3, 2, "7" },
    };

    for (const auto& c : cases)
    {
        const auto m = manifestOf ({ commonJson, c.productLayer });
        EXPECT_EQ (m.frames ("lamp", 1), c.lampFrames) << c.productLayer;
        EXPECT_EQ (m.frames ("toggle", 1), c.toggleFrames) << c.productLayer;
        EXPECT_EQ (m.frames ("knob", 1), 1) << c.productLayer;
        EXPECT_EQ (m.frames ("knob", 6), 6) << c.productLayer;
        EXPECT_EQ (m.glyphOrder ("x"), c.order) << c.productLayer;
    }

    // With no layers at all, glyphOrder returns its fallback unchanged.
    EXPECT_EQ (qv::ArtManifest().glyphOrder ("0123"), "0123");
}

// Knob angles are read in degrees and returned in radians, and both ends must be present: -150
// degrees gives -2.6179938. An end below the start is raised to the start, so 100 and 50 give 100
// degrees twice, 1.7453293. designSize truncates fractions and needs both width and height.
TEST (ArtManifest, KnobAnglesAndDesignSize)
{
    const juce::Range<float> fb (-1.0f, 1.0f);

    const auto both = manifestOf ({ commonJson });
    EXPECT_FLOAT_EQ (both.knobAngles (fb).getStart(), -2.6179938f);
    EXPECT_FLOAT_EQ (both.knobAngles (fb).getEnd(), 2.6179938f);

    const auto onlyStart = manifestOf ({ R"({"knob":{"startDegrees":-100}})" });
    EXPECT_EQ (onlyStart.knobAngles (fb), fb);

    const auto backwards = manifestOf ({ R"({"knob":{"startDegrees":100,"endDegrees":50}})" });
    EXPECT_FLOAT_EQ (backwards.knobAngles (fb).getStart(), 1.7453293f);
    EXPECT_FLOAT_EQ (backwards.knobAngles (fb).getEnd(), 1.7453293f);

    const auto design = manifestOf ({ R"({"design":{"width":560.7,"height":420}})" });
    EXPECT_EQ (design.designSize ({ 1, 1 }), juce::Point<int> (560, 420));
    EXPECT_EQ (manifestOf ({ R"({"design":{"width":560}})" }).designSize ({ 1, 1 }), juce::Point<int> (1, 1));
}

// makeSkin fills each named slot with store.find of that name and leaves absent art null;
// art(name) reaches any stored name, and the manifest comes from the art added to the store.
TEST (Skin, MadeFromTheStore)
{
    TestArt art;
    addFrameArt (art);
    art.addPng ("knob1x_png", solidImage (50, 49, juce::Colours::brown))
       .addPng ("lamp2x_png", solidImage (42, 44, juce::Colours::yellow))
       .addPng ("mothBody1x_png", solidImage (17, 14, juce::Colours::grey));
    const qv::ArtStore store (art.source());
    const auto skin = store.makeSkin();

    EXPECT_EQ (skin.knob, store.find ("knob"));
    EXPECT_NE (skin.knob, nullptr);
    EXPECT_EQ (skin.lamp, store.find ("lamp"));
    EXPECT_EQ (skin.panel, store.find ("panel"));
    EXPECT_NE (skin.panel, nullptr);
    for (auto* absent : { skin.toggle, skin.button, skin.bezel, skin.glyphs, skin.lettering, skin.selector })
        EXPECT_EQ (absent, nullptr);

    EXPECT_EQ (skin.store, &store);
    // uiScale starts at 1.
    EXPECT_EQ (skin.uiScale, 1.0f);
    EXPECT_EQ (skin.art ("knob"), skin.knob);
    EXPECT_EQ (skin.art ("mothBody"), store.find ("mothBody"));
    EXPECT_NE (skin.art ("mothBody"), nullptr);
    EXPECT_EQ (skin.art ("glyphs"), nullptr);
    EXPECT_EQ (skin.manifest.rect ("logo", {}), juce::Rectangle<float> (510, 370, 44, 44));
    EXPECT_EQ (skin.manifest.frames ("lamp", 1), 3);

    // A default Skin has no store and no manifest layers, so every art lookup gives null.
    const qv::Skin plain;
    EXPECT_EQ (plain.art ("knob"), nullptr);
    EXPECT_EQ (plain.manifest.layers.size(), 0);
}

// pixelScale multiplies the context's display scale by uiScale; for example, 2.0 times 1.5 gives
// 3.0.
TEST (Skin, PixelScaleIsDisplayScaleTimesUiScale)
{
    juce::Image target (juce::Image::ARGB, 4, 4, true);
    const std::tuple<float, float, float> cases[] = { { 1.0f, 1.0f, 1.0f }, { 2.0f, 1.5f, 3.0f }, { 1.0f, 0.75f, 0.75f } };

    for (auto [display, ui, expected] : cases)
    {
        // The second argument sets the display scale this context reports.
        RecordingContext context (target, display);
        juce::Graphics g (context);
        qv::Skin skin;
        skin.uiScale = ui;
        EXPECT_FLOAT_EQ (skin.pixelScale (g), expected);
    }
}
