#pragma once

// The maker's editor kit: embedded art, its manifest, the skin, the palette and look-and-feel,
// glyph text and the editor frame that letterboxes a design canvas into a resizable window.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv
{

/** One product's art set as the generated resource table describes it. The address held in
    names is the art set's identity in the cache. */
struct ArtSource
{
    const char* const* names;
    int count;
    const char* (*getNamedResource) (const char* identifier, int& size);
};

//==============================================================================
/** One named picture with up to three density variants, decoded on first use. */
class ArtImage
{
public:
    struct Variant
    {
        const void* data = nullptr;   // points into the resource table; never owned
        int size = 0;
        mutable juce::Image decoded;
    };

    void addResource (int density, const void* data, int size);

    const juce::Image& forScale (float pixelScale) const;

    bool draw (juce::Graphics&, juce::Rectangle<float> area, float pixelScale,
               juce::RectanglePlacement placement) const;
    bool drawFrame (juce::Graphics&, juce::Rectangle<float> area, float pixelScale,
                    int frame, int numFrames) const;
    bool drawRotated (juce::Graphics&, juce::Rectangle<float> area, float pixelScale,
                      float radians) const;

    const juce::Image& decode (int density) const;
    juce::Point<int> designSize() const;
    std::int64_t releaseDecoded() const;

    std::array<Variant, 3> variants;   // densities 1, 2 and 3
    int maxScale = 0;
};

//==============================================================================
/** A picture drawn once into the device pixels it covers under a placement, kept while the
    picture, its revision and the placement hold, so that later paints copy it pixel for pixel
    instead of resampling it. The context must only scale and move, by whole device pixels.

    A drawn copy is made the third time running that the same placement is asked for: a layer
    that moves on every paint or two is drawn directly and costs nothing extra. A clip is copied at once,
    as resampling it costs the same either way, and so is a large layer when atOnce is set.

    The copy covers the whole device pixels the placement touches, with the partly covered ones
    at the edges as a direct drawing leaves them: it lands exactly where a direct drawing would.
    A large layer that only moves (the drifting haze) is not resampled again: its first copy is
    shifted, exactly by whole device pixels and by mixing neighbours for parts of one, which
    softens only the picture's own edge pixels. Every owner keeps its own copies, so editors at
    different sizes never undo each other's. */
class DeviceCopy
{
public:
    /** Like drawImageTransformed (picture, placement) at medium quality. A copy made elsewhere
        (madeAlready) is taken instead of resampling when its properties say it was made from the
        same picture in the same device pixels. */
    void draw (juce::Graphics&, const juce::Image& picture, juce::AffineTransform placement,
               std::uint32_t revision = 0, bool atOnce = false, const juce::Image& madeAlready = {});

    /** Like reduceClipRegion (picture, placement), and clipping away everything outside within
        (in the context's coordinates) when that is not empty: a masked layer that only covers
        part of its mask needs no more of the mask than that part. */
    void clip (juce::Graphics&, const juce::Image& picture, juce::AffineTransform placement,
               std::uint32_t revision = 0, juce::Rectangle<float> within = {});

    void release();

    /** The picture a device copy was made from and its placement in the copy, read from the
        copy's own properties; for any other image, that image and the identity. */
    static std::pair<juce::Image, juce::AffineTransform> origin (const juce::Image& image);

    juce::Image image;                 // the device pixels
    juce::Image source;                // the picture they were made from
    juce::AffineTransform fromSource;  // source pixels to copy pixels

private:
    /** Makes or keeps the copy for this placement; false when the picture is to be drawn
        directly. copyToContext places the copy in the context. */
    bool ready (juce::Graphics&, const juce::Image& picture, juce::AffineTransform placement,
                std::uint32_t revision, juce::Rectangle<float> within, bool atOnce,
                juce::AffineTransform& copyToContext, const juce::Image& madeAlready = {});

    /** Notes what is asked for; true once the same has been asked for three times running. */
    bool countRepeats (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision,
                       juce::Rectangle<float> within);

    /** The copy for a placement that only moved since the base was made, shifted from the base;
        false when the base cannot serve. */
    bool shiftBase (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision);

    /** The copy made afresh in the device pixels the placement touches (within, when not empty),
        or taken over from madeAlready; false when there are no such pixels to hold. */
    bool resample (const juce::Image& picture, juce::AffineTransform device, juce::Rectangle<float> within,
                   float k, const juce::Image& madeAlready);
    bool takeOver (const juce::Image& madeAlready, const juce::Image& picture, juce::Image::PixelFormat format,
                   juce::Rectangle<int> box);
    void resampleInto (juce::Image::PixelFormat format, juce::Rectangle<int> box);
    void keepAsBase (const juce::Image& picture, juce::AffineTransform device, std::uint32_t revision);

    /** The base moved by fx and fy 256ths of a device pixel to the right and down, into image. */
    void shift (int fx, int fy);

    juce::Point<int> topLeft;          // the copy's top left in device pixels

    // A large layer's first copy, from which copies for mere moves are shifted, and the picture
    // it was made from, held so that its address cannot come back for another.
    juce::Image base, baseSource;
    std::uint32_t baseRevision = 0;
    juce::AffineTransform baseWith;    // picture pixels to device pixels
    juce::Point<int> baseTopLeft;
    juce::AffineTransform wanted;      // the device placement last asked for
    juce::Rectangle<float> wantedWithin;
    const void* wantedFrom = nullptr;
    std::uint32_t wantedRevision = 0;
    int repeats = 0;
    bool made = false;
};

//==============================================================================
/** A picture seen through a single-channel mask, kept as one device picture with the mask
    multiplied in and cropped to where the picture has pixels. The picture is resampled to the
    device pixels once per placement, and the mask multiplied in again only when its revision
    changes, so each paint is a plain copy: a clip made from a mask's pixels is rebuilt by the
    renderer on every paint, and costs many times more than the copy. Both placements must only
    scale and move; anything else is drawn through a clip. */
class MaskedCopy
{
public:
    /** Like reduceClipRegion (mask, maskPlacement) followed by drawImageTransformed (picture, placement). */
    void draw (juce::Graphics&, const juce::Image& picture, juce::AffineTransform placement,
               const juce::Image& mask, juce::AffineTransform maskPlacement, std::uint32_t maskRevision);

    void release();

    /** The mask a masked copy was made with and its placement in the copy's pixels, read from
        the copy's own properties; a null image for any other image. */
    static std::pair<juce::Image, juce::AffineTransform> maskOf (const juce::Image& image);

    juce::Image image;   // premultiplied device pixels with the mask applied

    /** The picture in device pixels, unmasked, saying in its properties what it was made from. */
    const juce::Image& unmasked() const { return resampled; }

private:
    void resample (const juce::Image& picture, juce::AffineTransform device, juce::Rectangle<int> box);
    void make (const juce::Image& picture, const juce::Image& mask, juce::AffineTransform maskDevice);
    void multiplyMask (const juce::Image& picture, const juce::Image& mask, juce::AffineTransform maskDevice);

    // What the copy was made from, held so that their addresses cannot come back for others.
    juce::Image resampled;            // the picture in device pixels, unmasked
    juce::Image resampledFrom, maskFrom;
    juce::AffineTransform resampledWith, maskWith;   // picture and mask pixels to device pixels
    std::uint32_t madeRevision = 0;
    juce::Rectangle<int> used;        // in device pixels: where the resampled picture has any alpha
    juce::Rectangle<int> shown;       // in device pixels: the part of that the mask lets through
    bool made = false;
};

//==============================================================================
/** The JSON manifests as layers; a dotted key path is answered by the newest layer that has
    it. Every typed reader returns its caller's fallback rather than failing. */
class ArtManifest
{
public:
    void addLayer (const void* data, int size);

    juce::var lookup (const juce::String& keyPath) const;

    juce::Rectangle<float> rect (const juce::String& name, juce::Rectangle<float> fallback) const;
    bool hasRect (const juce::String& name) const;
    int frames (const juce::String& artName, int fallback) const;
    juce::String glyphOrder (const juce::String& fallback) const;
    juce::Range<float> knobAngles (juce::Range<float> fallback) const;
    juce::Point<int> designSize (juce::Point<int> fallback) const;

    juce::Array<juce::var> layers;
};

class ArtStore;

/** What controls and the editor draw from. A default skin stands for "no art at all". */
struct Skin
{
    const ArtImage* knob = nullptr;
    const ArtImage* toggle = nullptr;
    const ArtImage* button = nullptr;
    const ArtImage* lamp = nullptr;
    const ArtImage* bezel = nullptr;
    const ArtImage* glyphs = nullptr;
    const ArtImage* panel = nullptr;
    const ArtImage* lettering = nullptr;
    const ArtImage* selector = nullptr;
    ArtManifest manifest;
    const ArtStore* store = nullptr;
    float uiScale = 1.0f;

    const ArtImage* art (const juce::String& artName) const;
    float pixelScale (juce::Graphics& g) const;
};

//==============================================================================
/** All pictures of one art set by art name, and its manifest. Built once, then immutable
    except for the decoded images it caches. */
class ArtStore
{
public:
    explicit ArtStore (const ArtSource& source);

    const ArtImage* find (const juce::String& artName) const;
    Skin makeSkin() const;
    std::int64_t releaseDecoded() const;

    std::map<std::string, std::unique_ptr<ArtImage>> images;
    ArtManifest manifest;

    JUCE_DECLARE_NON_COPYABLE (ArtStore)
};

/** One store per art set, shared by every open editor of the loaded library through a
    juce::SharedResourcePointer; it goes away with the last editor. */
class ArtStoreCache
{
public:
    const ArtStore& forSource (const ArtSource& source);

private:
    juce::CriticalSection lock;
    std::map<const void*, std::unique_ptr<ArtStore>> stores;
};

//==============================================================================
/** Draws a short text from the skin's glyph sheet, or with the body font when there is none.
    Returns the width it counts as drawn. */
float drawValueText (juce::Graphics& g, const Skin& skin, const juce::String& text,
                     juce::Rectangle<float> area, juce::Justification justification,
                     float pixelScale, juce::Colour colour);

//==============================================================================
namespace colours
{
    inline const juce::Colour background { 0xff1f1d1b };
    inline const juce::Colour panel      { 0xff2a2724 };
    inline const juce::Colour outline    { 0xff4a453f };
    inline const juce::Colour text       { 0xfff2e9dc };
    inline const juce::Colour textDim    { 0xff9a918a };
    inline const juce::Colour accent     { 0xffff7a3d };
    inline const juce::Colour accentSoft { 0xff8a4a2a };
    inline const juce::Colour good       { 0xff7ed07e };
    inline const juce::Colour warn       { 0xffffc857 };
}

/** The kit's look-and-feel: palette colours, art-first buttons, menus kept inside the editor. */
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    static juce::Font titleFont (float height);
    static juce::Font bodyFont (float height);

    const Skin* skin = nullptr;   // not owned; set by the owner right after construction
};

