/*
 * Builds the Quelm editor in one of two modes: a painted scene when the panel and every picture in
 * sceneArt are present, otherwise the plain code-drawn knob and lamp. A timer calls frameTick at
 * 60 or 30 Hz, and tick runs tickFace or tickCode. Those read the processor's meter atomics when
 * its block counter moves, smooth the values, and pass only the design-space rectangles whose
 * drawn state changed to repaintDesign. paint draws the scene from bottom to top through drawLayer
 * and drawMasked. These map design coordinates to the screen with designToScreen and keep device
 * copies in layerCopies, fadeCopy and puffCopy. artReleased empties those caches along with
 * usedAreas and timesDrawn.
 */
#include "PluginEditor.h"

#include "QVArt.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
    // Design canvas size given to EditorBase. Skin layout rectangles are in these units, and
    // designToScreen scales them by getUiScale.
    constexpr int canvasWidth = 560;
    constexpr int canvasHeight = 420;

    const char* const glowText = "Glows brighter the harder Quelm is squeezing.";

    const char* const knobHelp =
        "How hard it squeezes: the threshold comes down and the make-up comes up together, so the "
        "level stays roughly where it was while the drums pump harder. The hiss rises with it and "
        "swells in the gaps. At zero it does not compress, but the hiss is still there. "
        "Double-click to reset.";

    const char* const knobDescription = "How hard Quelm squeezes, 0 to 100. Threshold and make-up move together.";

    const char* const dialHelpTail =
        " On the face it is the brown knob on the squashed box: drag up or down. The box gets more "
        "squashed and more miserable as it goes up.";

    // Every scene picture the face needs; without any one of them the editor is the plain one.
    const char* const sceneArt[] = {
        "needle", "meterCover", "box0", "box20", "box40", "box60", "box80", "box100", "puff",
        "lidL", "lidR", "knobBody", "knob", "label", "lamp", "lampLit", "lampRays", "plume",
        "ashFall", "ashHeap", "haze", "screw0", "screw1", "mothWings", "mothBody", "mothLegs"
    };

    int nearest (float x) { return juce::roundToInt (x); }

    // Linear peak to decibels with a -100 floor: 0.5 gives about -6.02. Zero, negative input, or
    // anything under -100 dB gives -100.
    float toDb (float peak)
    {
        if (peak > 0.0f)
        {
            const float db = 20.0f * std::log10 (peak);

            if (db > -100.0f)
                return db;
        }

        return -100.0f;
    }

    /** Moves value towards target with time constant tau; lands on the target within 0.001. */
    float approach (float value, float target, float dt, float tau)
    {
        // The step closes a fixed fraction of the gap each tick. For tau 0.06 at 60 Hz that
        // fraction is 1 - exp(-0.278) ≈ 0.243, so going from 0 towards 95 lands near 23.
        const float result = value + (target - value) * (1.0f - std::exp (-dt / tau));
        return std::abs (target - result) < 0.001f ? target : result;
    }

    /** A fingerprint of a mask's pixels: a copy made from older pixels is never reused. It is
        taken on every paint of a masked layer, so each row is hashed whole, not byte by byte. */
    std::uint32_t contentHash (const juce::Image& image)
    {
        // Each row's std::hash is folded into h with xor and multiply, so the same rows in another
        // order give another value. The final line folds the value down to 32 bits.
        std::size_t h = 2166136261u;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < data.height; ++y)
        {
            // A row covers width × pixelStride bytes; any padding past that is left out of the
            // hash.
            const std::string_view line (reinterpret_cast<const char*> (data.getLinePointer (y)),
                                         (size_t) (data.width * data.pixelStride));
            h = (h ^ std::hash<std::string_view>() (line)) * 1099511628211u;
        }

        return (std::uint32_t) (h ^ (h >> 32));
    }

    /** Where a picture has pixels that are not fully transparent: the smallest rectangle around
        them and, for a sparse picture, one outline around them band by band, grown by two pixels
        so that resampling never reaches past it. An empty path means "no saving worth a clip". */
    std::pair<juce::Rectangle<int>, juce::Path> findUsedArea (const juce::Image& picture)
    {
        // Used columns are collected per band of 8 rows, and each visible pixel widens them by 2
        // pixels on every side.
        constexpr int band = 8, margin = 2;
        const int w = picture.getWidth(), h = picture.getHeight();

        // A picture with no alpha channel is all used; no clip path is returned.
        if (! picture.hasAlphaChannel())
            return { picture.getBounds(), {} };

        // The used columns of each band of rows, margin included.
        const int bands = (h + band - 1) / band;
        // One column range per band; an empty range means the band has no visible pixels yet.
        std::vector<juce::Range<int>> used ((size_t) bands);
        int left = w, right = -1, top = h, bottom = -1;
        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                if (data.getPixelColour (x, y).getAlpha() == 0)
                    continue;

                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);

                // A visible pixel at (10, 7) marks columns 8..12 (end exclusive 13) in every band
                // touched by rows 5..9, that is bands 0 and 1.
                const juce::Range<int> span (juce::jmax (0, x - margin), juce::jmin (w, x + margin + 1));

                for (int i = juce::jmax (0, (y - margin) / band); i <= juce::jmin (bands - 1, (y + margin) / band); ++i)
                    used[(size_t) i] = used[(size_t) i].isEmpty() ? span : used[(size_t) i].getUnionWith (span);
            }
        }

        // right < left means no visible pixel was found: an empty rectangle and an empty path are
        // returned.
        if (right < left)
            return {};

        // A staircase down the left edges and back up the right ones: two edges on every row
        // keep the clip cheap. Empty bands between used ones are bridged.
        juce::Path path;
        std::int64_t covered = 0;
        std::vector<juce::Rectangle<float>> steps;

        for (int i = 0; i < bands; ++i)
        {
            if (used[(size_t) i].isEmpty())
                continue;

            const int y0 = i * band, y1 = juce::jmin (h, y0 + band);
            steps.push_back ({ (float) used[(size_t) i].getStart(), (float) y0,
                               (float) used[(size_t) i].getLength(), (float) (y1 - y0) });
            covered += (std::int64_t) used[(size_t) i].getLength() * (y1 - y0);
        }

        // A clip costs something too: only a picture mostly empty earns one.
        if ((std::int64_t) w * h >= 20000 && covered * 2 < (std::int64_t) w * h)
        {
            // The path runs down the left edges, then back up the right edges in reverse. Straight
            // lines join consecutive used bands across any empty bands between them.
            path.startNewSubPath (steps.front().getTopLeft());

            for (const auto& r : steps)
            {
                path.lineTo (r.getX(), r.getY());
                path.lineTo (r.getX(), r.getBottom());
            }

            for (auto r = steps.rbegin(); r != steps.rend(); ++r)
            {
                path.lineTo (r->getRight(), r->getBottom());
                path.lineTo (r->getRight(), r->getY());
            }

            path.closeSubPath();
        }

        // The bounding rectangle is returned even when the path stays empty.
        return { { left, top, right - left + 1, bottom - top + 1 }, path };
    }

    // Wraps the generated resource tables as the art source used by the one-argument constructor.
    qv::ArtSource productArt()
    {
        return { QVArt::namedResourceList, QVArt::namedResourceListSize, QVArt::getNamedResource };
    }
}

