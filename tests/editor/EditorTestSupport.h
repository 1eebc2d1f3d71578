#pragma once

// Fixtures for the face editor's tests: an editor that shows its animation state, art sets with
// pictures left out, a graphics context that records what is drawn and how, and a recorder of
// the rectangles the editor asks to repaint.

#include "../support/HostedEditor.h"
#include "QVArt.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace edtest
{

/** The product's editor with its animation state in reach of the tests. */
class ProbeEditor : public QuelmEditor
{
public:
    explicit ProbeEditor (QuelmProcessor& p) : QuelmEditor (p) {}
    ProbeEditor (QuelmProcessor& p, const qv::ArtSource& art) : QuelmEditor (p, art) {}

    using QuelmEditor::frameTick;
    using QuelmEditor::skin;
    using QuelmEditor::knob;
    using QuelmEditor::glow;
    using QuelmEditor::readout;
    using QuelmEditor::dial;
    using QuelmEditor::frameTimer;
    using QuelmEditor::clock;
    using QuelmEditor::activeClock;
    using QuelmEditor::shownReductionDb;
    using QuelmEditor::inputDb;
    using QuelmEditor::outputDb;
    using QuelmEditor::knobDeg;
    using QuelmEditor::targetStage;
    using QuelmEditor::stage;
    using QuelmEditor::previousStage;
    using QuelmEditor::fade;
    using QuelmEditor::noiseImage;
    using QuelmEditor::fadeMask;
    using QuelmEditor::puffField;
    using QuelmEditor::puffMask;
    using QuelmEditor::lit;
    using QuelmEditor::litDrawn;
    using QuelmEditor::rays;
    using QuelmEditor::raysDrawn;
    using QuelmEditor::needleDeg;
    using QuelmEditor::needleDegDrawn;
    using QuelmEditor::nextBlink;
    using QuelmEditor::lidsShown;
    using QuelmEditor::timesDrawn;
    using QuelmEditor::layerCopies;
};

using EditorHolder = HostedEditor<ProbeEditor>;

/** The product's art set with every picture of the given art names left out. */
class ArtWithout
{
public:
    explicit ArtWithout (std::set<std::string> leftOut)
    {
        for (int i = 0; i < QVArt::namedResourceListSize; ++i)
        {
            const std::string id (QVArt::namedResourceList[i]);
            bool keep = true;

            for (const auto& name : leftOut)
                for (const char* suffix : { "1x_png", "2x_png", "3x_png" })
                    if (id == name + suffix)
                        keep = false;

            if (keep)
                names.push_back (QVArt::namedResourceList[i]);
        }
    }

    qv::ArtSource source() const { return { names.data(), (int) names.size(), QVArt::getNamedResource }; }

    std::vector<const char*> names;
};

/** Renders like the normal software renderer and records every picture drawn: the art it came
    from, the whole transform to the component, the opacity and the clips in force. A device
    copy is recorded as the picture it was made from, placed as that was, and a masked copy
    also as clipped to its mask. */
class SceneContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Clip
    {
        enum Kind { path, image, rectangle } kind;
        juce::Rectangle<float> bounds;   // in component pixels
        juce::Image mask;
    };

    struct Drawn
    {
        std::string art;   // "name@Nx", or "?" for a picture that is no art
        juce::Image image;
        juce::AffineTransform transform;
        float opacity;
        std::vector<Clip> clips;
    };

    SceneContext (const juce::Image& target, const qv::Skin& skinToKnow, float physicalScale = 1.0f)
        : juce::LowLevelGraphicsSoftwareRenderer (target), skin (skinToKnow), physical (physicalScale) {}

    float getPhysicalPixelScaleFactor() override
    {
        return physical * juce::LowLevelGraphicsSoftwareRenderer::getPhysicalPixelScaleFactor();
    }

    void saveState() override
    {
        saved.push_back (clips);
        juce::LowLevelGraphicsSoftwareRenderer::saveState();
    }

    void restoreState() override
    {
        if (! saved.empty())
        {
            clips = saved.back();
            saved.pop_back();
        }

        juce::LowLevelGraphicsSoftwareRenderer::restoreState();
    }

    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        clips.push_back ({ Clip::path, p.getBounds().transformedBy (stack->transform.getTransformWith (t)), {} });
        juce::LowLevelGraphicsSoftwareRenderer::clipToPath (p, t);
    }

    void clipToImageAlpha (const juce::Image& im, const juce::AffineTransform& t) override
    {
        const auto [picture, placement] = original (im, t);
        clips.push_back ({ Clip::image, picture.getBounds().toFloat().transformedBy (stack->transform.getTransformWith (placement)),
                           picture });
        juce::LowLevelGraphicsSoftwareRenderer::clipToImageAlpha (im, t);
    }

    bool clipToRectangle (const juce::Rectangle<int>& r) override
    {
        clips.push_back ({ Clip::rectangle, r.toFloat().transformedBy (stack->transform.getTransform()), {} });
        return juce::LowLevelGraphicsSoftwareRenderer::clipToRectangle (r);
    }

    void drawImage (const juce::Image& im, const juce::AffineTransform& t) override
    {
        const auto [picture, placement] = original (im, t);
        auto clipsNow = clips;

        // A masked copy stands for its picture clipped to its mask.
        if (const auto [mask, masked] = qv::MaskedCopy::maskOf (im); mask.isValid())
            clipsNow.push_back ({ Clip::image, mask.getBounds().toFloat().transformedBy (stack->transform.getTransformWith (masked.followedBy (t))),
                                  mask });

        drawn.push_back ({ nameOf (picture), picture, stack->transform.getTransformWith (placement),
                           stack->fillType.getOpacity(), clipsNow });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (im, t);
    }

    /** The art names drawn, in order, without their densities. */
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;

        for (const auto& d : drawn)
            out.push_back (d.art.substr (0, d.art.find ('@')));

        return out;
    }

    const Drawn* find (const std::string& artName) const
    {
        for (const auto& d : drawn)
            if (d.art.substr (0, d.art.find ('@')) == artName)
                return &d;

        return nullptr;
    }

    std::vector<Drawn> drawn;

