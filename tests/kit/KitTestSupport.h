#pragma once

// Fixtures for the kit's tests: art sets made in code, a graphics context that records what is
// drawn (and can claim any physical pixel scale), and a small editor on the kit's frame.

#include "kit/qv_common.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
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

/** Renders into an image like the normal software renderer and records what was drawn
    (rectangles in the coordinates they were given: draw without moving the origin). */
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

    void fillRect (const juce::Rectangle<float>& r) override
    {
        rects.push_back ({ r, fill.colour });
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }

    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        rects.push_back ({ r.toFloat(), fill.colour });
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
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

    /** Paths filled in one colour, in drawing order. */
    std::vector<FilledPath> pathsIn (juce::Colour colour) const
    {
        std::vector<FilledPath> found;
        for (auto& p : paths)
            if (p.colour == colour)
                found.push_back (p);
        return found;
    }

    float scale;
    std::vector<DrawnImage> images;
    std::vector<FilledPath> paths;
    std::vector<FilledPath> rects;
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

/** Whether a component takes clicks itself and on its children. */
inline std::pair<bool, bool> clicksTaken (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return { self, children };
}

/** A mouse event at the origin of a component, for calling its handlers directly. */
inline juce::MouseEvent mouseEventFor (juce::Component& c, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, {}, now, 1, false };
}

/** Counts the repaints of a visible component from now on. The component owns the counter, so
    the count lives as long as the component. */
inline const int& countRepaints (juce::Component& c)
{
    struct Counter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}
        int count = 0;
    };

    auto* counter = new Counter();
    c.setCachedComponentImage (counter);
    counter->count = 0;
    return counter->count;
}

/** A processor of the tests' own with a float "level" (0..100, default 40) and a choice "mode"
    (Off, Low, High, default Low). It records the gestures and values the host would see. */
class TreeProcessor : public juce::AudioProcessor,
                      private juce::AudioProcessorParameter::Listener
{
public:
    TreeProcessor()
        : tree (*this, nullptr, "STATE",
                { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level",
                                                               juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 40.0f),
                  std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                                juce::StringArray { "Off", "Low", "High" }, 1) })
    {
        for (auto* p : getParameters())
            p->addListener (this);
    }

    ~TreeProcessor() override
    {
        for (auto* p : getParameters())
            p->removeListener (this);
    }

    const juce::String getName() const override { return "Tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** Sets a parameter as a host would, in its own range. */
    void hostSet (const juce::String& id, float value)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::AudioProcessorValueTreeState tree;
    std::vector<std::string> events;   // "begin", "end" and "value <index> <normalised>"

private:
    void parameterValueChanged (int index, float value) override
    {
        events.push_back ("value " + std::to_string (index) + " " + juce::String (value, 3).toStdString());
    }

    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

/** A store and skin made from files the test adds. */
struct ArtSkin
{
    explicit ArtSkin (const std::function<void (TestArt&)>& fill)
    {
        fill (art);
        store = std::make_unique<qv::ArtStore> (art.source());
        skin = store->makeSkin();
    }

    TestArt art;
    std::unique_ptr<qv::ArtStore> store;
    qv::Skin skin;
};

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

/** An editor opened at its default size in this environment: 840 x 630 where no display reports a
    usable area (as in CI), else the size the frame's rule gives for the areas the desktop reports
    (the rule itself is held to literal sizes in EditorFrame.OpeningSizeFromUsableAreas). */
inline void expectOpeningSize (const juce::Component& editor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Rectangle<int> primary, underMouse;

    if (const auto* d = displays.getPrimaryDisplay())
        primary = d->userArea;

    if (const auto* d = displays.getDisplayForPoint (juce::Desktop::getMousePosition()))
        underMouse = d->userArea;

    int w = 840, h = 630;

    if (! primary.isEmpty() || ! underMouse.isEmpty())
    {
        const float k = qv::EditorBase::openingScale (560, 420, primary, underMouse);
        w = juce::roundToInt (560.0f * k);
        h = juce::roundToInt (420.0f * k);
    }

    EXPECT_EQ (editor.getWidth(), w) << "usable " << primary.toString() << " / " << underMouse.toString();
    EXPECT_EQ (editor.getHeight(), h) << "usable " << primary.toString() << " / " << underMouse.toString();
}

} // namespace kittest
