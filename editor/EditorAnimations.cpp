// The face's smaller animations: puffed cheeks, smoke and ash, haze, screws and moth.
// Each keeps a current value that the tick moves and a drawn copy that only painting reads.

#include "PluginEditor.h"

#include "processor/Engine.h"

#include <cmath>

namespace
{
    // Full-turn constant in double precision, used by the time-based sways and drifts, where the
    // clock runs in seconds as a double.
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    constexpr float pi = 3.1415927f;
    constexpr float degToRad = 0.017453292f;

    int nearest (float x) { return juce::roundToInt (x); }

    /** Moves value towards target with time constant tau; lands on the target within 0.001. */
    float approach (float value, float target, float dt, float tau)
    {
        // Exponential smoothing: each step covers the fraction 1 - exp(-dt / tau) of the remaining
        // gap. For example, dt = 0.02 and tau = 0.5 give about 3.9 %, however often the tick runs.
        const float result = value + (target - value) * (1.0f - std::exp (-dt / tau));
        // Snapping within 0.001 lets the value reach the target exactly, so the exact comparisons
        // against drawn values elsewhere eventually settle.
        return std::abs (target - result) < 0.001f ? target : result;
    }

    /** An element fades out for good below 0.004, but only on its way down: from 0, the first
        step towards a faint target is smaller than that and would never get it started. */
    bool cutOff (float result, float target) { return result < 0.004f && ! (target >= 0.004f); }

    // Hermite ease 3x² - 2x³: 0 at 0, 1 at 1 and 0.5 at 0.5, with flat ends. Callers keep x within
    // [0, 1].
    float smoothStep (float x) { return (3.0f - 2.0f * x) * x * x; }

    juce::Rectangle<float> grown (juce::Rectangle<float> r, float by)
    {
        // Grows the rectangle by `by` on every side. The size is clamped at zero, so a negative
        // `by` shrinks it but never gives a negative width or height.
        return { r.getX() - by, r.getY() - by,
                 juce::jmax (0.0f, r.getWidth() + 2.0f * by), juce::jmax (0.0f, r.getHeight() + 2.0f * by) };
    }

    // Builds part names such as "screw" + 2 → "screw2" or "tip" + 40 → "tip40".
    juce::String numbered (const char* prefix, int index) { return juce::String (prefix) + juce::String (index); }
}

//==============================================================================
// Puffed cheeks

void QuelmEditor::makePuffField (int w, int h)
{
    // With an empty size the field becomes invalid, and updatePuffMask then clears the mask
    // instead of reading it.
    if (w <= 0 || h <= 0)
    {
        puffField = {};
        return;
    }

    // Single-channel image cleared to zero. Each pixel ends up holding 255 × u, the puff distance
    // computed below.
    puffField = juce::Image (juce::Image::SingleChannel, w, h, true);

    const auto box = rect ("box");
    const juce::Rectangle<float> cheeks[] = { rect ("puffCheekL"), rect ("puffCheekR") };

    // Parts of the face that never puff; the list ends at the first missing entry.
    std::vector<juce::Rectangle<float>> keep;

    for (int i = 0;; ++i)
    {
        const auto k = rect (numbered ("puffKeep", i));

        // Written as a negation so that a NaN size also ends the list.
        if (! (k.getWidth() > 0.0f && k.getHeight() > 0.0f))
            break;

        keep.push_back (k);
    }

    const juce::Image::BitmapData data (puffField, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        auto* line = data.getLinePointer (y);
        // Pixel centres (the + 0.5) are mapped into the box. For example, with h = 100 and a box
        // at y = 10 and 200 tall, row 0 samples y = 11.
        const float py = box.getY() + ((float) y + 0.5f) * box.getHeight() / (float) h;

        for (int x = 0; x < w; ++x)
        {
            const float px = box.getX() + ((float) x + 0.5f) * box.getWidth() / (float) w;
            // u is the distance to the nearest cheek, normalised so each ellipse is a unit circle:
            // 0 at a cheek centre, 1 on its rim and anything farther, capped at 1.
            float u = 1.0f;

            for (const auto& c : cheeks)
            {
                if (! (c.getWidth() > 0.0f && c.getHeight() > 0.0f))
                    continue;

                const auto centre = c.getCentre();
                const float dx = (px - centre.x) / (0.5f * c.getWidth());
                const float dy = (py - centre.y) / (0.5f * c.getHeight());
                u = juce::jmin (u, std::sqrt (dx * dx + dy * dy));
            }

            for (const auto& k : keep)
            {
                // e is the distance outside the keep rectangle in units of 6 design pixels; it is
                // negative inside.
                const float e = juce::jmax (py - k.getBottom(), k.getY() - py, px - k.getRight(), k.getX() - px) / 6.0f;
                // g is 1 inside the keep rectangle and eases to 0 over the 6 pixels around it. For
                // example, 3 pixels outside gives e = 0.5 and g = 0.5.
                const float g = e < 0.0f ? 1.0f : (e > 1.0f ? 0.0f : 1.0f - smoothStep (e));
                // Taking the maximum pushes kept parts towards 1, the value that never falls below
                // the puff threshold.
                u = juce::jmax (u, g);
            }

            line[x * data.pixelStride] = (juce::uint8) nearest (255.0f * u);
        }
    }
}