private:
    static std::pair<juce::Image, juce::AffineTransform> original (const juce::Image& im, const juce::AffineTransform& t)
    {
        const auto [picture, placed] = qv::DeviceCopy::origin (im);
        return { picture, placed.followedBy (t) };
    }

    std::string nameOf (const juce::Image& im) const
    {
        if (skin.store != nullptr)
            for (const auto& [name, art] : skin.store->images)
                for (int i = 0; i < 3; ++i)
                    if (art->variants[(size_t) i].decoded.isValid()
                        && art->variants[(size_t) i].decoded.getPixelData() == im.getPixelData())
                        return name + "@" + std::to_string (i + 1) + "x";

        return "?";
    }

    const qv::Skin& skin;
    float physical;
    std::vector<Clip> clips;
    std::vector<std::vector<Clip>> saved;
};

/** Paints the editor into an image of its size through a recording context. */
inline std::unique_ptr<SceneContext> paintScene (ProbeEditor& editor, float physicalScale = 1.0f)
{
    juce::Image target (juce::Image::ARGB, juce::jmax (1, editor.getWidth()), juce::jmax (1, editor.getHeight()), true);
    auto context = std::make_unique<SceneContext> (target, editor.skin, physicalScale);

    juce::Graphics g (*context);
    editor.paint (g);
    return context;
}

/** Collects the rectangles a component asks to repaint, through a cached image that the
    component owns and that keeps its repaints from going any further. */
class RepaintLog
{
public:
    explicit RepaintLog (juce::Component& c) : component (&c)
    {
        c.setVisible (true);
        c.setCachedComponentImage (new Recorder (*this));
        areas.clear();
    }

    ~RepaintLog()
    {
        if (component != nullptr)
            component->setCachedComponentImage (nullptr);
    }

    bool contains (juce::Rectangle<int> area) const { return std::find (areas.begin(), areas.end(), area) != areas.end(); }

    std::vector<juce::Rectangle<int>> areas;

private:
    struct Recorder : juce::CachedComponentImage
    {
        explicit Recorder (RepaintLog& l) : log (l) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { log.areas.push_back (log.component->getLocalBounds()); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { log.areas.push_back (area); return false; }
        void releaseResources() override {}
        RepaintLog& log;
    };

    juce::Component::SafePointer<juce::Component> component;
};

inline void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 0.01f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString() << " vs " << expected.toString();
}

/** Corners of a rectangle under a transform, for comparing placed pictures. */
inline void expectSamePlace (juce::Rectangle<float> a, juce::AffineTransform ta,
                             juce::Rectangle<float> b, juce::AffineTransform tb, float tolerance = 0.02f)
{
    const juce::Point<float> ca[] = { a.getTopLeft(), a.getTopRight(), a.getBottomLeft(), a.getBottomRight() };
    const juce::Point<float> cb[] = { b.getTopLeft(), b.getTopRight(), b.getBottomLeft(), b.getBottomRight() };

    for (int i = 0; i < 4; ++i)
    {
        const auto pa = ca[i].transformedBy (ta);
        const auto pb = cb[i].transformedBy (tb);
        EXPECT_NEAR (pa.x, pb.x, tolerance) << "corner " << i;
        EXPECT_NEAR (pa.y, pb.y, tolerance) << "corner " << i;
    }
}

inline void setSqueeze (QuelmProcessor& p, float value)
{
    auto* param = p.parameters.getParameter ("squeeze");
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** What the audio thread leaves after one block. */
inline void feedBlock (QuelmProcessor& p, float reductionDb, float inputPeak, float outputPeak)
{
    p.meterReductionDb = reductionDb;
    p.meterInputPeak = inputPeak;
    p.meterOutputPeak = outputPeak;
    ++p.blocksProcessed;
}

} // namespace edtest
