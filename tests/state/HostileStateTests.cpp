// States a damaged project or a careless host hands over: the table every form runs, mutated
// blobs, and the byte count of the framework's memory-block text.

#include "HostileStates.h"
#include "Locale.h"
#include "StateTestSupport.h"
#include "processor/StateGuard.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>

#include <random>

using namespace statetest;

TEST (StateHostile, GarbageAndForeignRootsChangeNothing)
{
    QuelmProcessor p;
    load (p, "<STATE noiseSeed=\"9\" partLevelDb=\"-20\" partSeconds=\"3\" partMatchDb=\"1\"><PARAM id=\"squeeze\" value=\"63\"/></STATE>");
    const auto before = stateOf (p);

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<OTHER noiseSeed=\"1\"><PARAM id=\"squeeze\" value=\"1\"/></OTHER>"), foreign);

    // Text that is not valid UTF-8 inside an otherwise good container.
    juce::MemoryBlock badText (before);
    static_cast<uint8_t*> (badText.getData())[30] = 0xff;
    static_cast<uint8_t*> (badText.getData())[31] = 0xfe;

    // Names that are not strict UTF-8: a broken sequence and an overlong form.
    const auto unreadable = containerOf ("<STATE noiseSeed=\"1\" partSeconds=\"3\" p\xc3\x28=\"12\"/>");
    const auto overlong = containerOf ("<STATE noiseSeed=\"1\"><PAR\xc1\x86M id=\"squeeze\" value=\"3\"/></STATE>");

    const juce::MemoryBlock blobs[] = {
        containerOf ("<STATE noiseSeed=\"1\"><PARAM id=\"squeeze\" value=\"1\"/>&#X"),
        containerOf ("<STATE noiseSeed=\"1&#12a;\"/>"),
        containerOf ("<STATE noiseSeed=\"1 & 2\"/>"),
        containerOf ("<STATE noiseSeed=\"1\"><!-- unterminated"),
        containerOf ("<!DOCTYPE STATE><STATE noiseSeed=\"1\"/>"),
        foreign,
        unreadable,
        overlong,
        badText,
        juce::MemoryBlock ("garbage bytes", 13),
        juce::MemoryBlock(),
        juce::MemoryBlock (before.getData(), 6), // truncated container
    };
    const testsupport::Deadline deadline (std::chrono::seconds (10), "loading the garbage blobs");
    for (const auto& blob : blobs)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (p), before);
    }
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (p), before);
}