// Turns the distance field into the drawn mask. Field values below lo become 255, above hi 0, with
// a smooth edge in between. A larger amount raises lo, so the full-strength area spreads out from
// the cheek centres.
void QuelmEditor::updatePuffMask (float amount)
{
    if (! puffMask.isValid())
        return;

    // No puff, or no field to read, leaves an all-zero mask.
    if (amount <= 0.0f || ! puffField.isValid())
    {
        puffMask.clear (puffMask.getBounds());
        return;
    }

    const float lo = amount / 2.0f;
    const float hi = lo + 0.3f;
    // Only the overlap of the two images is written, so images of different sizes are never read
    // or written out of bounds.
    const int w = juce::jmin (puffMask.getWidth(), puffField.getWidth());
    const int h = juce::jmin (puffMask.getHeight(), puffField.getHeight());

    const juce::Image::BitmapData in (puffField, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (puffMask, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        const auto* source = in.getLinePointer (y);
        auto* line = out.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            // Example: amount 0.4 gives lo = 0.2 and hi = 0.5. A field byte of 89 (0.349) gives f
            // ≈ 0.497, smoothStep ≈ 0.495, and a mask byte of 129.
            const float f = ((float) source[x * in.pixelStride] / 255.0f - lo) / (hi - lo);
            line[x * out.pixelStride] = f < 0.0f ? (juce::uint8) 255
                                      : f > 1.0f ? (juce::uint8) 0
                                                 : (juce::uint8) nearest (255.0f * (1.0f - smoothStep (f)));
        }
    }
}

void QuelmEditor::updatePuff (float dt, bool active)
{
    float target = 0.0f, result;

    if (active)
    {
        // Follows the shown reduction with a half-second lag, so the cheeks do not twitch on every
        // meter change.
        puffReductionDb = approach (puffReductionDb, shownReductionDb, dt, 0.5f);
        const float share = puffReductionDb / 6.0f;
        // Puff grows linearly up to 0.4 at 6 dB of reduction and stays there. For example, 3 dB
        // gives a target of 0.2; negative reduction gives 0.
        target = share < 0.0f ? 0.0f : 0.4f * juce::jmin (1.0f, share);
        // Puffing up is quicker (tau 1.5 s) than relaxing (tau 2.5 s).
        result = approach (puff, target, dt, target > puff ? 1.5f : 2.5f);
    }
    else
    {
        puffReductionDb = 0.0f;
        result = approach (puff, 0.0f, dt, 0.6f);
    }

    if (cutOff (result, target))
    {
        puff = 0.0f;

        // Repaints only on the tick that actually hides the puff, not on every idle tick.
        if (puffDrawn != 0.0f)
        {
            puffDrawn = 0.0f;
            repaintDesign (rect ("box"));
        }

        return;
    }

    puff = result;

    // The mask is rebuilt and the box repainted only after a visible change of 0.004, which keeps
    // the per-pixel loop out of most ticks.
    if (std::abs (puff - puffDrawn) >= 0.004f)
    {
        puffDrawn = puff;
        updatePuffMask (puff);
        repaintDesign (rect ("box"));
    }
}

