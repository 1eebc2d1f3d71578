// The saved state: its bytes, the seed, what a load takes and keeps, and a load while audio runs.

#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace statetest;

// The first four bytes, read little-endian, must equal a fixed value, and the next four hold the
// XML length. Size minus 9 is 8 header bytes plus one trailing zero, so a 109-byte block must
// carry 100.
TEST (State, FreshStateBytes)
{
    QuelmProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The XML text starts at byte 8, and its length leaves out the terminating zero byte checked
    // just above.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), (size_t) block.getSize() - 9);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.startsWith ("<STATE noiseSeed=\"")) << text;
    // The prefix match accepts any spelling of the default squeeze value that starts with 40.
    EXPECT_TRUE (text.contains ("<PARAM id=\"squeeze\" value=\"40")) << text;
    EXPECT_FALSE (text.contains ("part")) << "no part measured yet";
}

TEST (State, SeedsAreDrawnPerInstanceAndSurviveARoundTrip)
{
    QuelmProcessor a, b;
    const auto seedA = xmlOf (a)->getStringAttribute ("noiseSeed");
    EXPECT_NE (seedA, xmlOf (b)->getStringAttribute ("noiseSeed"));
    EXPECT_EQ (seedA, xmlOf (a)->getStringAttribute ("noiseSeed")) << "a seed is drawn once";

    // The expected values include 2^64-1 and 2^63, both beyond the signed 64-bit range, and zero.
    // Each must come back as exactly the same text.
    for (const char* seed : { "18446744073709551615", "9223372036854775808", "0", "12345" })
    {
        QuelmProcessor p;
        load (p, juce::String ("<STATE noiseSeed=\"") + seed + "\"><PARAM id=\"squeeze\" value=\"55\"/></STATE>");
        EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), seed);
        EXPECT_EQ (squeezeOf (p), 55.0f);
    }

    // The seed reaches the hiss: the same seed at the same position gives the same hiss.
    QuelmProcessor c, d;
    load (c, "<STATE noiseSeed=\"18446744073709551615\"/>");
    load (d, "<STATE noiseSeed=\"18446744073709551615\"/>");
    c.prepareToPlay (48000.0, 512);
    d.prepareToPlay (48000.0, 512);
    // The unsigned addition wraps modulo 2^64 before mixing, so the largest seed plus the constant
    // gives a small value. Both instances must agree.
    EXPECT_EQ (c.getEngine().hissSeed[0], quelm::Engine::mix (0xFFFFFFFFFFFFFFFFull + 0x02CA302F01502F21ull));
    EXPECT_EQ (c.getEngine().hissSeed[0], d.getEngine().hissSeed[0]);
}

TEST (State, SeedTextIsReadModulo2To64)
{
    struct Case { const char* text; uint64_t seed; };
    // The test expects the digits to be read modulo 2^64, so 2^64+1 gives 1 and "-1" gives all
    // ones. Reading stops at the first non-digit, and text with no leading digits gives 0.
    const Case cases[] = {
        { "18446744073709551616", 0 },   // 2^64
        { "18446744073709551617", 1 },
        { "-1", 0xFFFFFFFFFFFFFFFFull },
        { "42abc", 42 },
        { "abc", 0 },
    };
    for (const auto& c : cases)
    {
        QuelmProcessor p;
        p.parameters.state.setProperty ("noiseSeed", c.text, nullptr);
        // This calls the reader directly on the tree property, with no load in between.
        EXPECT_EQ (p.readSeedFromState(), c.seed) << c.text;
    }
}

TEST (State, MissingEmptyOrNumberSeedDrawsAFreshOne)
{
    QuelmProcessor p;
    // A void value, an empty string and a stored number are each taken as no seed, so a fresh one
    // is drawn.
    for (const juce::var& stored : { juce::var(), juce::var (""), juce::var ((juce::int64) 77) })
    {
        p.parameters.state.setProperty ("noiseSeed", stored, nullptr);
        // Setting a void value may still leave the key in the tree, so it is removed to test the
        // truly missing case.
        if (stored.isVoid())
            p.parameters.state.removeProperty ("noiseSeed", nullptr);

        const uint64_t seed = p.readSeedFromState();
        const auto written = p.parameters.state.getProperty ("noiseSeed");
        // Even when an integer was stored, the property ends as a string holding the returned
        // seed's decimal text.
        EXPECT_TRUE (written.isString());
        EXPECT_EQ (written.toString(), juce::String (seed));
    }

    // A load without a seed attribute still saves a seed made only of decimal digits.
    load (p, "<STATE><PARAM id=\"squeeze\" value=\"10\"/></STATE>");
    EXPECT_TRUE (xmlOf (p)->getStringAttribute ("noiseSeed").containsOnly ("0123456789"));
    EXPECT_EQ (squeezeOf (p), 10.0f);
}

