// The whole processor on the synthetic drums, block by block, against figures kept in
// tests/figures. After an intended change of the sound, rewrite them with
// `cmake --build build --target engine-figures` and review the difference before committing.
#include "processor/PluginProcessor.h"
#include "state/StateTestSupport.h"
#include "support/Drums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // One row of the figures file: the seed, squeeze and block that identify it, plus the four
    // values measured after that block.
    struct BlockFigures
    {
        int seed = 0, squeeze = 0, block = 0;
        double outputRmsDb = 0.0, reductionDb = 0.0, partDb = 0.0, matchDb = 0.0;
    };

    constexpr double rate = 48000.0;
    // Rate and block length set every block boundary, so changing either one changes every row,
    // and the stored figures must then be rewritten.
    constexpr int blockLength = 1024;

    // Runs seeds 1 and 2 against squeezes 15, 50 and 100, six runs in all. Each run uses a fresh
    // processor fed the drum loop in whole blocks. Rows come out ordered by seed, then squeeze,
    // then block, and the comparison pairs them by index in that order.
    std::vector<BlockFigures> render()
    {
        const quelm::test::DrumLoop drums (rate, 3.0);
        std::vector<BlockFigures> figures;

        for (int seed : { 1, 2 })
        {
            for (int squeeze : { 15, 50, 100 })
            {
                QuelmProcessor p;
                // The state is built as XML and loaded before prepareToPlay, so each run starts
                // from that seed and squeeze.
                juce::XmlElement state ("STATE");
                state.setAttribute ("noiseSeed", juce::String (seed));
                auto* param = state.createNewChildElement ("PARAM");
                param->setAttribute ("id", "squeeze");
                param->setAttribute ("value", squeeze);
                const auto bytes = statetest::containerOf (state);
                p.setStateInformation (bytes.getData(), (int) bytes.getSize());
                p.prepareToPlay (rate, blockLength);

                juce::AudioBuffer<float> buffer (2, blockLength);
                juce::MidiBuffer midi;
                // Only whole blocks are processed; a trailing part shorter than 1024 samples is
                // never fed.
                for (int block = 0; (size_t) (block + 1) * blockLength <= drums.left.size(); ++block)
                {
                    const size_t at = (size_t) block * blockLength;
                    buffer.copyFrom (0, 0, drums.left.data() + at, blockLength);
                    buffer.copyFrom (1, 0, drums.right.data() + at, blockLength);
                    p.processBlock (buffer, midi);

                    // Output level is the mean square over both channels (2 × 1024 samples) in dB,
                    // with a 1e-30 floor so a silent block stays finite.
                    double sum = 0.0;
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockLength; ++i)
                            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);

                    figures.push_back ({ seed, squeeze, block,
                                         10.0 * std::log10 (sum / (2.0 * blockLength) + 1e-30),
                                         (double) p.meterReductionDb.exchange (0.0f),
                                         p.getEngine().partDb, p.getEngine().matchDb });
                }
            }
        }
        return figures;
    }

    std::string toText (const std::vector<BlockFigures>& figures)
    {
        std::ostringstream out;
        out << "# seed squeeze block outputRmsDb reductionDb partDb matchDb\n";
        // Ten significant digits, far finer than the 1e-4 dB tolerance for values of ordinary
        // size.
        out.precision (10);
        for (const auto& f : figures)
            out << f.seed << ' ' << f.squeeze << ' ' << f.block << ' ' << f.outputRmsDb << ' '
                << f.reductionDb << ' ' << f.partDb << ' ' << f.matchDb << '\n';
        return out.str();
    }

    std::vector<BlockFigures> fromText (std::istream& in)
    {
        std::vector<BlockFigures> figures;
        std::string line;
        while (std::getline (in, line))
        {
            // Blank lines and the header are skipped. A line that fails to yield all seven fields
            // is dropped, which then shows up as a row-count mismatch.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields (line);
            BlockFigures f;
            fields >> f.seed >> f.squeeze >> f.block >> f.outputRmsDb >> f.reductionDb >> f.partDb >> f.matchDb;
            if (fields)
                figures.push_back (f);
        }
        return figures;
    }
}

TEST (Regression, DrumsThroughTheProcessorMatchTheStoredFigures)
{
    const auto figures = render();

    // With the environment variable set, the run writes the new figures and skips rather than
    // comparing.
    if (std::getenv ("QUELM_WRITE_FIGURES") != nullptr)
    {
        std::ofstream (QUELM_FIGURES_FILE) << toText (figures);
        GTEST_SKIP() << "figures rewritten: " << QUELM_FIGURES_FILE;
    }

    std::ifstream file (QUELM_FIGURES_FILE);
    ASSERT_TRUE (file.good()) << QUELM_FIGURES_FILE;
    const auto stored = fromText (file);
    // The row counts must agree before rows are paired by index.
    ASSERT_EQ (stored.size(), figures.size());

    // The vector kernels may differ in the last bits between machines; nothing a listener hears may.
    constexpr double toleranceDb = 1e-4;
    for (size_t i = 0; i < stored.size(); ++i)
    {
        const auto& s = stored[i];
        const auto& f = figures[i];
        SCOPED_TRACE (testing::Message() << "seed " << s.seed << ", squeeze " << s.squeeze << ", block " << s.block);
        // Matching keys confirm that row i of both lists describes the same run and block.
        ASSERT_EQ (std::make_tuple (s.seed, s.squeeze, s.block), std::make_tuple (f.seed, f.squeeze, f.block));
        EXPECT_NEAR (f.outputRmsDb, s.outputRmsDb, toleranceDb);
        EXPECT_NEAR (f.reductionDb, s.reductionDb, toleranceDb);
        EXPECT_NEAR (f.partDb, s.partDb, toleranceDb);
        EXPECT_NEAR (f.matchDb, s.matchDb, toleranceDb);
        // Stops at the first row that fails, so one drift does not produce a failure for every
        // later block.
        if (::testing::Test::HasFailure())
            return;
    }
}