//==============================================================================
// Smoke

juce::Point<float> QuelmEditor::tipOffset (int stageIndex) const
{
    // Stage n uses the point "tip" + 20n, so stage 2 reads "tip40". The result is that point's
    // offset from "tipDrawn".
    return point (numbered ("tip", stageIndex * 20)) - point ("tipDrawn");
}

float QuelmEditor::smokePhase (int copy, double time)
{
    // Two copies run half a 6-second cycle apart. At time 3, copy 0 is at 0.5 and copy 1 has just
    // restarted at 0.
    const double p = 0.5 * copy + time / 6.0;
    return (float) (p - std::floor (p));
}

juce::AffineTransform QuelmEditor::smokeTransform (int copy, double time) const
{
    // Moves the plume root to the origin, scales it from 0.55 up to 0.715 over a cycle, rotates
    // it, then places it at the current tip, pushed up to 26 units along the lean.
    const float p = smokePhase (copy, time);
    const auto root = point ("plumeRoot");
    const auto tip = point ("tipDrawn") + tipOffset (stage);

    // Leans 40 degrees against the clock and sways 4 degrees either way every 9 s.
    const float a = ((float) (4.0 * std::sin (twoPi * time / 9.0)) - 40.0f) * pi / 180.0f;
    const float rise = 26.0f * p;

    return juce::AffineTransform::translation (-root.x, -root.y)
        .scaled ((1.0f + 0.3f * p) * 0.55f)
        .rotated (a)
        .translated (tip.x + rise * std::cos (a), tip.y + rise * std::sin (a));
}

juce::Rectangle<float> QuelmEditor::smokeArea (double time) const
{
    const auto plume = rect ("plume");
    // Covers both copies, because paintSmoke always draws both.
    const auto area = plume.transformedBy (smokeTransform (0, time))
                          .getUnion (plume.transformedBy (smokeTransform (1, time)));

    // No plume picture, nothing to repaint.
    if (area.isEmpty())
        return {};

    return grown (area, 2.0f);
}

void QuelmEditor::updateSmoke (float dt, float raw, bool active)
{
    // The target opacity rises from 0.35 at raw 0 to 0.8 at raw 100. For example, raw 50 gives
    // 0.575.
    const float target = active ? 0.35f + 0.45f * raw / 100.0f : 0.0f;
    const float s = approach (smoke, target, dt, active ? 2.0f : 0.5f);

    // Parity flips on every tick, including while the smoke is off.
    smokeParity = ! smokeParity;

    if (cutOff (s, target))
    {
        smoke = 0.0f;

        if (smokeDrawn > 0.0f)
        {
            // The old area depends on smokeDrawnTime, so it is taken before that time is
            // overwritten.
            const auto old = smokeArea (smokeDrawnTime);
            smokeDrawn = 0.0f;
            smokeDrawnTime = smokeTime;
            repaintDesign (old);
        }

        return;
    }

    smoke = s;
    // The plume clock advances only while smoke is visible, so the motion resumes where it left
    // off.
    smokeTime += dt;

    // The plume moves all the time, so it is refreshed on every second tick, not past a threshold.
    if (smokeParity)
    {
        const auto old = smokeDrawn > 0.0f ? smokeArea (smokeDrawnTime) : juce::Rectangle<float>();
        smokeDrawn = smoke;
        smokeDrawnTime = smokeTime;
        // The union clears the previous plume and draws the new one in a single repaint.
        repaintDesign (old.getUnion (smokeArea (smokeTime)));
    }
}