// The byte count of a memory-block text is what the framework sizes its buffer from.
TEST (StateHostile, MemoryBlockTextIsSafeOnlyWithACountItsCharactersHold)
{
    const auto chars = [] (size_t n) { return std::string (n, 'A'); };
    struct Case { std::string text; bool safe; };
    const Case cases[] = {
        { "0.", true },
        { "3.abcd", true },                    // 24 bits in 4 characters
        { "3.abc", false },                    // 18 bits cannot hold 3 bytes
        { "3.ab\xc3\xa9", false },              // nor can 3 characters in 4 bytes
        { "1048576." + chars (1398102), true }, // the largest state
        { "1048577." + chars (1398103), false },
        { "3." + chars (4u << 20), true },      // characters the decoder skips, up to a bound
        { "3." + chars ((4u << 20) + 1), false },
        { "-1.abc", false },
        { "3000000000." + chars (64), false },
        { "4294967299.abcd", false },          // wraps to 3 in an unsigned 32-bit count
        { " 3.abcd", false },
        { "+3.abcd", false },
        { "3abcd", false },
        { ".abcd", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quelm::stateguard::isSafeMemoryBlockText (juce::String (c.text)), c.safe) << c.text.substr (0, 20);
}

//==============================================================================
// Mutated blobs: a rejected one changes nothing; an accepted one leaves a save that loads again
// and saves the same bytes, and the audio that follows is finite.
TEST (StateFuzz, MutatedBlobsNeverCrashOrLoseSettings)
{
    QuelmProcessor source;
    load (source, "<STATE noiseSeed=\"123456789\" partLevelDb=\"-19.5\" partSeconds=\"6\" partMatchDb=\"-2\">"
                  "<PARAM id=\"squeeze\" value=\"33.3\"/><PARAM id=\"sc\"/></STATE>");
    // The fuzzer's seed corpus too: NaN values, nesting just past the bound, many attributes.
    std::vector<juce::MemoryBlock> seeds { stateOf (source) };
    for (const auto& file : juce::File (QUELM_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false, "*.state"))
    {
        seeds.emplace_back();
        file.loadFileAsData (seeds.back());
    }
    ASSERT_GE (seeds.size(), 6u);

    // A load that spins fails here by name, not at the runner's time limit.
    const testsupport::Deadline deadline (std::chrono::seconds (120), "6,000 mutated loads");
    std::mt19937 random (20261213);
    QuelmProcessor p;
    p.prepareToPlay (48000.0, 64);

    for (int iteration = 0; iteration < 6000; ++iteration)
    {
        juce::MemoryBlock blob (seeds[(size_t) iteration % seeds.size()]);
        const int edits = 1 + (int) (random() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const auto size = blob.getSize();
            const auto at = size > 0 ? random() % size : 0;
            switch (random() % 5)
            {
                case 0: if (size > 0) static_cast<uint8_t*> (blob.getData())[at] ^= (uint8_t) (1u << (random() % 8)); break;
                case 1: if (size > 0) static_cast<uint8_t*> (blob.getData())[at] = (uint8_t) random(); break;
                case 2: blob.setSize (at); break;
                case 3: { const char c = "<>\"=/ 0-9aZ"[random() % 11]; blob.insert (&c, 1, at); break; }
                default: if (size > 0) blob.removeSection (at, 1 + random() % 8); break;
            }
        }

        const auto before = stateOf (p);
        const bool taken = p.loadState (blob.getData(), (int) blob.getSize());
        const auto after = stateOf (p);

        if (! taken)
        {
            ASSERT_EQ (after, before) << "iteration " << iteration << ": refused, yet the save changed";
        }
        else
        {
            QuelmProcessor check;
            ASSERT_TRUE (check.loadState (after.getData(), (int) after.getSize())) << "iteration " << iteration;
            ASSERT_EQ (stateOf (check), after) << "iteration " << iteration << ": the save does not save again the same";
        }

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f, 64);
        p.processBlock (buffer, midi);
        ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, 64))) << "iteration " << iteration;

        const float squeeze = squeezeOf (p);
        ASSERT_GE (squeeze, 0.0f);
        ASSERT_LE (squeeze, 100.0f);
    }
}

//==============================================================================
// The table of hostile states every form runs, here on the processor itself.
namespace
{
    struct ProcessorForm final : hostile::Form
    {
        ProcessorForm() { processor.prepareToPlay (48000.0, 512); }

        std::optional<bool> load (const std::string& xml) override
        {
            const auto blob = containerOf (xml);
            return processor.loadState (blob.getData(), (int) blob.getSize());
        }

        std::string savedXml() override
        {
            const auto saved = stateOf (processor);
            return std::string ((const char*) saved.getData() + 8, saved.getSize() - 9);
        }

        float squeeze() override { return squeezeOf (processor); }

        bool outputStaysFinite() override
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            bool finite = true;
            for (int block = 0; block < 4; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin ((float) (i + 100 * ch) * 0.05f));
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        finite = finite && std::isfinite (buffer.getSample (ch, i));
            }
            return finite;
        }

        QuelmProcessor processor;
    };
}

TEST (StateHostile, EveryRowKeepsOrTakesItsSettingsAndStaysBounded)
{
    hostile::expectEveryRowHolds ([] { return std::make_unique<ProcessorForm>(); });
}

// Hosts run in a UTF-8 locale, where the C library takes U+2003 and U+3000 as white space: the
// rows give the same settings there.
TEST (StateHostile, EveryRowHoldsTheSameInAUtf8Locale)
{
    const testsupport::ScopedLocale utf8 ("C.UTF-8");
    ASSERT_TRUE (utf8.taken);
    hostile::expectEveryRowHolds ([] { return std::make_unique<ProcessorForm>(); });
}

TEST (StateHostile, NanSqueezeSavesTheDefaultEvenWhenNothingMoves)
{
    // A fresh processor already sits at the default, so the parameter does not move on loading.
    QuelmProcessor p;
    load (p, "<STATE noiseSeed=\"8\"><PARAM id=\"squeeze\" value=\"nan\"/></STATE>");
    EXPECT_EQ (xmlOf (p)->getChildByName ("PARAM")->getStringAttribute ("value"), "40.0");
}