//==============================================================================
QuelmEditor::Timed::~Timed()
{
    // The callback captures the editor, so it is dropped before the timer goes away.
    onTimer = nullptr;
}

void QuelmEditor::Timed::timerCallback()
{
    if (onTimer)
        onTimer();
}

//==============================================================================
QuelmEditor::RoundDial::~RoundDial() = default;

// Accepts only points inside the ellipse inscribed in the bounds, measured at pixel centres. In a
// 100 × 100 dial, (0,0) gives nx = ny = -0.99 and a sum of 1.96, so it is rejected and corner
// clicks pass through.
bool QuelmEditor::RoundDial::hitTest (int x, int y)
{
    const auto b = getLocalBounds();
    const int w = b.getWidth(), h = b.getHeight();

    if (w <= 0 || h <= 0)
        return false;

    const float nx = ((float) x + 0.5f - ((float) b.getX() + 0.5f * (float) w)) / (0.5f * (float) w);
    const float ny = ((float) y + 0.5f - ((float) b.getY() + 0.5f * (float) h)) / (0.5f * (float) h);
    return nx * nx + ny * ny <= 1.0f;
}

//==============================================================================
QuelmEditor::Blank::~Blank() = default;

// Draws nothing: on the face the scene paints the knob, and the dial only takes input.
void QuelmEditor::Blank::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) {}

//==============================================================================
QuelmEditor::Glow::Glow()
{
    setTitle ("Squeeze light");
    setDescription (glowText);
    setHelpText (glowText);
    // The lamp never takes clicks, so they reach whatever lies under it.
    setInterceptsMouseClicks (false, false);
}

QuelmEditor::Glow::~Glow() = default;

void QuelmEditor::Glow::setBrightness (float value)
{
    value = juce::jlimit (0.0f, 1.0f, value);

    // Changes under 0.002 are ignored to save repaints. A drop to exactly zero always goes
    // through, so 0.001 → 0 still darkens the lamp.
    const bool goingDark = value == 0.0f && brightness != 0.0f;

    if (std::abs (value - brightness) < 0.002f && ! goingDark)
        return;

    brightness = value;

    if (! drawnByScene)
        repaint();
}