void QuelmEditor::paintSmoke (juce::Graphics& g) const
{
    if (! (smokeDrawn > 0.0f))
        return;

    const auto plume = rect ("plume");

    for (int copy = 0; copy < 2; ++copy)
    {
        // Each copy fades in and out with sin(π × phase): zero at the start and end of its cycle,
        // strongest halfway.
        const float opacity = std::sin (pi * smokePhase (copy, smokeDrawnTime)) * smokeDrawn;
        drawLayer (g, "plume", plume, smokeTransform (copy, smokeDrawnTime), opacity);
    }
}

//==============================================================================
// Ash and heap

bool QuelmEditor::ashTriggered (bool active, float shownBefore) const
{
    // A fall needs at least 10 dB of shown reduction, a jump of more than 3 dB since shownBefore,
    // and 2.5 s since the last fall started.
    return active && shownReductionDb >= 10.0f && shownReductionDb - shownBefore > 3.0f && clock - ashStart > 2.5;
}

void QuelmEditor::updateAsh (float dt, bool trigger, bool)
{
    // A trigger during a fall is ignored. A new fall starts only once the phase has reached 1.
    if (trigger && ashPhase >= 1.0f)
    {
        // The stage is captured at the start, so the ash keeps falling from the same tip even if
        // the stage changes mid-fall.
        ashStage = stage;
        ashStart = clock;
        ashPhase = 0.0f;
    }

    if (ashPhase < 1.0f)
    {
        // A fall lasts 0.7 s. The phase is clamped at 1, so the exact comparison below settles.
        ashPhase = juce::jmin (ashPhase + dt / 0.7f, 1.0f);

        // The heap starts once per fall, when the ash has come 60 % of its way.
        if (ashPhase >= 0.6f && ashStart > heapTime)
            heapTime = clock;
    }

    if (ashPhase != ashDrawn)
    {
        ashDrawn = ashPhase;
        repaintDesign (ashClip());
    }

    const float e = (float) (clock - heapTime);
    // The heap grows over 0.12 s, holds until 1.32 s, then fades to nothing by 2.32 s. For
    // example, 1.82 s after it starts, heap = 0.5.
    heap = e < 0.12f ? e / 0.12f : (e < 1.32f ? 1.0f : juce::jmax (0.0f, 2.32f - e));

    // Small steps are skipped, but reaching exactly 0 or 1 always repaints, so both end states are
    // drawn.
    if (std::abs (heap - heapDrawn) > 0.01f || (heap != heapDrawn && (heap == 1.0f || heap == 0.0f)))
    {
        heapDrawn = heap;
        repaintDesign (rect ("ashHeap"));
    }
}

juce::AffineTransform QuelmEditor::ashTransform() const
{
    const auto off = tipOffset (ashStage);
    const float q = ashDrawn / 0.6f;
    // Over the first 60 % of the fall, the ash drops 26 units with an easing that slows at the
    // end, then rests. For example, ashDrawn = 0.3 gives q = 0.5 and dy = -6.5.
    const float dy = q < 0.0f ? -26.0f : (q > 1.0f ? 0.0f : -26.0f * (1.0f - q) * (1.0f - q));
    return juce::AffineTransform::translation (off.x, off.y + dy);
}

juce::Rectangle<float> QuelmEditor::ashClip() const
{
    // The clip starts one unit below the tip that the ash falls from.
    const float top = point (numbered ("tip", ashStage * 20)).y + 1.0f;
    const auto a = rect ("ashFall");
    // Covers the ash both at its resting place and shifted to the captured stage's tip.
    const auto u = a.getUnion (a + tipOffset (ashStage));
    const float bottom = u.getBottom() + 2.0f;

    // Widened by 4 units on each side and 2 units below. The min and max turn an inverted span
    // into zero height instead of a negative one.
    return { u.getX() - 4.0f, juce::jmin (bottom, top), juce::jmax (u.getWidth() + 8.0f, 0.0f),
             juce::jmax (bottom - top, 0.0f) };
}

