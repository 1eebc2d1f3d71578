/*
 * Builds the still images by opening a processor and editor off-screen for each render. withEditor
 * sets the "squeeze" parameter before the editor exists, then hands the sized editor to a callback
 * that poses, stresses or steps it and takes one snapshot. all() holds the named poses that find()
 * looks up. render() and renderStepped() both go through withEditor, which owns the art set,
 * processor and editor for the length of one call. compare() measures two images channel by
 * channel, and both the tests and the stills tool rely on it.
 */
#include "Stills.h"

#include "QVArt.h"
#include "tests/support/HostedEditor.h"

#include <cmath>
#include <string>

namespace stills
{

namespace
{
    /** The editor on a chosen art set: the plain editor needs one without the haze. */
    struct StillEditor : QuelmEditor
    {
        StillEditor (QuelmProcessor& p, const qv::ArtSource& art) : QuelmEditor (p, art) {}
    };

    struct ArtSet
    {
        // A plain set drops every resource whose identifier starts with "haze", because rfind at
        // position 0 is a prefix test. Otherwise every named resource is kept, in list order.
        explicit ArtSet (bool plain)
        {
            for (int i = 0; i < QVArt::namedResourceListSize; ++i)
            {
                const std::string id (QVArt::namedResourceList[i]);

                if (! (plain && id.rfind ("haze", 0) == 0))
                    names.push_back (QVArt::namedResourceList[i]);
            }
        }

        // The source points into names, so the ArtSet must outlive its users. withEditor declares
        // the art before the editor, so the art is destroyed after it.
        qv::ArtSource source() const { return { names.data(), (int) names.size(), QVArt::getNamedResource }; }
        std::vector<const char*> names;
    };

    juce::Image snapshot (QuelmEditor& editor, float pixelScale)
    {
        // pixelScale multiplies the image size: 560 x 420 at 2.0 gives a 1120 x 840 image, which
        // is the width the golden test checks.
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, pixelScale);
    }

    template <typename Fn>
    juce::Image withEditor (bool plain, float squeeze, int width, int height, Fn&& fn)
    {
        ArtSet art (plain);
        QuelmProcessor processor;
        auto* parameter = processor.parameters.getParameter ("squeeze");
        // The value is given in the parameter's own units and converted to 0..1. It is set before
        // the editor is made.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (squeeze));

        edtest::HostedEditor<StillEditor> editor (processor, art.source());
        // The size is applied after construction, so layout at the requested window size is done
        // before the callback runs.
        editor->setSize (width, height);
        return fn (*editor, processor);
    }
}

const std::vector<Still>& all()
{
    //                                   stage prev fade  puff  lids  lit   rays   needle ash   heap smoke time  haze time  screws wings legs shift
    static const std::vector<Still> list {
        { "calm",    5.0f, false,   { 0, 0, 1.0f, 0.0f, false, 0.0f, 1.0f,  0.0f, 1.0f, 0.0f, 0.25f, 2.0, 0.35f, 1.0, 0.0f,  0.0f,  0.0f, 0.0f } },
        { "working", 55.0f, false,  { 3, 3, 1.0f, 0.2f, false, 0.55f, 0.97f, 58.0f, 0.5f, 0.6f, 0.6f, 4.0, 0.5f, 3.0, 0.0f, 6.0f, -4.0f, 2.0f } },
        { "crushed", 100.0f, false, { 5, 5, 1.0f, 0.45f, true, 0.9f, 1.03f, 82.0f, 1.0f, 1.0f, 1.0f, 1.0, 0.85f, 5.5, 1.0f, 12.0f, -6.0f, 6.0f } },
        { "stress",  100.0f, true,  {} },
    };
    // The "stress" entry leaves its pose empty because render calls stressForTool for it and never
    // applies the pose.
    return list;
}

const Still* find (const juce::String& name)
{
    for (const auto& s : all())
        if (name == s.name)
            return &s;

    // Returns nullptr for an unknown name. The tool checks for this, while the golden loops
    // dereference the result directly.
    return nullptr;
}

juce::Image render (const Still& still, int width, int height, float pixelScale)
{
    return withEditor (false, still.squeeze, width, height, [&] (QuelmEditor& editor, QuelmProcessor&)
    {
        if (still.stress)
            editor.stressForTool();
        else
            editor.poseForTool (still.pose);

        return snapshot (editor, pixelScale);
    });
}

juce::Image renderStepped (float squeeze, float seconds, bool plain, int width, int height, float pixelScale)
{
    return withEditor (plain, squeeze, width, height, [&] (QuelmEditor& editor, QuelmProcessor& processor)
    {
        constexpr double rate = 48000.0;
        // Each block is 480 samples at 48 kHz, or 10 ms. With two blocks per tick, each 1/60 s
        // tick feeds 20 ms of audio.
        constexpr int block = 480;
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // A fixed seed makes the snare noise, and so the stepped picture, the same on every run.
        juce::Random noise (3);
        // The tick count is the duration rounded to 60ths of a second: 3.5 s gives 210 ticks.
        const int ticks = juce::roundToInt (seconds * 60.0f);
        juce::int64 sample = 0;

        for (int t = 0; t < ticks; ++t)
        {
            // Two blocks a tick of a kick-and-snare loop at 120 bpm.
            for (int b = 0; b < 2; ++b)
            {
                for (int i = 0; i < block; ++i, ++sample)
                {
                    const double time = (double) sample / rate;
                    // At 120 bpm there are two beats a second, so this is the position within the
                    // current beat. At time 0.8 s, time * 2 is 1.6, so beat is 0.6 and the integer
                    // part 1 is odd, which makes it a snare. Its envelope there is 0.8 *
                    // exp(-4.8).
                    const double beat = std::fmod (time * 2.0, 1.0);
                    const bool snare = ((int) (time * 2.0)) % 2 == 1;
                    // Odd beats carry white noise and even beats a 55 Hz sine, each under the same
                    // decaying envelope.
                    const double body = snare ? (double) (noise.nextFloat() * 2.0f - 1.0f)
                                              : std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * time);
                    const auto s = (float) (0.8 * std::exp (-beat * 8.0) * body);
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }

                // The buffer is reused across blocks, and every sample is rewritten before each
                // call, whatever processBlock leaves in it.
                processor.processBlock (buffer, midi);
            }

            editor.stepForTool (1.0f / 60.0f);
        }

        return snapshot (editor, pixelScale);
    });
}

Difference compare (const juce::Image& a, const juce::Image& b, int threshold, juce::Rectangle<int> ignored)
{
    Difference d;
    d.sameSize = a.isValid() && b.isValid() && a.getBounds() == b.getBounds();

    // Differently sized or invalid images return at once with sameSize false and both counts at
    // zero.
    if (! d.sameSize)
        return d;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // The default rectangle is empty and contains no point, so by default every pixel is
            // compared.
            if (ignored.contains (x, y))
                continue;

            const auto pa = da.getPixelColour (x, y), pb = db.getPixelColour (x, y);
            // A pixel's difference is its largest channel difference. With threshold 6, one
            // channel off by 7 counts the pixel even if the others match.
            const int diff = juce::jmax (std::abs (pa.getRed() - pb.getRed()), std::abs (pa.getGreen() - pb.getGreen()),
                                         std::abs (pa.getBlue() - pb.getBlue()), std::abs (pa.getAlpha() - pb.getAlpha()));
            d.largest = juce::jmax (d.largest, diff);

            if (diff > threshold)
                ++d.pixelsOver;
        }
    }

    return d;
}

} // namespace stills