TEST (State, LowerCaseRootIsAcceptedAndScChildrenGo)
{
    QuelmProcessor p;
    // Every child whose id is "sc" goes, whatever its tag. The EXTRA child with another id is
    // kept.
    load (p, "<state noiseSeed=\"5\"><PARAM id=\"sc\"/><PARAM id=\"squeeze\" value=\"70\"/>"
             "<EXTRA id=\"keep\"/><X id=\"sc\"/><PARAM id=\"sc\"/></state>");
    EXPECT_EQ (squeezeOf (p), 70.0f);

    const auto xml = xmlOf (p);
    EXPECT_EQ (xml->getChildByAttribute ("id", "sc"), nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "keep"), nullptr);
    EXPECT_EQ (xml->getStringAttribute ("noiseSeed"), "5");

    // A repeated attribute or an entity XML does not define is not well-formed: nothing changes.
    for (auto* refused : { "<STATE noiseSeed=\"7\" noiseSeed=\"8\"><PARAM id=\"squeeze\" value=\"8\"/></STATE>",
                           "<STATE noiseSeed=\"7\"><PARAM id=\"squeeze\" value=\"8\" value=\"871\"/></STATE>",
                           "<STATE noiseSeed=\"7\" note=\"&QUOT;\"><PARAM id=\"squeeze\" value=\"8\"/></STATE>" })
    {
        // A byte snapshot is taken before each refused load, so a rejected load must leave the
        // saved state byte-identical.
        const auto before = stateOf (p);
        const auto blob = containerOf (refused);
        EXPECT_FALSE (p.loadState (blob.getData(), (int) blob.getSize())) << refused;
        EXPECT_EQ (stateOf (p), before);
    }

    // Text between elements is dropped: the state has none, and saving it back must not fail.
    load (p, "<STATE noiseSeed=\"7\">text<PARAM id=\"squeeze\" value=\"9\"><A><B/></A></PARAM>tail</STATE>");
    // The stray text around the elements is dropped, but the children nested inside PARAM survive
    // the load and the save that follows.
    EXPECT_EQ (squeezeOf (p), 9.0f);
    EXPECT_NE (xmlOf (p)->getChildByName ("PARAM")->getChildByName ("A"), nullptr);

    // Well-formed references still load.
    load (p, "<STATE noiseSeed=\"&#49;&#x32;\" note=\"&amp;&lt;&quot;&apos;\"/>");
    // Numeric character references in decimal and hex resolve to the two-digit seed.
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "12");
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("note"), "&<\"'");

    // A container that carries an XML declaration, as the framework's own writer makes, loads too.
    juce::MemoryBlock withHeader;
    // The framework's writer adds a declaration that the save in FreshStateBytes leaves out, and a
    // load must accept both forms.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"6\"><PARAM id=\"squeeze\" value=\"12\"/></STATE>"), withHeader);
    p.setStateInformation (withHeader.getData(), (int) withHeader.getSize());
    EXPECT_EQ (squeezeOf (p), 12.0f);
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "6");
}

TEST (State, LoadThenSaveBeforeAnyBlockKeepsTheLoadedPart)
{
    QuelmProcessor p;
    // The part values are loaded before any prepareToPlay or block, so the save can only echo the
    // values the load kept.
    load (p, "<STATE noiseSeed=\"3\" partLevelDb=\"-21.25\" partSeconds=\"4.5\" partMatchDb=\"1.5\"><PARAM id=\"squeeze\" value=\"50\"/></STATE>");
    const auto xml = xmlOf (p);
    EXPECT_EQ (xml->getDoubleAttribute ("partLevelDb"), -21.25);
    EXPECT_EQ (xml->getDoubleAttribute ("partSeconds"), 4.5);
    EXPECT_EQ (xml->getDoubleAttribute ("partMatchDb"), 1.5);

    // The part values never become tree properties.
    EXPECT_FALSE (p.parameters.state.hasProperty ("partSeconds"));

    // The attribute order: the seed first, then the part values.
    EXPECT_EQ (xml->getAttributeName (0), "noiseSeed");
    // The part values follow the seed in a fixed order, so a save is byte-for-byte repeatable.
    EXPECT_EQ (xml->getAttributeName (1), "partLevelDb");
    EXPECT_EQ (xml->getAttributeName (2), "partSeconds");
    EXPECT_EQ (xml->getAttributeName (3), "partMatchDb");
}

