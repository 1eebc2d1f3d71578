// Writes stills of the editor as PNG files.
//
//   quelm_stills --pose calm|working|crushed|stress [--size 560x420] [--scale 1] --out still.png
//   quelm_stills --step 3.5 [--squeeze 70] [--plain] [--size 560x420] [--scale 1] --out still.png
//   quelm_stills --goldens tests/stills/golden      (rewrites the golden tests' references)

#include "Stills.h"

#include <cstdio>

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        // Deleting the file first makes a rewrite replace the old content instead of writing into
        // an existing file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }

    int usage()
    {
        std::fprintf (stderr, "usage: quelm_stills --pose NAME | --step SECONDS [--squeeze V] [--plain]\n"
                              "                    [--size WxH] [--scale S] --out FILE.png\n"
                              "       quelm_stills --goldens DIR\n"
                              "poses:");

        for (const auto& s : stills::all())
            std::fprintf (stderr, " %s", s.name);

        std::fprintf (stderr, "\n");
        // Status 2 means bad arguments, kept apart from 1, which means a file could not be
        // written.
        return 2;
    }
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    auto value = [&args] (const char* name) -> juce::String
    {
        const int i = args.indexOf (name);
        // Returns the word after the flag's first occurrence, or an empty string if the flag is
        // absent or is the last argument. So a trailing "--out" counts as missing.
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String();
    };

    // --goldens overrides every other option. The folder is resolved against the working
    // directory.
    if (const auto dir = value ("--goldens"); dir.isNotEmpty())
    {
        const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (dir);
        folder.createDirectory();

        for (const auto& g : stills::goldens())
        {
            // find is dereferenced without a check, so every pose named in goldens() and
            // sizedGoldens() must exist in all().
            const auto image = stills::render (*stills::find (g.pose), stills::goldenWidth, stills::goldenHeight, g.scale);

            if (! writePng (image, folder.getChildFile (g.fileName())))
                return 1;

            std::printf ("%s\n", folder.getChildFile (g.fileName()).getFullPathName().toRawUTF8());
        }

        for (const auto& g : stills::sizedGoldens())
        {
            const auto image = stills::render (*stills::find (g.pose), g.width, g.height, 1.0f);

            if (! writePng (image, folder.getChildFile (g.fileName())))
                return 1;

            std::printf ("%s\n", folder.getChildFile (g.fileName()).getFullPathName().toRawUTF8());
        }

        return 0;
    }

    const auto out = value ("--out");
    const auto size = value ("--size");
    // "800x600" gives 800 and 600. "800" alone gives a height of 0, because fromFirstOccurrenceOf
    // returns empty when there is no "x", so usage is printed.
    const int width = size.isEmpty() ? 560 : size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
    const int height = size.isEmpty() ? 420 : size.fromFirstOccurrenceOf ("x", false, false).getIntValue();
    const float scale = value ("--scale").isEmpty() ? 1.0f : value ("--scale").getFloatValue();

    // The test !(scale > 0) also rejects a NaN scale. A missing or empty --out is refused before
    // any rendering.
    if (out.isEmpty() || width < 1 || height < 1 || width > 8000 || height > 8000 || ! (scale > 0.0f) || scale > 4.0f)
        return usage();

    juce::Image image;

    if (const auto pose = value ("--pose"); pose.isNotEmpty())
    {
        const auto* still = stills::find (pose);

        if (still == nullptr)
            return usage();

        image = stills::render (*still, width, height, scale);
    }
    else if (const auto step = value ("--step"); step.isNotEmpty())
    {
        // Squeeze defaults to 40 and is clamped to 0..100. Seconds are clamped to 0..600, which is
        // at most 36,000 ticks.
        const float squeeze = value ("--squeeze").isEmpty() ? 40.0f : value ("--squeeze").getFloatValue();
        image = stills::renderStepped (juce::jlimit (0.0f, 100.0f, squeeze), juce::jlimit (0.0f, 600.0f, step.getFloatValue()),
                                       args.contains ("--plain"), width, height, scale);
    }
    else
    {
        return usage();
    }

    // The output path is resolved against the working directory. The tool exits 0 only if the PNG
    // was written.
    return writePng (image, juce::File::getCurrentWorkingDirectory().getChildFile (out)) ? 0 : 1;
}