//==============================================================================
/** A small box over a knob showing its value text; screen readers read its title and the
    description that setText keeps current. */
class ValueWindow : public juce::Component
{
public:
    explicit ValueWindow (const juce::String& title);
    ~ValueWindow() override;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The spoken text replaces the shown text for screen readers when it is not empty. */
    void setText (const juce::String& newText, const juce::String& spokenText);
    void setDimmed (bool shouldBeDimmed);

    const juce::String& getText() const noexcept { return text; }
    bool isDimmed() const noexcept { return dimmed; }

    const Skin* skin = nullptr;   // not owned; the owning knob writes it

private:
    juce::String text;
    float textHeight = 0.62f;
    bool dimmed = false;

    JUCE_DECLARE_NON_COPYABLE (ValueWindow)
};

/** A rotary slider bound to one parameter by its ID, with a name label above it. Drawn from
    art it hides the text box and shows a value window on hover; plain, the text box stays. */
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
          const juce::String& name);
    ~Knob() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;

    /** A null skin, or one without the named art, returns the knob to plain mode. */
    void setSkin (const Skin* newSkin, const juce::String& artName);
    bool artMode() const;
    void setNameVisible (bool shouldBeVisible);
    void setValueWindowEnabled (bool shouldBeEnabled);
    void updateValueText();

    const juce::Label& getNameLabel() const noexcept { return nameLabel; }
    const ValueWindow& getValueWindow() const noexcept { return valueWindow; }
    bool isValueWindowOn() const noexcept { return valueWindowOn; }

    juce::Slider slider;

