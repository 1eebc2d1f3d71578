// How heavy the editor is: the time to paint one full frame of its busiest picture at three
// sizes, the editor's share of one core over 10 s of animation while audio flows (squeeze held
// at the default 40, held at 65, and swept 0 - 100 - 0), and two editors at two sizes painting
// in turn against one editor alone.
//
// Run: build/bench/quelm_editor_bench [frames|animation|held40|held65|swept|two]   (no display needed)

#include "tests/support/HostedEditor.h"
#include "tests/support/Drums.h"
#include "ThreadClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    using bench::threadSeconds;

    /** The editor as the bench drives it: stepped by hand, its repaints collected. */
    class BenchEditor : public QuelmEditor
    {
    public:
        using QuelmEditor::QuelmEditor;
    };

    /** Keeps what the editor asks to repaint instead of passing it to a window. */
    struct DirtyRecorder : juce::CachedComponentImage
    {
        explicit DirtyRecorder (juce::RectangleList<int>& d) : dirty (d) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { dirty.add ({ 0, 0, 1 << 20, 1 << 20 }); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { dirty.add (area); return false; }
        void releaseResources() override {}
        juce::RectangleList<int>& dirty;
    };

    using Editor = edtest::HostedEditor<BenchEditor>;

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    void fullFrames()
    {
        std::printf ("Full frame of the stress picture (CPU time, median of 40 after 3 warm-up frames):\n");

        for (auto [w, h] : { std::pair { 560, 420 }, std::pair { 840, 630 }, std::pair { 1120, 840 } })
        {
            QuelmProcessor processor;
            processor.parameters.getParameter ("squeeze")->setValueNotifyingHost (1.0f);
            Editor e (processor);
            e.editor->setSize (w, h);
            e.editor->stressForTool();

            juce::Image target (juce::Image::ARGB, w, h, true);
            std::vector<double> times;

            for (int i = 0; i < 43; ++i)
            {
                juce::Graphics g (target);
                const double start = threadSeconds();
                e.editor->paintEntireComponent (g, false);
                const double ms = (threadSeconds() - start) * 1000.0;

                if (i >= 3)
                    times.push_back (ms);
            }

            std::printf ("  %4d x %-4d  %7.2f ms\n", w, h, median (times));
        }
    }

    /** The shared drums from a position, one block. */
    void drums (juce::AudioBuffer<float>& buffer, juce::int64 start, const quelm::test::DrumLoop& loop)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, (ch == 0 ? loop.left : loop.right).data() + start, buffer.getNumSamples());
    }

    enum class Squeeze { held40, held65, swept };

    void animation (Squeeze mode)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;
        constexpr int fps = 60;
        constexpr double seconds = 10.0;

        QuelmProcessor processor;
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);
        auto* squeeze = processor.parameters.getParameter ("squeeze");
        squeeze->setValueNotifyingHost (mode == Squeeze::held65 ? 0.65f : 0.4f);

        Editor e (processor);
        auto& editor = *e.editor;
        editor.setSize (840, 630);
        editor.setVisible (true);   // a hidden component asks for no repaints
        editor.stepForTool (1.0f / fps);   // stops the editor's own clock: the bench steps it

        juce::RectangleList<int> dirty;
        editor.setCachedComponentImage (new DirtyRecorder (dirty));
        dirty.clear();

        juce::Image screen (juce::Image::ARGB, 840, 630, true);

        // The host paints a newly opened window whole; that paint decodes the pictures and is
        // counted apart from the animation.
        const double opening = threadSeconds();
        {
            juce::Graphics g (screen);
            editor.paintEntireComponent (g, false);
        }
        const double openingMs = (threadSeconds() - opening) * 1000.0;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const quelm::test::DrumLoop loop (rate, seconds + 1.0);
        juce::int64 samples = 0;

        double editorCpu = 0.0;
        double paintedPixels = 0.0;
        const int frames = (int) (seconds * fps);

        for (int f = 0; f < frames; ++f)
        {
            // The audio of one frame, as the audio thread would have processed it meanwhile.
            while ((double) samples < (double) (f + 1) * rate / fps)
            {
                drums (buffer, samples, loop);
                processor.processBlock (buffer, midi);
                samples += block;
            }

            // Swept, the squeeze goes up and down once over the run.
            if (mode == Squeeze::swept)
            {
                const float phase = (float) f / (float) frames;
                squeeze->setValueNotifyingHost (phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase);
            }

            const double start = threadSeconds();
            editor.stepForTool (1.0f / fps);

            if (! dirty.isEmpty())
            {
                dirty.clipTo (editor.getLocalBounds());

                for (const auto& r : dirty)
                    paintedPixels += (double) r.getWidth() * r.getHeight();

                juce::Graphics g (screen);
                g.reduceClipRegion (dirty);
                editor.paintEntireComponent (g, false);   // the recorder only collects; this paints
                dirty.clear();
            }

            editorCpu += threadSeconds() - start;
        }

        editor.setCachedComponentImage (nullptr);
        const char* const names[] = { "held at 40", "held at 65", "swept 0 - 100 - 0" };
        std::printf ("Editor at 840 x 630, squeeze %s: first paint %.1f ms, then over %.0f s of animation with audio flowing:\n",
                     names[(int) mode], openingMs, seconds);
        std::printf ("  CPU %.2f %% of one core (%.1f ms in all), %.1f full frames' worth of pixels painted\n",
                     100.0 * editorCpu / seconds, editorCpu * 1000.0, paintedPixels / (840.0 * 630.0));
    }

    /** Full paints of the stress picture, 20 in all: one editor alone, then two editors at two
        sizes (two instances open) taking turns. */
    void twoEditors()
    {
        QuelmProcessor first, second;

        for (auto* p : { &first, &second })
            p->parameters.getParameter ("squeeze")->setValueNotifyingHost (1.0f);

        Editor a (first), b (second);
        a.editor->setSize (840, 630);
        b.editor->setSize (1000, 750);
        juce::Image screenA (juce::Image::ARGB, 840, 630, true), screenB (juce::Image::ARGB, 1000, 750, true);

        auto paint = [] (Editor& e, juce::Image& screen)
        {
            juce::Graphics g (screen);
            e.editor->paintEntireComponent (g, false);
        };

        for (auto* e : { &a, &b })
            e->editor->stressForTool();

        for (int i = 0; i < 3; ++i)
            paint (a, screenA), paint (b, screenB);

        auto run = [&] (bool alternate)
        {
            const double start = threadSeconds();

            for (int i = 0; i < 20; ++i)
            {
                if (alternate && i % 2 == 1)
                    paint (b, screenB);
                else
                    paint (a, screenA);
            }

            return (threadSeconds() - start) * 1000.0;
        };

        std::vector<double> alone, turns;

        for (int i = 0; i < 5; ++i)
        {
            alone.push_back (run (false));
            turns.push_back (run (true));
        }

        std::printf ("Two editors, 840 x 630 and 1000 x 750, 20 full paints of the stress picture (median of 5):\n");
        std::printf ("  one editor alone %.1f ms, the two in turn %.1f ms\n", median (alone), median (turns));
    }
}

int main (int argc, char** argv)
{
    // One part alone (for a profiler) by its name; no argument runs all.
    const juce::String only = argc > 1 ? argv[1] : "";
    juce::ScopedJuceInitialiser_GUI gui;

    if (only.isEmpty() || only == "frames")
        fullFrames();

    const std::pair<const char*, Squeeze> modes[] = { { "held40", Squeeze::held40 }, { "held65", Squeeze::held65 },
                                                      { "swept", Squeeze::swept } };

    for (const auto& [name, mode] : modes)
        if (only.isEmpty() || only == "animation" || only == name)
            animation (mode);

    if (only.isEmpty() || only == "two")
        twoEditors();

    return 0;
}