std::unique_ptr<juce::AccessibilityHandler> QuelmEditor::Glow::createAccessibilityHandler()
{
    // The static text role lets screen readers read the help text that tellScreenReader keeps up
    // to date.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

//==============================================================================
QuelmEditor::QuelmEditor (QuelmProcessor& p) : QuelmEditor (p, productArt()) {}

// faceArt is decided once, from the skin EditorBase has loaded. It selects setupFace or setupCode,
// the timer rate, and every later branch in tick, layout and paint.
QuelmEditor::QuelmEditor (QuelmProcessor& p, const qv::ArtSource& art)
    : qv::EditorBase (p, art, canvasWidth, canvasHeight),
      processor (p),
      faceArt (findFaceArt()),
      rawSqueeze (p.parameters.getRawParameterValue ("squeeze")),
      squeezeParameter (p.parameters.getParameter ("squeeze")),
      knob (p.parameters, "squeeze", "Squeeze")
{
    // The dial copies both texts from the knob's slider, so they are set first.
    knob.slider.setHelpText (knobHelp);
    knob.slider.setDescription (knobDescription);

    addAndMakeVisible (glow);

    if (faceArt)
    {
        setupFace();
    }
    else
    {
        setupCode();
    }

    // The readout is added as a child but stays hidden.
    addChildComponent (readout);
    readout.setVisible (false);

    // Counting starts from the current block count, so blocks from before the editor existed are
    // not treated as new on the first tick.
    lastBlockCount = processor.blocksProcessed.load();

    frameTimer.onTimer = [this] { frameTick (juce::Time::getMillisecondCounterHiRes()); };
    // frameTick measures the real time between calls, so the rate only sets how often the editor
    // updates.
    frameTimer.startTimerHz (faceArt ? 60 : 30);

    setDefaultSize();
}

QuelmEditor::~QuelmEditor()
{
    // The timer stops first so no tick runs during teardown. The sliders then drop their
    // look-and-feel pointers, which refer to members destroyed with the editor.
    frameTimer.stopTimer();
    knob.slider.setLookAndFeel (nullptr);
    dial.setLookAndFeel (nullptr);
}

bool QuelmEditor::artPresent (const qv::Skin& s, const juce::String& artName)
{
    const auto* art = s.art (artName);
    // A picture counts as present only if the skin has it at some positive scale.
    return art != nullptr && art->maxScale > 0;
}

bool QuelmEditor::findFaceArt() const
{
    for (const char* name : sceneArt)
        if (! artPresent (skin, name))
            return false;

    // All sceneArt pictures and the panel are required; missing any one gives the plain editor.
    return skin.panel != nullptr && skin.panel->maxScale > 0;
}

bool QuelmEditor::hasFace() const
{
    return faceArt;
}

//==============================================================================
void QuelmEditor::frameTick (double nowMs)
{
    float dt;

    if (lastTickMs > 0.0)
    {
        const double d = (nowMs - lastTickMs) * 0.001;
        // Elapsed time is clamped to 1..100 ms, so after a 2-second stall dt is 0.1 and no
        // animation leaps. The first tick uses the nominal frame length.
        dt = d < 0.001 ? 0.001f : (d > 0.1 ? 0.1f : (float) d);
    }
    else
    {
        dt = faceArt ? 1.0f / 60.0f : 1.0f / 30.0f;
    }

    lastTickMs = nowMs;
    tick (dt);
}

void QuelmEditor::tick (float dt)
{
    if (faceArt)
        tickFace (dt);
    else
        tickCode (dt);
}

void QuelmEditor::tickFace (float dt)
{
    clock += dt;

    // Meter intake: take the maxima only when the audio thread has moved on.
    bool testActivity = true;
    const int count = processor.blocksProcessed.load();

    if (count != lastBlockCount)
    {
        lastBlockCount = count;
        staleTicks = 0;
        reductionPeakDb = processor.meterReductionDb.exchange (0.0f);
        inputDb = toDb (processor.meterInputPeak.exchange (0.0f));
        outputDb = toDb (processor.meterOutputPeak.exchange (0.0f));
    }
    else
    {
        // The check is made before the increment, so the first ten ticks without a new block keep
        // the last readings. After that the meters fall to silence and activity is not tested.
        const bool recent = staleTicks <= 9;
        staleTicks = juce::jmin (staleTicks + 1, 1000);

        if (! recent)
        {
            reductionPeakDb = 0.0f;
            inputDb = -100.0f;
            outputDb = -100.0f;
            testActivity = false;
        }
    }

    bool active = false;

    if (testActivity)
    {
        if (inputDb > -60.0f)
            lastLoudTime = clock;

        // The editor counts as active for half a second after the input last rose above -60 dB.
        active = clock - lastLoudTime <= 0.5;
    }

    if (active)
        activeClock += dt;

    const float shownBefore = shownReductionDb;
    // The shown reduction falls at a fixed rate, about 0.72 dB per tick at 60 Hz. It jumps up to
    // the block peak only while active.
    const float fallen = shownReductionDb - 43.429447f * dt;
    float shown = active ? juce::jmax (fallen, reductionPeakDb) : fallen;

    if (shown < 0.05f)
        shown = 0.0f;

    shownReductionDb = shown;

    // Brightness is 1 - exp(-shown/6): 6 dB gives about 0.63.
    glow.setBrightness (1.0f - std::exp (-shown / 6.0f));
    tellScreenReader (shown);

    // Given the value from before this tick's update, so the trigger can compare old and new.
    const bool ashTrigger = ashTriggered (active, shownBefore);

    const float raw = rawSqueeze != nullptr ? rawSqueeze->load() : 0.0f;
    const float normalised = squeezeParameter != nullptr ? squeezeParameter->getValue() : 0.0f;

    // Normalised 0..1 maps to -135..+135 degrees, with 0.5 straight up; knobDegrees uses the same
    // formula.
    const float angle = (2.0f * normalised - 1.0f) * 135.0f;

    if (! (angle == knobDeg))
    {
        knobDeg = angle;
        const auto r = rect ("knob");
        // The knob's repaint area is grown by 2 design units on every side.
        repaintDesign ({ r.getX() - 2.0f, r.getY() - 2.0f,
                         juce::jmax (0.0f, r.getWidth() + 4.0f), juce::jmax (0.0f, r.getHeight() + 4.0f) });
    }

    // These run after shownReductionDb and knobDeg are set. updateStage runs first because
    // updateBlinks reads the stage and fade it leaves.
    updateStage (dt, raw);
    updateSmoke (dt, raw, active);
    updatePuff (dt, active);
    updateHaze (dt, raw, active);
    updateAsh (dt, ashTrigger, active);
    updateBlinks (active);
    updateLamp();
    updateScrews (dt);
    tickMoth (dt, active);
    updateNeedle (dt, active);
}

void QuelmEditor::updateStage (float dt, float raw)
{
    targetStage = faceFor (raw, targetStage);

    // A new dissolve starts only once the last one has finished, so a stage change mid-fade waits.
    if (fade >= 1.0f)
    {
        if (stage == targetStage)
            return;

        // The plume follows the stage's cigarette tip: both places are repainted.
        const auto plumeBefore = smokeDrawn > 0.0f ? smokeArea (smokeDrawnTime) : juce::Rectangle<float>();

        previousStage = stage;
        stage = targetStage;
        fade = 0.0f;

        if (smokeDrawn > 0.0f)
            repaintDesign (plumeBefore.getUnion (smokeArea (smokeDrawnTime)));
    }

    // A dissolve lasts 0.3 s, about 18 ticks at 60 Hz. The box is repainted on each of them,
    // including the one where fade reaches 1.
    fade = juce::jmin (fade + dt / 0.3f, 1.0f);
    updateMask (noiseImage, fadeMask, fade);
    repaintDesign (rect ("box"));

    // Once the dissolve is over, only the shown stage's box is kept in device pixels.
    if (fade >= 1.0f)
        for (int s = 0; s < 6; ++s)
            if (s != stage)
                layerCopies.erase (stageName ("box", s));
}

void QuelmEditor::updateBlinks (bool active)
{
    bool wanted = false;

    // Blinks only while active, off stage 0, and not during a dissolve. nextBlink is in active
    // time, so quiet spells don't bring a blink closer. Each blink lasts 0.13 s, and the next
    // follows 2.5 to 6.5 s of active time later.
    if (active && stage != 0 && fade >= 1.0f)
    {
        if (activeClock >= nextBlink)
        {
            blinkEnd = clock + 0.13;
            nextBlink = activeClock + 2.5 + 4.0 * (double) random.nextFloat();
        }

        wanted = blinkEnd > clock;
    }

    if (wanted == lidsShown)
        return;

    lidsShown = wanted;

    juce::Rectangle<float> area;

    // The repaint covers both eyes and both lids of the current stage.
    for (const char* prefix : { "eyeL", "eyeR", "lidL", "lidR" })
        area = area.getUnion (rect (stageName (prefix, stage)));

    repaintDesign (area);
}

void QuelmEditor::updateLamp()
{
    const float shown = shownReductionDb;
    float newLit = 0.0f, newRays = 1.0f;

    if (shown > 0.0f)
    {
        // Lit follows the same curve as the lamp's brightness. Rays scale from 0.9 to 1.0 with
        // lit, plus a wobble of amplitude 0.05·lit. When nothing is shown the rays rest at scale
        // 1.
        newLit = 1.0f - std::exp (-shown / 6.0f);
        newRays = 0.9f + 0.1f * newLit + 0.05f * newLit * std::sin ((float) clock * 15.707964f);
    }

    lit = newLit;
    rays = newRays;

    // Small changes are skipped; falling to zero always repaints so the lamp goes fully dark.
    if (std::abs (lit - litDrawn) > 0.003f || std::abs (rays - raysDrawn) > 0.002f
        || (lit == 0.0f && litDrawn != 0.0f))
    {
        // Cover the rays at the larger of the old and the new scale.
        const float s = juce::jmax (1.0f, rays, raysDrawn);
        const auto c = point ("lampCentre");
        const auto scaledRays = rect ("lampRays").transformedBy (juce::AffineTransform::scale (s, s, c.x, c.y));

        litDrawn = lit;
        raysDrawn = rays;
        repaintDesign (scaledRays.getUnion (rect ("lampLit")).expanded (1.0f));
    }
}

void QuelmEditor::updateNeedle (float dt, bool active)
{
    float target = 0.0f;

    if (active)
    {
        const float x = (outputDb + 40.0f) / 40.0f;
        // Output from -40 to 0 dB maps to 0..95 degrees: -20 dB gives 47.5. Anything above 0 dB is
        // pinned at 95.
        target = x < 0.0f ? 0.0f : (x > 1.0f ? 95.0f : 95.0f * x);
    }

    // The needle rises fast (0.06 s) and falls slowly (0.35 s).
    float result = approach (needleDeg, target, dt, target > needleDeg ? 0.06f : 0.35f);

    if (target == 0.0f && result < 0.05f)
        result = 0.0f;

    needleDeg = result;

    // Repaints only after a move of more than 0.2 degrees, or on the return to zero.
    if (std::abs (needleDeg - needleDegDrawn) > 0.2f || (needleDeg == 0.0f && needleDegDrawn != 0.0f))
    {
        needleDegDrawn = needleDeg;
        repaintDesign (rect ("meterFace"));
    }
}

//==============================================================================
int QuelmEditor::faceFor (float s, int previous)
{
    // Stage bands are 20 wide and centred on 20r, with 1.5 of hysteresis at each edge. From stage
    // 1, s = 30.5 stays at 1 (below 31.5) and s = 32 moves to 2. From stage 2, s = 29 stays at 2
    // (above 28.5). A climb that is still within 1.5 of the new band's edge stops one stage short
    // of it.
    const int r = s < 10.0f ? 0 : s < 30.0f ? 1 : s < 50.0f ? 2 : s < 70.0f ? 3 : s < 90.0f ? 4 : 5;
    const float lower = 20.0f * (float) r - 10.0f;
    const float upper = 20.0f * (float) r + 10.0f;

    if (r > previous)
        return s < lower + 1.5f ? juce::jmax (previous, r - 1) : r;

    if (r < previous)
        return s > upper - 1.5f ? juce::jmin (r + 1, previous) : r;

    return r;
}

void QuelmEditor::makeNoise (juce::Image& out, int w, int h, int seed)
{
    // The image is always replaced with a cleared single-channel one; a zero size leaves it at
    // that.
    out = juce::Image (juce::Image::SingleChannel, w, h, true);

    if (w <= 0 || h <= 0)
        return;

    std::vector<float> acc ((size_t) w * (size_t) h, 0.0f);
    juce::Random generator (seed);

    for (int k = 0; k < 3; ++k)
    {
        // Three octaves of 5, 10 and 20 cells across, weighted 1, 0.5 and 0.25. Rows follow the
        // aspect ratio with at least 2: for 100 × 50 they are 2, 5 and 10.
        const int cells = 5 << k;
        const int rows = juce::jmax (2, cells * h / w);
        const float amplitude = 1.0f / (float) (1 << k);

        std::vector<float> lattice ((size_t) ((cells + 1) * (rows + 1)));

        for (auto& v : lattice)
            v = generator.nextFloat();

        // Value noise: random lattice values blended bilinearly with a smoothstep. fx stays below
        // cells, so ix + 1 stays inside the lattice.
        auto L = [&lattice, cells] (int j, int i) { return lattice[(size_t) (j * (cells + 1) + i)]; };
        auto smooth = [] (float t) { return (3.0f - 2.0f * t) * t * t; };

        for (int y = 0; y < h; ++y)
        {
            const float fy = (float) y / (float) h * (float) rows;
            const int iy = (int) fy;
            const float sy = smooth (fy - (float) iy);

            for (int x = 0; x < w; ++x)
            {
                const float fx = (float) x / (float) w * (float) cells;
                const int ix = (int) fx;
                const float sx = smooth (fx - (float) ix);

                const float top = L (iy, ix) + (L (iy, ix + 1) - L (iy, ix)) * sx;
                const float bottom = L (iy + 1, ix) + (L (iy + 1, ix + 1) - L (iy + 1, ix)) * sx;
                acc[(size_t) (y * w + x)] += (top + (bottom - top) * sy) * amplitude;
            }
        }
    }

    // Spread the grey levels evenly so the dissolve advances at an even rate over the area.
    auto sorted = acc;
    std::sort (sorted.begin(), sorted.end());
    // Each value becomes its rank scaled to 0..255: the smallest gets 0 and the largest 255. Equal
    // values share the rank of the first of them.
    const float scale = 255.0f / (float) juce::jmax (1, w * h - 1);

    const juce::Image::BitmapData data (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        auto* line = data.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            const float v = acc[(size_t) (y * w + x)];
            const auto rank = std::lower_bound (sorted.begin(), sorted.end(), v) - sorted.begin();
            line[x * data.pixelStride] = (juce::uint8) nearest ((float) rank * scale);
        }
    }
}