private:
    juce::Label nameLabel;
    ValueWindow valueWindow;
    const Skin* skin = nullptr;
    bool valueWindowOn = false;
    bool valueWindowWanted = true;
    // Declared last so that it is released first, before the slider it drives.
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

/** A readout kept for development: hidden, silent to screen readers and to the mouse. */
class DevReadout : public juce::Component
{
public:
    DevReadout();
    ~DevReadout() override;

    void paint (juce::Graphics&) override;
    void setText (const juce::String&);
};

//==============================================================================
/** A status lamp with four states, drawn from the "lamp" strip or as a lit circle. */
class Lamp : public juce::Component
{
public:
    enum State : int { Off = 0, Warn = 1, Good = 2, Alert = 3 }; // any int: values outside draw as Alert

    explicit Lamp (const juce::String& title);
    ~Lamp() override;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** An empty spoken text reads "off", whatever the state. */
    void setState (State newState, const juce::String& spokenText);
    State getState() const noexcept { return state; }

    const Skin* skin = nullptr;   // not owned

private:
    State state = Off;

    JUCE_DECLARE_NON_COPYABLE (Lamp)
};

/** A horizontal bar from 0 to 1, from the left edge or from the middle, with up to four marks. */
class Lane : public juce::Component
{
public:
    struct Mark
    {
        float position = 0.0f;
        juce::Colour colour { juce::Colours::transparentBlack };
        juce::String label;   // kept with the mark for its owner; never drawn
        bool shown = false;
    };

    explicit Lane (const juce::String& title);
    ~Lane() override;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Without a text, moves smaller than 0.002 are ignored. */
    void setValue (float newValue, const juce::String& text);
    void setMark (int index, float position, juce::Colour colour, const juce::String& label);
    void clearMarks();

