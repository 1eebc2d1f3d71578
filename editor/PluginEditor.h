#pragma once

// Quelm's editor: an animated scene of art layers over the kit's frame, with one invisible
// round dial over the knob art and a lamp element that tells screen readers the squeeze.

#include "kit/qv_common.h"
#include "processor/PluginProcessor.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QuelmEditor : public qv::EditorBase
{
public:
    /** A timer that calls a function; the editor's own frame clock. */
    class Timed : public juce::Timer
    {
    public:
        ~Timed() override;
        void timerCallback() override;

        std::function<void()> onTimer;
    };

    /** The invisible slider over the knob art; it takes the mouse only inside its circle. */
    class RoundDial : public juce::Slider
    {
    public:
        ~RoundDial() override;
        bool hitTest (int x, int y) override;
    };

    /** Draws the dial as nothing: the scene draws and turns the knob art. */
    class Blank : public juce::LookAndFeel_V4
    {
    public:
        ~Blank() override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position,
                               float startAngle, float endAngle, juce::Slider&) override;
    };

    /** The lamp as screen readers see it; without face art it paints itself as an LED. */
    class Glow : public juce::Component
    {
    public:
        Glow();
        ~Glow() override;

        void paint (juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        void setBrightness (float value);

        bool drawnByScene = false;
        float brightness = 0.0f;
    };

    /** The fallback editor's knob drawing: the kit's art knob when the skin has one,
        otherwise a sepia knob drawn in code. */
    class SepiaLook : public qv::LookAndFeel
    {
    public:
        ~SepiaLook() override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position,
                               float startAngle, float endAngle, juce::Slider&) override;
    };

    struct Speck
    {
        float x = 0.0f, y = 0.0f, size = 0.0f, alpha = 0.0f;
    };

    /** A picture of the scene for an outside tool: the drawn values and steps it shows. */
    struct Pose
    {
        int stage;
        int previousStage;
        float fade;
        float puff;
        bool lids;
        float lit;
        float rays;
        float needle;        // degrees
        float ash;
        float heap;
        float smoke;
        double smokeTime;    // seconds
        float haze;
        double hazeTime;     // seconds
        float screws;
        float wings;         // degrees
        float legs;          // degrees
        float shift;         // design pixels
    };

    explicit QuelmEditor (QuelmProcessor&);
    ~QuelmEditor() override;

    bool hasFace() const;
    void tick (float dt);

    void paint (juce::Graphics&) override;
    void layoutContent (juce::Rectangle<int> contentArea) override;
    void artReleased() override;

    juce::AffineTransform designToScreen() const;
    void drawLayer (juce::Graphics&, const juce::String& artName, juce::Rectangle<float> area,
                    juce::AffineTransform layerTransform, float opacity) const;
    void drawMasked (juce::Graphics&, const juce::String& artName, const juce::Image& mask) const;
    const std::pair<juce::Rectangle<int>, juce::Path>& usedArea (const juce::Image& picture) const;
    void repaintDesign (juce::Rectangle<float> area);
    juce::Rectangle<float> rect (const juce::String& layoutName) const;
    juce::Point<float> point (const juce::String& layoutName) const;

    float knobDegrees() const;
    juce::AffineTransform knobTransform (float degrees) const;
    juce::AffineTransform needleTransform (float degrees) const;
    juce::AffineTransform raysTransform (float scale) const;

    static int faceFor (float squeeze, int previous);
    static void makeNoise (juce::Image& out, int width, int height, int seed);
    static void updateMask (const juce::Image& noise, juce::Image& mask, float fade);

    void tellScreenReader (float reductionDb);

    // Where the animated elements sit, in design pixels unless the name says component.
    juce::Point<float> tipOffset (int stageIndex) const;
    juce::AffineTransform smokeTransform (int copy, double time) const;
    static float smokePhase (int copy, double time);
    juce::Rectangle<float> smokeArea (double time) const;
    juce::AffineTransform ashTransform() const;
    juce::Rectangle<float> ashClip() const;
    static juce::AffineTransform hazeTransform (double time);
    static float hazeBreath (double time);
    juce::Rectangle<int> getHazeArea() const;
    juce::Rectangle<int> getBoxArea() const;
    juce::Rectangle<int> getMothArea() const;
    juce::AffineTransform screwTransform (int index, float progress) const;
    juce::Rectangle<float> screwArea (float progress) const;

    // For tools that render stills: each stops the frame clock for good.
    void poseForTool (const Pose& pose);
    void stressForTool();
    void stepForTool (float dt);