void QuelmEditor::updateMask (const juce::Image& noise, juce::Image& mask, float fade)
{
    if (! mask.isValid() || ! noise.isValid())
        return;

    // The threshold runs from -25.5 at fade 0 to 280.5 at fade 1, so every noise level 0..255
    // starts hidden and ends shown. The ×6 ramp blends each pixel across about 42 noise levels. At
    // fade 0.5, a pixel of 100 gives 293, clipped to 255.
    const float t = (fade * 1.2f) * 255.0f - 25.5f;
    const juce::Image::BitmapData in (noise, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (mask, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < mask.getHeight(); ++y)
    {
        auto* line = out.getLinePointer (y);
        // Where the mask is larger than the noise, the missing noise reads as 0.
        const auto* source = y < noise.getHeight() ? in.getLinePointer (y) : nullptr;

        for (int x = 0; x < mask.getWidth(); ++x)
        {
            const float n = source != nullptr && x < noise.getWidth() ? (float) source[x * in.pixelStride] : 0.0f;
            line[x * out.pixelStride] = (juce::uint8) juce::jlimit (0, 255, nearest ((t - n) * 6.0f + 128.0f));
        }
    }
}

void QuelmEditor::setupFace()
{
    // The dial is drawn blank and only takes input over the scene's knob.
    dial.setLookAndFeel (&blank);
    dial.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    dial.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    dial.setTitle ("Squeeze");
    dial.setDescription (knob.slider.getDescription());
    dial.setHelpText (knob.slider.getHelpText() + dialHelpTail);
    dial.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A 270-degree sweep centred on the top, matching knobDegrees' -135..+135.
    dial.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);

    dialAttachment.reset();

    if (squeezeParameter != nullptr)
    {
        dialAttachment = std::make_unique<juce::SliderParameterAttachment> (*squeezeParameter, dial, nullptr);
        // A double-click, or a single click with alt held, returns the dial to the parameter's
        // default.
        dial.setDoubleClickReturnValue (true, squeezeParameter->convertFrom0to1 (squeezeParameter->getDefaultValue()),
                                        juce::ModifierKeys::altModifier);
    }

    addAndMakeVisible (dial);
    // The glow keeps its bounds and accessibility text, but the scene draws the lamp.
    glow.drawnByScene = true;

    const float raw = rawSqueeze != nullptr ? rawSqueeze->load() : 0.0f;
    // The starting guess lets faceFor's hysteresis begin from the band that holds raw: raw 31
    // gives 1.55, rounded to 2, and faceFor returns 2.
    const int guess = juce::jlimit (0, 5, nearest (raw / 20.0f));
    stage = targetStage = previousStage = faceFor (raw, guess);

    // At the top stage the screws are already on the floor.
    screws = screwsDrawn = stage == 5 ? 1.0f : 0.0f;

    knobDeg = knobDegrees();

    const auto box = rect ("box");
    // Noise is made at half the box's design size, at least 8 pixels each way.
    const int w = juce::jmax (8, nearest (0.5f * box.getWidth()));
    const int h = juce::jmax (8, nearest (0.5f * box.getHeight()));
    makeNoise (noiseImage, w, h, 1313818963);

    // Flatten the noise over the cigarette so it changes as one piece.
    const auto cig = rect ("cigarettes");

    if (cig.getWidth() > 0.0f && cig.getHeight() > 0.0f)
    {
        const float a = 0.5f * cig.getWidth(), b = 0.5f * cig.getHeight();
        const auto c = cig.getCentre();
        const juce::Image::BitmapData data (noiseImage, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < h; ++y)
        {
            auto* line = data.getLinePointer (y);
            const float py = box.getY() + ((float) y + 0.5f) * box.getHeight() / (float) h;

            for (int x = 0; x < w; ++x)
            {
                const float px = box.getX() + ((float) x + 0.5f) * box.getWidth() / (float) w;
                const float dx = (px - c.x) / a, dy = (py - c.y) / b;
                // d is 0 inside 0.75 of the cigarette ellipse and rises to 1 at 1.25; k
                // smoothsteps from 1 down to 0. Where k = 1 the noise is set to 128, so that area
                // switches together at fade ≈ 0.5.
                const float d = (std::sqrt (dx * dx + dy * dy) - 0.75f) * 2.0f;
                const float k = d < 0.0f ? 1.0f : (d > 1.0f ? 0.0f : 1.0f - (3.0f - 2.0f * d) * d * d);
                auto& pixel = line[x * data.pixelStride];
                pixel = (juce::uint8) nearest ((128.0f - (float) pixel) * k + (float) pixel);
            }
        }
    }

    // Both masks match the noise size; updateMask writes only as far as both images reach.
    fadeMask = juce::Image (juce::Image::SingleChannel, w, h, true);
    makePuffField (w, h);
    puffMask = juce::Image (juce::Image::SingleChannel, w, h, true);
}