    float getValue() const noexcept { return value; }
    const Mark& getMark (int index) const { return marks[(size_t) juce::jlimit (0, 3, index)]; }

    const Skin* skin = nullptr;   // not owned
    bool bipolar = false;
    juce::Colour fillColour = colours::accent;

private:
    float value = 0.0f;
    std::array<Mark, 4> marks;

    JUCE_DECLARE_NON_COPYABLE (Lane)
};

//==============================================================================
/** A text button drawn from the skin's "button" strip, its caption from the "words" strip or as
    value text; without button art, an ordinary text button. */
class ArtButton : public juce::TextButton
{
public:
    explicit ArtButton (const juce::String& caption);
    ~ArtButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    void setLetteringFrame (int index, int frameCount);

    const Skin* skin = nullptr;   // not owned; the group writes it

private:
    int letteringFrame = -1;
    int letteringFrameCount = 0;
};

/** Radio buttons bound to a choice parameter: one per value, exactly one on. */
class ButtonGroup : public juce::Component
{
public:
    ButtonGroup (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                 const juce::String& title);
    ~ButtonGroup() override;

    void resized() override;

    void showParameterValue (float newValue);
    void setVertical (bool shouldStack);
    void setSkin (const Skin* newSkin);
    void setHelpText (const juce::String& newHelpText);

    int getNumButtons() const noexcept { return buttons.size(); }
    ArtButton* getButton (int index) const noexcept { return buttons[index]; }

private:
    void buttonClicked (int index);

    juce::RangedAudioParameter* parameter = nullptr;
    juce::OwnedArray<ArtButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool vertical = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonGroup)
};

/** A combo box drawn as one frame of a strip per selected item. Popup mode opens the item
    menu on a click, Cycle mode steps to the next item. */
class Selector : public juce::ComboBox
{
public:
    enum Mode { Popup = 0, Cycle = 1 };

    Selector (const juce::String& title, Mode mode);
    ~Selector() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void setSkin (const Skin* newSkin, const juce::String& newArtName);
    bool hasArt() const;

private:
    const Skin* skin = nullptr;
    juce::String artName { "selector" };
    Mode mode;

    JUCE_DECLARE_NON_COPYABLE (Selector)
};

//==============================================================================
/** The kit's editor frame: letterboxes a fixed design canvas into a resizable window, paints
    the panel (or a plain header), shows the maker's badge and the About panel. */
class EditorBase : public juce::AudioProcessorEditor,
                   public juce::Timer
{
public:
    /** The maker's logo as a button, drawn from the art set's "logo" picture. */
    class LogoBadge : public juce::Button
    {
    public:
        explicit LogoBadge (const juce::String& name);
        ~LogoBadge() override;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

        const Skin* skin = nullptr;
    };

    /** Product name, version, maker line, a link to the maker's site and a Close button. */
    class AboutPanel : public juce::Component
    {
    public:
        AboutPanel();
        ~AboutPanel() override;

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        LookAndFeel panelLook;
        juce::Label productLabel, versionLabel, makerLabel;
        juce::TextButton linkButton, closeButton;
    };

    EditorBase (juce::AudioProcessor& owner, const ArtSource& source,
                int designWidth, int designHeight);
    EditorBase (juce::AudioProcessor& owner, int designWidth, int designHeight);
    ~EditorBase() override;

    void setDefaultSize();

    static float openingScale (int designWidth, int designHeight);

    /** The same choice for given user areas; an empty area does not count. */
    static float openingScale (int designWidth, int designHeight,
                               juce::Rectangle<int> primaryUserArea,
                               juce::Rectangle<int> mouseUserArea);

    juce::Rectangle<int> getDesignArea() const;
    float getUiScale() const;
    juce::Rectangle<int> place (const juce::String& layoutName, juce::Rectangle<float> fallback) const;
    juce::Rectangle<int> getContentArea() const;
    juce::Rectangle<int> logoBounds() const;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void paintBackdrop (juce::Graphics&);
    void resized() override;
    virtual void layoutContent (juce::Rectangle<int> contentArea);
    virtual void artReleased();
    void releaseArtMemory();
    void logoClicked();
    void timerCallback() override;

private:
    bool hasPanelArt() const;

    std::unique_ptr<AboutPanel> aboutPanel;
    juce::SharedResourcePointer<ArtStoreCache> cache;

protected:
    Skin skin;

private:
    LogoBadge logo;
    LookAndFeel frameLook;
    int designWidth = 0;
    int designHeight = 0;

    // The panel and the lettering in this editor's device pixels.
    std::array<DeviceCopy, 2> frameCopies;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorBase)
};

} // namespace qv