protected:
    /** An editor on another art set: lets a check open the editor on incomplete art. */
    QuelmEditor (QuelmProcessor&, const qv::ArtSource& art);

    /** One frame of the clock at the given time (milliseconds on the hi-res counter). */
    void frameTick (double nowMs);

    void tickFace (float dt);
    void setupFace();

    // The plain editor shown when the face art is incomplete.
    void setupCode();
    void tickCode (float dt);
    void paintDust (juce::Graphics&) const;
    void paintCode (juce::Graphics&);

    // The cheeks, smoke, ash, haze, screws and moth (EditorAnimations.cpp).
    bool ashTriggered (bool active, float shownBefore) const;
    void updateSmoke (float dt, float rawSqueeze, bool active);
    void updatePuff (float dt, bool active);
    void updateHaze (float dt, float rawSqueeze, bool active);
    void updateAsh (float dt, bool trigger, bool active);
    void updateScrews (float dt);
    void tickMoth (float dt, bool active);
    void makePuffField (int width, int height);
    void updatePuffMask (float amount);
    static float makeupEstimate (float rawSqueeze);
    static float hazeTarget (float rawSqueeze, float shownReductionDb);
    juce::Rectangle<int> componentArea (juce::Rectangle<float> design) const;
    int screwCount() const;
    void paintAsh (juce::Graphics&) const;
    void paintScrews (juce::Graphics&) const;
    void paintMoth (juce::Graphics&) const;
    void paintSmoke (juce::Graphics&) const;
    void paintHaze (juce::Graphics&) const;

    void updateStage (float dt, float rawSqueeze);
    void updateBlinks (bool active);
    void updateLamp();
    void updateNeedle (float dt, bool active);

    static bool artPresent (const qv::Skin&, const juce::String& artName);
    bool findFaceArt() const;
    juce::String stageName (const char* prefix, int stageIndex) const;

    QuelmProcessor& processor;
    const bool faceArt;
    std::atomic<float>* rawSqueeze = nullptr;
    juce::RangedAudioParameter* squeezeParameter = nullptr;

    SepiaLook sepiaLook;
    qv::Knob knob;
    Glow glow;
    qv::DevReadout readout;

    juce::Rectangle<int> dustArea;
    std::vector<Speck> specks;
    float codeReductionDb = 0.0f;

    float lastSpokenDb = -1.0f;
    Blank blank;
    RoundDial dial;
    std::unique_ptr<juce::SliderParameterAttachment> dialAttachment;

    double clock = 0.0;
    double activeClock = 0.0;
    double lastLoudTime = -100.0;
    int lastBlockCount = 0;
    int staleTicks = 1000;
    float reductionPeakDb = 0.0f;
    float inputDb = -100.0f;
    float outputDb = -100.0f;
    float shownReductionDb = 0.0f;
    float knobDeg = 0.0f;

    int targetStage = 2;
    int stage = 2;
    int previousStage = 2;
    float fade = 1.0f;
    juce::Image noiseImage;
    juce::Image fadeMask;

    float puff = 0.0f;
    float puffDrawn = 0.0f;
    juce::Image puffField;
    juce::Image puffMask;
    float puffReductionDb = 0.0f;

    float smoke = 0.0f;
    float smokeDrawn = 0.0f;
    double smokeTime = 0.0;
    double smokeDrawnTime = 0.0;
    bool smokeParity = false;

    float haze = 0.0f;
    float hazeDrawn = 0.0f;
    double hazeTime = 0.0;
    double hazeDrawnTime = 0.0;

    float lit = 0.0f;
    float litDrawn = 0.0f;
    float rays = 1.0f;
    float raysDrawn = 1.0f;
    float needleDeg = 0.0f;
    float needleDegDrawn = 0.0f;

    double ashStart = -100.0;
    float ashPhase = 1.0f;
    float ashDrawn = 1.0f;
    float heap = 0.0f;
    float heapDrawn = 0.0f;
    double heapTime = -100.0;
    int ashStage = 2;

    float screws = 0.0f;
    float screwsDrawn = 0.0f;

    int mothMove = 0;
    float mothMoveTime = 0.0f;
    float mothMoveLength = 1.0f;
    double nextMothMove = 10.0;
    float wingDeg = 0.0f;
    float legDeg = 0.0f;
    float mothShift = 0.0f;

    double nextBlink = 3.0;
    double blinkEnd = -1.0;
    bool lidsShown = false;
    juce::Random random { 1366648172 };

    // Device-pixel copies of the masks and of the layers that hold still, for the current scale.
    mutable qv::MaskedCopy fadeCopy, puffCopy;
    mutable std::map<juce::String, qv::DeviceCopy> layerCopies;
    mutable std::map<juce::String, int> timesDrawn;   // in the paint under way
    mutable std::map<const void*, std::pair<juce::Image, std::pair<juce::Rectangle<int>, juce::Path>>> usedAreas;

    double lastTickMs = 0.0;
    bool hazeParity = false;
    Timed frameTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuelmEditor)
};