//==============================================================================
void QuelmEditor::tellScreenReader (float reductionDb)
{
    // Announces only on changes of a whole decibel. The jmin keeps the integer cast in range.
    const float r = std::round (reductionDb);

    if (r == lastSpokenDb)
        return;

    lastSpokenDb = r;

    if (r < 0.5f)
        glow.setHelpText ("Not squeezing.");
    else
        glow.setHelpText ("Squeezing about " + juce::String ((juce::int64) juce::jmin (r, 1.0e9f)) + " decibels.");
}

float QuelmEditor::knobDegrees() const
{
    const float v = squeezeParameter != nullptr ? squeezeParameter->getValue() : 0.0f;
    return (2.0f * v - 1.0f) * 135.0f;
}

juce::AffineTransform QuelmEditor::knobTransform (float degrees) const
{
    const auto pivot = point ("knobPivot");
    // The x of the "knobAngle" rectangle holds the angle the knob art was drawn at; only the
    // difference is applied.
    const float drawnAt = rect ("knobAngle").getX();
    return juce::AffineTransform::rotation ((degrees - drawnAt) * juce::MathConstants<float>::pi / 180.0f,
                                            pivot.x, pivot.y);
}

juce::AffineTransform QuelmEditor::needleTransform (float degrees) const
{
    const auto pivot = point ("needlePivot");
    return juce::AffineTransform::rotation (degrees * juce::MathConstants<float>::pi / 180.0f, pivot.x, pivot.y);
}

