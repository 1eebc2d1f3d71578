#pragma once

// Fixtures for the kit's tests: art sets made in code, a graphics context that records what is
// drawn (and can claim any physical pixel scale), and a small editor on the kit's frame.

#include "kit/qv_common.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kittest
{

inline juce::Image solidImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** A horizontal strip of equal cells, each filled with its own colour. */
inline juce::Image stripImage (int cellWidth, int h, const std::vector<juce::Colour>& cells)
{
    juce::Image image (juce::Image::ARGB, cellWidth * (int) cells.size(), h, true);

    for (size_t i = 0; i < cells.size(); ++i)
        image.clear ({ (int) i * cellWidth, 0, cellWidth, h }, cells[i]);

    return image;
}

inline juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** An art set built in the test: identifiers, bytes and a lookup function of its own. */
class TestArt
{
public:
    TestArt()
    {
        for (size_t i = 0; i < slots().size(); ++i)
        {
            if (slots()[i] == nullptr)
            {
                slots()[i] = this;
                slot = i;
                return;
            }
        }

        ADD_FAILURE() << "too many test art sets alive";
    }

    ~TestArt() { slots()[slot] = nullptr; }

    TestArt& add (std::string id, juce::MemoryBlock bytes)
    {
        files.push_back ({ std::move (id), std::move (bytes) });
        return *this;
    }

    TestArt& addPng (std::string id, const juce::Image& image) { return add (std::move (id), pngBytes (image)); }
    TestArt& addText (std::string id, const std::string& text) { return add (std::move (id), juce::MemoryBlock (text.data(), text.size())); }

    /** An identifier that is listed but that the lookup does not find. */
    TestArt& addMissing (std::string id) { missing.push_back (id); return add (std::move (id), {}); }

    qv::ArtSource source()
    {
        names.clear();

        for (auto& f : files)
            names.push_back (f.first.c_str());

        return { names.data(), (int) names.size(), lookupFunctions()[slot] };
    }

    int lookups = 0;

private:
    const char* find (const char* id, int& size)
    {
        ++lookups;

        for (auto& f : files)
        {
            if (f.first == id && std::find (missing.begin(), missing.end(), f.first) == missing.end())
            {
                size = (int) f.second.getSize();
                return static_cast<const char*> (f.second.getData());
            }
        }

        size = 0;
        return nullptr;
    }

    static std::array<TestArt*, 8>& slots()
    {
        static std::array<TestArt*, 8> s {};
        return s;
    }

    template <size_t N>
    static const char* lookup (const char* id, int& size)
    {
        if (auto* art = slots()[N])
            return art->find (id, size);

        size = 0;
        return nullptr;
    }

    using Lookup = const char* (*) (const char*, int&);

    static const std::array<Lookup, 8>& lookupFunctions()
    {
        static const std::array<Lookup, 8> f { &lookup<0>, &lookup<1>, &lookup<2>, &lookup<3>,
                                               &lookup<4>, &lookup<5>, &lookup<6>, &lookup<7> };
        return f;
    }

    size_t slot = 0;
    std::vector<std::pair<std::string, juce::MemoryBlock>> files;
    std::vector<std::string> missing;
    std::vector<const char*> names;
};

/** Renders into an image like the normal software renderer and records what was drawn. */
class RecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct DrawnImage { juce::Image image; juce::AffineTransform transform; juce::Rectangle<float> target; };
    struct FilledPath { juce::Rectangle<float> bounds; juce::Colour colour; };

    explicit RecordingContext (const juce::Image& target, float physicalScale = 1.0f)
        : juce::LowLevelGraphicsSoftwareRenderer (target), scale (physicalScale) {}

    float getPhysicalPixelScaleFactor() override { return scale; }

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        images.push_back ({ image, t, image.getBounds().toFloat().transformedBy (t) });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        paths.push_back ({ path.getBounds().transformedBy (t), fill.colour });
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

    void setFill (const juce::FillType& f) override
    {
        fill = f;
        juce::LowLevelGraphicsSoftwareRenderer::setFill (f);
    }

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        ++glyphs;
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    float scale;
    std::vector<DrawnImage> images;
    std::vector<FilledPath> paths;
    juce::FillType fill;
    int glyphs = 0;
};

inline void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 0.01f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString() << " vs " << expected.toString();
}

/** An editor of the tests' own on the kit's frame: it records what the frame hands it. */
class TestEditor : public qv::EditorBase
{
public:
    TestEditor (juce::AudioProcessor& p, const qv::ArtSource& source, int w = 560, int h = 420)
        : qv::EditorBase (p, source, w, h) {}

    TestEditor (juce::AudioProcessor& p, int w, int h) : qv::EditorBase (p, w, h) {}

    void layoutContent (juce::Rectangle<int> area) override
    {
        ++layouts;
        contentSeen = area;
        scaleSeen = skin.uiScale;
        logoSeen = badge() != nullptr && badge()->isVisible() ? badge()->getBounds() : juce::Rectangle<int>();
    }

    void artReleased() override { ++releases; }

    const qv::Skin& getSkin() const { return skin; }

    LogoBadge* badge() const
    {
        for (auto* c : getChildren())
            if (auto* b = dynamic_cast<LogoBadge*> (c))
                return b;
        return nullptr;
    }

    std::vector<AboutPanel*> aboutPanels() const
    {
        std::vector<AboutPanel*> found;
        for (auto* c : getChildren())
            if (auto* p = dynamic_cast<AboutPanel*> (c))
                found.push_back (p);
        return found;
    }

    int layouts = 0;
    int releases = 0;
    juce::Rectangle<int> contentSeen, logoSeen;
    float scaleSeen = 0.0f;
};

/** The product-like art set: panel, logo and the two manifests. */
inline void addFrameArt (TestArt& art, bool withPanel = true, bool withLogo = true,
                         const std::string& artJson = R"({"design":{"width":560,"height":420},
                            "layout":{"content":[0,0,560,420],"logo":[510,370,44,44]}})")
{
    art.addText ("art_json", artJson);
    art.addText ("common_json", R"({"frames":{"toggle":2,"button":2,"lamp":3,"selector":3},
                                    "glyphs":{"order":"0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                                    "knob":{"startDegrees":-150,"endDegrees":150}})");
    if (withPanel)
        art.addPng ("panel1x_png", solidImage (560, 420, juce::Colour (0xff336699)));
    if (withLogo)
        art.addPng ("logo1x_png", solidImage (44, 44, juce::Colour (0xffcc2222)));
}

} // namespace kittest