void QuelmEditor::paintAsh (juce::Graphics& g) const
{
    if (! (ashDrawn < 1.0f))
        return;

    float opacity = 1.0f;

    // Fades in over the first 10 % of the fall and out over the last 45 % with a smooth ease. For
    // example, ashDrawn = 0.775 gives q = 0.5 and opacity 0.5.
    if (ashDrawn < 0.1f)
    {
        opacity = ashDrawn / 0.1f;
    }
    else
    {
        const float q = (ashDrawn - 0.55f) / 0.45f;

        if (q > 0.0f)
            opacity = 1.0f - q * q * (3.0f - 2.0f * q);
    }

    // The ash comes out of the tip: nothing above it shows.
    juce::Graphics::ScopedSaveState saved (g);
    // The clip is in design units, so it is mapped to screen space and rounded outwards before
    // reducing the region.
    g.reduceClipRegion (ashClip().transformedBy (designToScreen()).getSmallestIntegerContainer());
    drawLayer (g, "ashFall", rect ("ashFall"), ashTransform(), opacity);
}

//==============================================================================
// Haze

float QuelmEditor::makeupEstimate (float rawSqueeze)
{
    // Raw squeeze is given per hundred, so 100 becomes s = 1.
    const float s = rawSqueeze / 100.0f;

    if (s < 0.0f)
        return 0.0f;

    // The engine's make-up law for a part at -18 dB, zero at no squeeze.
    const double law = s > 0.0f ? 1.5 * std::log (1.0 + std::exp (0.5 * (36.0 * (double) s - (double) 13.1f))) - 0.0021436405
                                : 0.0;

    // Beyond full squeeze the table is not used, only the law with a fixed offset.
    if (s > 1.0f)
        return (float) (law - 1.48);

    // Row 3 of the trim table is read at steps of 0.1 in s and interpolated linearly. For example,
    // s = 0.37 gives i = 3 and f = 0.7. Capping i at 9 makes s = 1 read row[10] with f = 1, so the
    // row needs 11 entries.
    const auto& row = quelm::constants::trimDb[3];
    const double x = 10.0 * (double) s;
    const int i = juce::jmin ((int) x, 9);
    const double f = x - i;
    return (float) (law + (double) row[i] + ((double) row[i + 1] - (double) row[i]) * f);
}

float QuelmEditor::hazeTarget (float rawSqueeze, float shownDb)
{
    // Computed once on first use. It is the make-up estimate at full squeeze, used to scale the
    // haze.
    static const float makeupFull = makeupEstimate (100.0f);

    // d is how far the estimated make-up exceeds the reduction actually shown.
    const float d = makeupEstimate (rawSqueeze) - shownDb;

    if (d < 0.0f)
    {
        // When reduction outweighs make-up, the haze falls linearly from 0.3 to 0 at 6 dB below.
        // For example, d = -3 gives 0.15.
        const float t = 0.3f * (1.0f + d / 6.0f);
        return t > 0.0f ? t : 0.0f;
    }

    const float share = d / makeupFull;
    // Otherwise it rises from 0.3 to full haze as d approaches the full-squeeze make-up. For
    // example, half of it gives 0.65.
    return share < 1.0f ? 0.3f + 0.7f * share : 1.0f;
}

juce::AffineTransform QuelmEditor::hazeTransform (double t)
{
    // Drifts ±7 units sideways every 13 s and ±2.45 units vertically every 10.01 s. The unequal
    // periods keep the path from repeating quickly.
    return juce::AffineTransform::translation ((float) (7.0 * std::sin (twoPi * t / 13.0)),
                                               (float) (2.45 * std::sin (twoPi * t / 10.01 + 1.3)));
}

float QuelmEditor::hazeBreath (double t)
{
    // Breathes between full strength at t = 0 and 0.75 at 3.5 s, with a 7-second period.
    return 1.0f - (1.0f - (float) std::cos (twoPi * t / 7.0)) * 0.125f;
}