juce::AffineTransform QuelmEditor::raysTransform (float scale) const
{
    const auto c = point ("lampCentre");
    return juce::AffineTransform::scale (scale, scale, c.x, c.y);
}

//==============================================================================
juce::AffineTransform QuelmEditor::designToScreen() const
{
    const auto area = getDesignArea();
    const float s = getUiScale();
    return juce::AffineTransform::scale (s).translated ((float) area.getX(), (float) area.getY());
}

juce::Rectangle<float> QuelmEditor::rect (const juce::String& layoutName) const
{
    // A name missing from the layout falls back to an empty rectangle.
    return skin.manifest.rect (layoutName, {});
}

juce::Point<float> QuelmEditor::point (const juce::String& layoutName) const
{
    return rect (layoutName).getPosition();
}

juce::String QuelmEditor::stageName (const char* prefix, int stageIndex) const
{
    // The number is the stage times 20: ("box", 3) gives "box60".
    return juce::String (prefix) + juce::String (stageIndex * 20);
}

void QuelmEditor::drawLayer (juce::Graphics& g, const juce::String& artName, juce::Rectangle<float> area,
                             juce::AffineTransform layerTransform, float opacity) const
{
    const auto* art = skin.art (artName);

    if (art == nullptr || art->maxScale <= 0 || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f)
        || ! (opacity > 0.0f))
        return;

    // A picture drawn more than once per paint (the two plumes) keeps a copy for each drawing.
    const int drawing = timesDrawn[artName]++;

    // Most paints cover a small area: a layer outside it costs nothing, not even its clip.
    const auto toScreen = layerTransform.followedBy (designToScreen());

    // A layer whose screen area, grown by one pixel, misses the clip costs nothing.
    if (! g.clipRegionIntersects (area.transformedBy (toScreen).getSmallestIntegerContainer().expanded (1)))
        return;

    juce::Graphics::ScopedSaveState saved (g);

    // A layer scaled up on screen wants a denser picture.
    const float density = skin.pixelScale (g) * std::sqrt (std::abs (layerTransform.getDeterminant()));

    g.setOpacity (juce::jmin (opacity, 1.0f));

    const auto& picture = art->forScale (density);

    if (! picture.isValid())
        return;

    // Maps picture pixels onto the design area, then through the layer's own transform, then onto
    // the screen.
    const auto placement = juce::AffineTransform::scale (area.getWidth() / (float) picture.getWidth(),
                                                         area.getHeight() / (float) picture.getHeight())
                               .translated (area.getX(), area.getY())
                               .followedBy (toScreen);
    auto& copy = layerCopies[drawing == 0 ? artName : artName + "#" + juce::String (drawing)];

    // A large layer that is only moved (the box, the haze) is copied from device pixels made
    // at once for its placement: most paints show it through a small area.
    const auto onScreen = area.transformedBy (designToScreen());

    // 65536 square pixels is, for example, 256 × 256 on screen.
    if (layerTransform.isOnlyTranslation() && onScreen.getWidth() * onScreen.getHeight() >= 65536.0f)
    {
        copy.draw (g, picture, placement, 0, true, fadeCopy.unmasked());
        return;
    }

    // A mostly empty picture is drawn only where it has pixels; a small one is copied from
    // device pixels while it holds still.
    if (const auto& tiles = usedArea (picture).second; ! tiles.isEmpty())
        g.reduceClipRegion (tiles, placement);

    copy.draw (g, picture, placement);
}