TEST (State, LoadedPartReachesTheEngineClampedAtTheNextBlockAndSavesSoBefore)
{
    struct Case { const char* attributes; double partDb, partSeconds, matchDb; };
    // The expected values clamp the level to -80..6 dB, the seconds to at most 10 and the match to
    // -12..12. So 12 becomes 6, 30 becomes 10, and -20 becomes -12. A zero or NaN part is not
    // restored, and every field keeps its default.
    const Case cases[] = {
        { "partLevelDb=\"-18\" partSeconds=\"4\" partMatchDb=\"2.5\"", -18.0, 4.0, 2.5 },
        { "partLevelDb=\"12\" partSeconds=\"30\" partMatchDb=\"20\"", 6.0, 10.0, 12.0 },
        { "partLevelDb=\"-100\" partSeconds=\"1\" partMatchDb=\"-20\"", -80.0, 1.0, -12.0 },
        { "partSeconds=\"2\"", -18.0, 2.0, 0.0 },   // missing level and match take their defaults
        { "partLevelDb=\"-30\" partSeconds=\"0\"", -18.0, 0.0, 0.0 }, // nothing measured: not restored
        { "partLevelDb=\"nan\" partSeconds=\"2\"", -18.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        QuelmProcessor p;
        // The processor is prepared before the load, so the single block below is the one that
        // hands the loaded part to the engine.
        p.prepareToPlay (48000.0, 512);
        load (p, juce::String ("<STATE noiseSeed=\"1\" ") + c.attributes + "/>");
        const auto partOf = [&p]
        {
            const auto xml = xmlOf (p);
            juce::String s;
            for (auto* key : { "partLevelDb", "partSeconds", "partMatchDb" })
                s << xml->getStringAttribute (key, "-") << " ";
            return s;
        };
        const auto savedBefore = partOf();
        // A single block of one sample is enough to apply the pending part.
        runBlocks (p, 1, 0.0f, 1);
        EXPECT_EQ (savedBefore, partOf()) << c.attributes << ": a save before the block holds what the engine took";
        EXPECT_EQ (p.getEngine().partDb, c.partDb) << c.attributes;
        EXPECT_EQ (p.getEngine().partSeconds, c.partSeconds) << c.attributes;
        // The match is compared within 0.01 rather than exactly.
        EXPECT_NEAR (p.getEngine().matchDb, c.matchDb, 0.01) << c.attributes;
    }
}

TEST (State, MeasuredPartIsSavedAndRestoredIntoANewInstance)
{
    QuelmProcessor a;
    // A normalised value of 0.75 must read back as a squeeze of 75, as checked at the end of this
    // test.
    a.parameters.getParameter ("squeeze")->setValueNotifyingHost (0.75f);
    a.prepareToPlay (48000.0, 512);
    // 300 blocks of 512 samples at 48 kHz is 3.2 s of the constant 0.1, which is 20·log10(0.1) =
    // -20 dB.
    runBlocks (a, 300, 0.1f);

    const auto xml = xmlOf (a);
    ASSERT_TRUE (xml->hasAttribute ("partSeconds"));
    const double seconds = xml->getDoubleAttribute ("partSeconds");
    // The tiny nudge keeps a value such as 3.2, stored a hair under its multiple, from giving fmod
    // near 0.05. The measured time must be a multiple of 0.05 s.
    EXPECT_NEAR (std::fmod (seconds + 1e-9, 0.05), 0.0, 1e-6);
    EXPECT_LE (seconds, 10.0);
    EXPECT_NEAR (xml->getDoubleAttribute ("partLevelDb"), -20.0, 0.01);

    QuelmProcessor b;
    const auto saved = stateOf (a);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    b.prepareToPlay (48000.0, 512);
    // The restored level equals the original rounded to float, which is the precision the save
    // keeps.
    EXPECT_EQ (b.getEngine().partDb, (double) (float) a.getEngine().partDb);
    EXPECT_NEAR (b.getEngine().partSeconds, a.getEngine().partSeconds, 1e-12);
    EXPECT_EQ (b.getEngine().hissSeed[1], a.getEngine().hissSeed[1]);
    EXPECT_EQ (squeezeOf (b), 75.0f);
    // Saving the restored instance must give back exactly the bytes it was loaded from.
    EXPECT_EQ (stateOf (b), saved);
}

//==============================================================================
TEST (StateThreads, SaveAndLoadWhileProcessing)
{
    QuelmProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        uint32_t n = 1;
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i)
            {
                // This is a 32-bit linear congruential step that wraps modulo 2^32. The top 23
                // bits divided by 2^23 give [0, 1), and shifting by 0.5 gives noise in [-0.5,
                // 0.5).
                n = n * 1664525u + 1013904223u;
                buffer.setSample (0, i, (float) (n >> 9) / 8388608.0f - 0.5f);
                buffer.setSample (1, i, buffer.getSample (0, i));
            }
            p.processBlock (buffer, midi);
        }
    });

    // The loop waits for the first finished block, so every save and load below overlaps live
    // processing.
    while (p.blocksProcessed.load() == 0)
        std::this_thread::yield();

    // Each round saves and reloads its own state, then loads a new seed, part and squeeze while
    // the audio thread keeps running.
    for (int i = 0; i < 300; ++i)
    {
        const auto saved = stateOf (p);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        load (p, "<STATE noiseSeed=\"" + juce::String (i) + "\" partLevelDb=\"-20\" partSeconds=\"2\" partMatchDb=\"1\">"
                 "<PARAM id=\"squeeze\" value=\"" + juce::String (i % 100) + "\"/></STATE>");
    }

    stop = true;
    audio.join();
    EXPECT_GT (p.blocksProcessed.load(), 0);
    // The last round loads seed 299, and it must be the one that sticks once the audio thread has
    // stopped.
    EXPECT_EQ (xmlOf (p)->getStringAttribute ("noiseSeed"), "299");
}