void QuelmEditor::updateHaze (float dt, float raw, bool active)
{
    const float target = active ? hazeTarget (raw, shownReductionDb) : 0.0f;
    // While active, the haze rises slowly (tau 0.45 s) and falls fast (tau 0.1 s). When inactive,
    // it fades with tau 0.6 s.
    const float result = active ? approach (haze, target, dt, target > haze ? 0.45f : 0.1f)
                                : approach (haze, 0.0f, dt, 0.6f);

    if (cutOff (result, target))
    {
        haze = 0.0f;
    }
    else
    {
        haze = result;
        // The haze clock advances only while the haze shows, like the smoke clock.
        hazeTime += dt;
    }

    hazeParity = ! hazeParity;

    // The haze covers the whole canvas: refresh it only when the picture visibly moved.
    bool refresh;

    if (hazeParity && haze > 0.0f)
    {
        const auto now = hazeTransform (hazeTime);
        const auto shown = hazeTransform (hazeDrawnTime);
        const float drift = std::abs (now.getTranslationX() - shown.getTranslationX())
                          + std::abs (now.getTranslationY() - shown.getTranslationY());

        // A sideways plus vertical drift of 0.5 units, or an opacity change of 0.02, counts as
        // visible.
        refresh = drift >= 0.5f
               || std::abs (hazeBreath (hazeTime) * haze - hazeBreath (hazeDrawnTime) * hazeDrawn) >= 0.02f;
    }
    else
    {
        // On other ticks only one case repaints: haze that has just reached 0 while a drawn haze
        // still shows, so it gets cleared once.
        refresh = haze == 0.0f && hazeDrawn != 0.0f;
    }

    if (refresh)
    {
        hazeDrawn = haze;
        hazeDrawnTime = hazeTime;
        // The 8-unit margin exceeds the largest sideways drift of 7 units.
        repaintDesign (grown (rect ("haze"), 8.0f));
    }
}

void QuelmEditor::paintHaze (juce::Graphics& g) const
{
    drawLayer (g, "haze", rect ("haze"), hazeTransform (hazeDrawnTime), hazeBreath (hazeDrawnTime) * hazeDrawn);
}

juce::Rectangle<int> QuelmEditor::componentArea (juce::Rectangle<float> design) const
{
    const auto area = getDesignArea();
    const float s = getUiScale();
    // Design to component coordinates: scale by the UI scale, then offset by the design area's
    // origin. For example, scale 2 with the area at (10, 0) maps (5, 5, 10, 10) to (20, 10, 20,
    // 20).
    const auto mapped = design.transformedBy (juce::AffineTransform::scale (s).translated ((float) area.getX(),
                                                                                          (float) area.getY()));
    // Rounded outwards, then clipped to the design area.
    return mapped.getSmallestIntegerContainer().getIntersection (area);
}

juce::Rectangle<int> QuelmEditor::getHazeArea() const { return componentArea (rect ("haze")); }
juce::Rectangle<int> QuelmEditor::getBoxArea() const  { return componentArea (rect ("box")); }
juce::Rectangle<int> QuelmEditor::getMothArea() const { return componentArea (grown (rect ("moth"), 6.0f)); }

//==============================================================================
// Screws

int QuelmEditor::screwCount() const
{
    // The count is read from the x position of "screwCount", rounded, and never below 0.
    return juce::jmax (0, nearest (rect ("screwCount").getX()));
}