void QuelmEditor::drawMasked (juce::Graphics& g, const juce::String& artName, const juce::Image& mask) const
{
    const auto b = rect ("box");
    const auto* art = skin.art (artName);

    if (! mask.isValid() || art == nullptr || art->maxScale <= 0 || ! (b.getWidth() > 0.0f) || ! (b.getHeight() > 0.0f))
        return;

    const auto& picture = art->forScale (skin.pixelScale (g));

    if (! picture.isValid())
        return;

    // Picture and mask are both stretched over the box, then mapped like every other layer.
    auto over = [&b] (const juce::Image& image)
    {
        return juce::AffineTransform::scale (b.getWidth() / (float) image.getWidth(), b.getHeight() / (float) image.getHeight())
            .translated (b.getX(), b.getY());
    };

    // The mask changes on most ticks of a dissolve or a puff: it is multiplied into a device
    // copy of the layer once per change, which is far cheaper than clipping to it.
    (&mask == &puffMask ? puffCopy : fadeCopy).draw (g, picture, over (picture).followedBy (designToScreen()),
                                                     mask, over (mask).followedBy (designToScreen()), contentHash (mask));
}

void QuelmEditor::repaintDesign (juce::Rectangle<float> area)
{
    if (! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    // Grown by 2 pixels to cover resampling, and kept within the design area.
    const auto onScreen = area.transformedBy (designToScreen()).getSmallestIntegerContainer().expanded (2)
                              .getIntersection (getDesignArea());

    if (! onScreen.isEmpty())
        repaint (onScreen);
}

const std::pair<juce::Rectangle<int>, juce::Path>& QuelmEditor::usedArea (const juce::Image& picture) const
{
    // Invalid pictures all share one empty answer.
    static const std::pair<juce::Rectangle<int>, juce::Path> nothing;

    if (! picture.isValid())
        return nothing;

    // Keyed by the pixel data's address; storing the picture keeps that data, and so the key, from
    // being freed and reused.
    auto found = usedAreas.find (picture.getPixelData());

    // The picture is kept with its answer, so that its address cannot come back for another.
    if (found == usedAreas.end())
        found = usedAreas.emplace (picture.getPixelData(), std::make_pair (picture, findUsedArea (picture))).first;

    return found->second.second;
}

void QuelmEditor::artReleased()
{
    // Clears every cache that holds pictures or data taken from them.
    usedAreas.clear();
    timesDrawn.clear();
    fadeCopy.release();
    puffCopy.release();
    layerCopies.clear();
}

void QuelmEditor::layoutContent (juce::Rectangle<int> c)
{
    if (faceArt)
    {
        const auto toScreen = designToScreen();
        dial.setBounds (rect ("knobHit").transformedBy (toScreen).getSmallestIntegerContainer());
        glow.setBounds (rect ("lamp").transformedBy (toScreen).getSmallestIntegerContainer());
        return;
    }

    const float s = getUiScale();
    // Plain layout: a dust strip 40 scaled units tall, the knob centred in the left three fifths
    // below it, and the glow in the right two fifths. At 560 × 420 and scale 1: strip 40, knob
    // 250, glow min(209, 224) = 209.
    const int h = juce::jmin (juce::roundToInt (40.0f * s), c.getHeight());
    dustArea = { c.getX(), c.getY(), c.getWidth(), h };

    const int restHeight = c.getHeight() - h;
    const int top = c.getY() + h;
    const int right = juce::jmin (2 * c.getWidth() / 5, c.getWidth());
    const int left = c.getWidth() - right;

    const int n = juce::jmin (juce::roundToInt (250.0f * s), left, restHeight);
    knob.setBounds (c.getX() + (left - n) / 2, top + (restHeight - n) / 2, n, n);

    const int m = juce::jmin (11 * restHeight / 20, right);
    glow.setBounds (c.getX() + left + (right - m) / 2, top + (restHeight - m) / 2, m, m);
}

//==============================================================================
void QuelmEditor::paint (juce::Graphics& g)
{
    // Drawing counts restart each paint, so copy keys match from one paint to the next.
    timesDrawn.clear();
    qv::EditorBase::paint (g);

    if (! faceArt)
    {
        paintDust (g);
        return;
    }

    // The scene stays on its canvas: the drifting haze would otherwise reach into the margins
    // of a letterboxed window, where no repaint of the scene ever reaches.
    g.reduceClipRegion (getDesignArea());

    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path face;
        face.addEllipse (rect ("meterFace"));
        // The needle is clipped to the round meter face.
        g.reduceClipRegion (face, designToScreen());
        drawLayer (g, "needle", rect ("needle"), needleTransform (needleDegDrawn), 1.0f);
    }

    drawLayer (g, "meterCover", rect ("meterCover"), {}, 1.0f);

    const auto box = rect ("box");

    // During a dissolve the old box is drawn in full and the new one through the mask on top of
    // it.
    if (fade < 1.0f && previousStage != stage)
    {
        drawLayer (g, stageName ("box", previousStage), box, {}, 1.0f);
        drawMasked (g, stageName ("box", stage), fadeMask);
    }
    else
    {
        drawLayer (g, stageName ("box", stage), box, {}, 1.0f);
    }

    if (puffDrawn > 0.0f)
        drawMasked (g, "puff", puffMask);

    if (lidsShown)
    {
        for (const char* side : { "L", "R" })
        {
            const auto own = stageName ((juce::String ("lid") + side).toRawUTF8(), stage);

            // A stage's own lid picture is used when present; otherwise the shared lid is
            // stretched over that stage's eye.
            if (artPresent (skin, own))
                drawLayer (g, own, rect (own), {}, 1.0f);
            else
                drawLayer (g, juce::String ("lid") + side, rect (stageName ((juce::String ("eye") + side).toRawUTF8(), stage)),
                           {}, 1.0f);
        }
    }

    // Remaining layers are drawn in stacking order, from the knob up to the haze on top.
    drawLayer (g, "knobBody", rect ("knobBody"), {}, 1.0f);
    drawLayer (g, "knob", rect ("knob"), knobTransform (knobDeg), 1.0f);
    drawLayer (g, "label", rect ("label"), {}, 1.0f);
    drawLayer (g, "lamp", rect ("lamp"), {}, 1.0f);

    if (litDrawn > 0.0f)
    {
        drawLayer (g, "lampLit", rect ("lampLit"), {}, litDrawn);
        drawLayer (g, "lampRays", rect ("lampRays"), raysTransform (raysDrawn), litDrawn);
    }

    paintAsh (g);
    drawLayer (g, "ashHeap", rect ("ashHeap"), {}, heapDrawn);
    paintScrews (g);
    paintMoth (g);
    paintSmoke (g);
    paintHaze (g);
}