juce::AffineTransform QuelmEditor::screwTransform (int i, float f) const
{
    const auto s = rect (numbered ("screw", i));
    const auto floor = rect (numbered ("screwFloor", i));
    const float u = s.getX() + 0.5f * s.getWidth();
    const float v = s.getY() + 0.5f * s.getHeight();

    float r = 0.0f, wobble = 0.0f, turn = 0.0f, k = 1.0f, bounce = 0.0f;

    // A negative f leaves every term at rest, which is the identity transform.
    if (f >= 0.0f)
    {
        f = juce::jmin (f, 1.0f);
        // r is the travel over the first 80 % of the fall. On the way, the screw wobbles out and
        // back, turns by the floor rectangle's width in degrees, and grows to 1.15.
        r = f / 0.8f;
        turn = floor.getWidth();

        if (r < 1.0f)
        {
            wobble = std::sin (pi * r);
            turn *= r;
            k = 1.0f + 0.15f * r;
        }
        else
        {
            r = 1.0f;
            k = 1.15f;
        }

        // The last 20 % bounces the screw up to 3 units, peaking at f = 0.9.
        if (f >= 0.8f)
            bounce = 3.0f * std::sin (pi * (f - 0.8f) / 0.2f);
    }

    // Screw 0 spins clockwise on its way down, the others against the clock.
    const float spin = i == 0 ? 1.0f : -1.0f;

    // Horizontal travel is linear in r, vertical travel goes as r², so the drop speeds up. At f =
    // 0.4, r = 0.5: halfway across, a quarter of the way down, scale 1.075.
    return juce::AffineTransform::translation (-u, -v)
        .scaled (k)
        .rotated ((spin * 90.0f * wobble + turn) * degToRad)
        .translated (u + (floor.getX() - u) * r, v + (floor.getY() - v) * r * r - bounce);
}

juce::Rectangle<float> QuelmEditor::screwArea (float f) const
{
    // f ≤ 0 (or NaN) means no screws have moved, so there is nothing to repaint.
    if (! (f > 0.0f))
        return {};

    juce::Rectangle<float> area;

    for (int i = 0; i < screwCount(); ++i)
    {
        const auto s = rect (numbered ("screw", i));

        if (! s.isEmpty())
            area = area.getUnion (s.transformedBy (screwTransform (i, f)).expanded (3.0f));

        const auto floor = rect (numbered ("screwFloor", i));
        // Covers the shadow: an ellipse with radius 11 squashed to 3.85 tall around floor y + 3,
        // inside this 26 × 10 box.
        area = area.getUnion ({ floor.getX() - 13.0f, floor.getY() - 2.0f, 26.0f, 10.0f });
    }

    return area;
}

void QuelmEditor::updateScrews (float dt)
{
    // The screws fall only at stage 5 and climb back otherwise. They move linearly, and a full run
    // takes 0.18 s.
    const float target = stage == 5 ? 1.0f : 0.0f;

    if (screws < target)
        screws = juce::jmin (screws + dt / 0.18f, target);
    else if (screws > target)
        screws = juce::jmax (screws - dt / 0.18f, target);

    // Both values are clamped to the target, so the exact comparison stops repainting once the
    // screws settle.
    if (screwsDrawn != screws)
    {
        const auto old = screwArea (screwsDrawn);
        screwsDrawn = screws;
        repaintDesign (old.getUnion (screwArea (screwsDrawn)));
    }
}

void QuelmEditor::paintScrews (juce::Graphics& g) const
{
    const float f = screwsDrawn;

    if (! (f > 0.0f))
        return;

    // The shadows fade in over the last 30 % of the fall.
    const float e = (f - 0.7f) / 0.3f;
    // The shadow stays hidden until f = 0.7, then eases to an alpha of 0.35 at f = 1. For example,
    // f = 0.85 gives 0.175.
    const float alpha = e < 0.0f ? 0.0f : (e > 1.0f ? 0.35f : 0.35f * e * e * (3.0f - 2.0f * e));

    const float scale = getUiScale();
    const auto area = getDesignArea();

    for (int i = 0; i < screwCount(); ++i)
    {
        if (alpha > 0.0f)
        {
            const auto floor = rect (numbered ("screwFloor", i));
            // The shadow is placed in component coordinates by hand, from the UI scale and the
            // design area's origin.
            const float cx = floor.getX() * scale + (float) area.getX();
            const float cy = (floor.getY() + 3.0f) * scale + (float) area.getY();
            const float radius = 11.0f * scale;

            juce::Graphics::ScopedSaveState saved (g);
            // Squashes the circle to 35 % height about its centre, making a flat floor shadow.
            g.addTransform (juce::AffineTransform::scale (1.0f, 0.35f, cx, cy));
            // A radial gradient from the shadow alpha at the centre to transparent at the radius.
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (alpha), cx, cy,
                                                     juce::Colours::black.withAlpha (0.0f), cx + radius, cy, true));
            g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
        }

        const auto name = numbered ("screw", i);
        drawLayer (g, name, rect (name), screwTransform (i, f), 1.0f);
    }
}

//==============================================================================
// Moth

void QuelmEditor::tickMoth (float dt, bool active)
{
    // Duration in seconds of each move. Index 0 is unused, since moves are numbered 1 to 4.
    static constexpr float lengths[] = { 0.0f, 1.2f, 0.6f, 0.9f, 1.0f };

    float wings = 0.0f, legs = 0.0f, shift = 0.0f;

    if (! active)
    {
        mothMove = 0;
    }
    else
    {
        if (mothMove == 0 && activeClock >= nextMothMove)
        {
            // nextInt (4) yields 0 to 3, so moves 1 to 4 are equally likely.
            mothMove = 1 + random.nextInt (4);
            mothMoveTime = 0.0f;
            mothMoveLength = lengths[mothMove];
        }

        if (mothMove != 0)
        {
            mothMoveTime += dt;
            const float t = mothMoveTime;
            // r is the move's progress. The envelope sin(π × r) is zero at both ends, so each move
            // starts and stops still.
            const float r = t / mothMoveLength;

            if (r < 1.0f)
            {
                const float e = std::sin (pi * r);

                switch (mothMove)
                {
                    // Move 1: legs swing ±12° at 7 Hz for 1.2 s. Move 2: wings flutter ±4° at 16
                    // Hz for 0.6 s. Move 3: wings flick down towards 20° with a sharpened 2.2 Hz
                    // beat for 0.9 s. Move 4: legs swing ±9° at 4 Hz while the moth shifts up to
                    // 2.5 units, for 1 s.
                    case 1:  legs = 12.0f * e * std::sin ((float) (14.0 * juce::MathConstants<double>::pi) * t); break;
                    case 2:  wings = 4.0f * e * std::sin ((float) (32.0 * juce::MathConstants<double>::pi) * t); break;
                    case 3:  wings = -20.0f * e * std::pow (std::abs (std::sin ((float) (4.4 * juce::MathConstants<double>::pi) * t)), 1.5f); break;
                    default: legs = 9.0f * e * std::sin ((float) (8.0 * juce::MathConstants<double>::pi) * t);
                             shift = 2.5f * e;
                             break;
                }
            }
            else
            {
                mothMove = 0;
                const float u = random.nextFloat();
                // The next move comes 7 to 13 s later on the active clock.
                nextMothMove = activeClock + 10.0 + (double) (3.0f * (2.0f * u - 1.0f));
            }
        }
    }

    // While idle, or after a move ends, all three values are 0, so repaints stop after the frame
    // that resets the pose.
    if (wings == wingDeg && legs == legDeg && shift == mothShift)
        return;

    wingDeg = wings;
    legDeg = legs;
    mothShift = shift;
    repaintDesign (grown (rect ("moth"), 6.0f));
}

void QuelmEditor::paintMoth (juce::Graphics& g) const
{
    // Legs and wings rotate about their own roots, then move with the body's shift. Drawing legs,
    // body, then wings layers them in that order.
    const auto shift = juce::AffineTransform::translation (mothShift, 0.0f);
    const auto legRoot = point ("mothLegRoot");
    const auto wingRoot = point ("mothWingRoot");

    drawLayer (g, "mothLegs", rect ("mothLegs"),
               juce::AffineTransform::rotation (legDeg * degToRad, legRoot.x, legRoot.y).followedBy (shift), 1.0f);
    drawLayer (g, "mothBody", rect ("mothBody"), shift, 1.0f);
    drawLayer (g, "mothWings", rect ("mothWings"),
               juce::AffineTransform::rotation (wingDeg * degToRad, wingRoot.x, wingRoot.y).followedBy (shift), 1.0f);
}
