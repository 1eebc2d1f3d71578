/*
 * Provides the editor frame for plugins: EditorBase keeps a fixed design size and fits it, centred
 * and with its aspect kept, inside whatever size the editor has, mapping skin-manifest rectangles
 * through getDesignArea and getUiScale. Painting takes one of two paths: with panel art it draws
 * backdrop, panel and lettering images stretched over the design area; without it, it draws a
 * coded header with name, version and a rule. A logo badge, shown only when the skin has logo art,
 * opens an about panel that is created on first use and covers the whole editor. resized stores
 * the UI scale in the skin, places the logo and about panel, then passes the content rectangle to
 * layoutContent, which does nothing here.
 */
#include "qv_common.h"

#include <cmath>

#ifndef QUELM_MAKER_DOMAIN
 #error "QUELM_MAKER_DOMAIN must name the maker's web domain"
#endif

namespace qv
{

namespace
{
    const juce::String makerDomain (QUELM_MAKER_DOMAIN);
    // Built by literal concatenation, so QUELM_MAKER_DOMAIN must expand to a string literal; the
    // #error above stops the build when it is not defined.
    const juce::String makerSite ("https://" QUELM_MAKER_DOMAIN);

    // Every scaled coordinate in this file goes through this rounding to the nearest integer.
    int rnd (float x) { return juce::roundToInt (x); }
}

//==============================================================================
EditorBase::LogoBadge::LogoBadge (const juce::String& name) : juce::Button (name) {}

EditorBase::LogoBadge::~LogoBadge() = default;

void EditorBase::LogoBadge::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                         bool shouldDrawButtonAsDown)
{
    // With no skin or no logo art nothing is drawn, though the button still takes clicks.
    const ArtImage* picture = skin != nullptr ? skin->art ("logo") : nullptr;

    if (picture == nullptr)
        return;

    auto r = getLocalBounds().toFloat();

    if (shouldDrawButtonAsDown)
    {
        // Pressed feedback: the image shrinks by 4% of the width on every side, e.g. a 100x100
        // badge is inset 4 px to 92x92; the height inset uses the same width-based amount.
        const float d = 0.04f * r.getWidth();
        r = { r.getX() + d, r.getY() + d,
              juce::jmax (0.0f, r.getWidth() - 2.0f * d), juce::jmax (0.0f, r.getHeight() - 2.0f * d) };
    }

    if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
    {
        // Picks the art variant that matches the device pixel scale of this Graphics context.
        const auto& image = picture->forScale (skin->pixelScale (g));

        if (image.isValid())
            g.drawImage (image, r, juce::RectanglePlacement::stretchToFit, false);
    }

    // The hover tint appears only when not pressed, so a press shows just the shrink.
    if (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
    {
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillEllipse (r);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (colours::accent);
        // Inset by 1 px so the 1.5 px focus ring stays inside the bounds and is not clipped.
        g.drawEllipse ({ r.getX() + 1.0f, r.getY() + 1.0f,
                         juce::jmax (0.0f, r.getWidth() - 2.0f), juce::jmax (0.0f, r.getHeight() - 2.0f) },
                       1.5f);
    }
}

//==============================================================================
EditorBase::AboutPanel::AboutPanel()
    : linkButton (makerDomain),
      closeButton ("Close")
{
    // Opaque is valid because paint fills every pixel with the background.
    setOpaque (true);
    setLookAndFeel (&panelLook);

    productLabel.setText (JucePlugin_Name, juce::dontSendNotification);
    productLabel.setFont (LookAndFeel::titleFont (26.0f));
    productLabel.setColour (juce::Label::textColourId, colours::text);

    versionLabel.setText (juce::String ("Version ") + JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setFont (LookAndFeel::bodyFont (13.0f));
    versionLabel.setColour (juce::Label::textColourId, colours::textDim);

    makerLabel.setText (juce::String ("Free, from ") + JucePlugin_Manufacturer + ".", juce::dontSendNotification);
    makerLabel.setFont (LookAndFeel::bodyFont (14.0f));
    makerLabel.setColour (juce::Label::textColourId, colours::textDim);

    for (auto* label : { &productLabel, &versionLabel, &makerLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
    }

    // Closing only hides the panel; logoClicked shows the same instance again.
    closeButton.onClick = [this] { setVisible (false); };
    linkButton.onClick = [] { juce::URL (makerSite).launchInDefaultBrowser(); };
    linkButton.setTitle ("Open " + makerDomain);

    addAndMakeVisible (linkButton);
    addAndMakeVisible (closeButton);
}

EditorBase::AboutPanel::~AboutPanel()
{
    // The look-and-feel must be detached before the panelLook member is destroyed with this panel.
    setLookAndFeel (nullptr);
}

void EditorBase::AboutPanel::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    g.setColour (colours::accentSoft);
    // A 3 px accent strip along the top, clamped so a shorter panel is not overdrawn.
    g.fillRect (0, 0, getWidth(), juce::jmin (3, getHeight()));
}

void EditorBase::AboutPanel::resized()
{
    // The block's bottom edge: labels fill 0–94, a 12 px gap, the link at 106–134, a 4 px gap,
    // close at 138–166.
    constexpr int blockHeight = 166;
    // At most 300 px wide with 12 px side margins; e.g. a 400 px panel gives bw 300 at x 50.
    const int bw = juce::jmin (300, getWidth() - 24);
    const int x = (getWidth() - bw) / 2;
    const int y = (getHeight() - blockHeight) / 2;

    productLabel.setBounds (x, y, bw, 38);
    versionLabel.setBounds (x, y + 38, bw, 28);
    makerLabel.setBounds (x, y + 66, bw, 28);
    linkButton.setBounds (x, y + 106, bw, 28);
    closeButton.setBounds (x, y + 138, bw, 28);
}

//==============================================================================
EditorBase::EditorBase (juce::AudioProcessor& owner, const ArtSource& source,
                        int designWidthToUse, int designHeightToUse)
    : juce::AudioProcessorEditor (owner),
      skin (cache->forSource (source).makeSkin()),
      logo (JucePlugin_Manufacturer),
      designWidth (designWidthToUse),
      designHeight (designHeightToUse)
{
    // frameLook reads the skin through this pointer, so the skin member must outlive it; the
    // destructor detaches the look first.
    frameLook.skin = &skin;
    setLookAndFeel (&frameLook);

    logo.skin = &skin;
    logo.setTitle (JucePlugin_Manufacturer);
    logo.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    logo.onClick = [this] { logoClicked(); };
    // Added hidden; resized shows it only when the skin has logo art.
    addChildComponent (logo);

    setOpaque (true);
}

// Delegates with an ArtSource made of nulls and zero.
EditorBase::EditorBase (juce::AudioProcessor& owner, int designWidthToUse, int designHeightToUse)
    : EditorBase (owner, ArtSource { nullptr, 0, nullptr }, designWidthToUse, designHeightToUse)
{
}

EditorBase::~EditorBase()
{
    setLookAndFeel (nullptr);
}

bool EditorBase::hasPanelArt() const
{
    // A panel counts only when it reports at least one usable scale.
    return skin.panel != nullptr && skin.panel->maxScale > 0;
}

// A display that cannot be found leaves its rectangle empty, and the overload below treats an
// empty area as unknown.
float EditorBase::openingScale (int w, int h)
{
    juce::Rectangle<int> primaryArea, mouseArea;
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (auto* primary = displays.getPrimaryDisplay())
        primaryArea = primary->userArea;

    if (auto* underMouse = displays.getDisplayForPoint (juce::Desktop::getMousePosition()))
        mouseArea = underMouse->userArea;

    return openingScale (w, h, primaryArea, mouseArea);
}

float EditorBase::openingScale (int w, int h, juce::Rectangle<int> primaryUserArea,
                                juce::Rectangle<int> mouseUserArea)
{
    // A degenerate design size opens at scale 1.
    if (w <= 0 || h <= 0)
        return 1.0f;

    const bool primaryCounts = ! primaryUserArea.isEmpty();
    const bool mouseCounts = ! mouseUserArea.isEmpty();
    int usableWidth = 0, usableHeight = 0;

    if (primaryCounts && mouseCounts)
    {
        // With both displays known the smaller width and the smaller height are taken, so the
        // window fits on either screen.
        usableWidth = juce::jmin (primaryUserArea.getWidth(), mouseUserArea.getWidth());
        usableHeight = juce::jmin (primaryUserArea.getHeight(), mouseUserArea.getHeight());
    }
    else if (primaryCounts || mouseCounts)
    {
        const auto area = primaryCounts ? primaryUserArea : mouseUserArea;
        usableWidth = area.getWidth();
        usableHeight = area.getHeight();
    }
    else
    {
        // With no display information the editor opens at the 1.5 cap.
        return 1.5f;
    }

    // Height may take 70% and width 90% of the usable area; e.g. an 800x500 design on 1920x1040
    // gives min(1.456, 2.16) = 1.456.
    const float k = juce::jmin ((float) usableHeight * 0.7f / (float) h, (float) usableWidth * 0.9f / (float) w);
    // Clamped to [1, 1.5]: 600 px of design height on a 720 px screen gives 0.84, which becomes 1.
    return k >= 1.5f ? 1.5f : juce::jmax (k, 1.0f);
}

void EditorBase::setDefaultSize()
{
    setResizable (true, true);
    // The user cannot shrink the editor below its design size.
    setResizeLimits (designWidth, designHeight, 6000, 6000);
    const float k = openingScale (designWidth, designHeight);
    setSize (rnd (k * (float) designWidth), rnd ((float) designHeight * k));
}

juce::Rectangle<int> EditorBase::getDesignArea() const
{
    const auto bounds = getLocalBounds();

    if (designWidth <= 0 || designHeight <= 0)
        return bounds;

    // The smaller ratio fits the design inside the editor; e.g. a 1000x500 editor with an 800x500
    // design gives f = 1, an 800x500 area at x 100, y 0.
    const float f = juce::jmin ((float) getHeight() / (float) designHeight,
                                (float) getWidth() / (float) designWidth);
    const int width = rnd ((float) designWidth * f);
    const int height = rnd ((float) designHeight * f);
    return { getWidth() / 2 - width / 2, getHeight() / 2 - height / 2, width, height };
}

float EditorBase::getUiScale() const
{
    // With no design width there is nothing to scale against.
    if (designWidth <= 0)
        return 1.0f;

    if (designHeight <= 0)
        return (float) getWidth() / (float) designWidth;

    // Derived from the rounded design-area width, so it matches what is actually drawn.
    return (float) getDesignArea().getWidth() / (float) designWidth;
}

juce::Rectangle<int> EditorBase::place (const juce::String& layoutName, juce::Rectangle<float> fallback) const
{
    // Layout rectangles are in design units; x, y, width and height are each scaled and rounded,
    // so edges can move by a pixel; e.g. at s = 1.5 the rectangle (12, 30, 776, 458) becomes (18,
    // 45, 1164, 687) plus the design-area origin.
    const auto r = skin.manifest.rect (layoutName, fallback);
    const auto a = getDesignArea();
    const float s = getUiScale();
    return { a.getX() + rnd (r.getX() * s), a.getY() + rnd (r.getY() * s),
             rnd (r.getWidth() * s), rnd (r.getHeight() * s) };
}

juce::Rectangle<int> EditorBase::getContentArea() const
{
    // The manifest decides the content rectangle whenever panel art exists or it names "content";
    // otherwise the coded geometry below applies.
    if (hasPanelArt() || skin.manifest.hasRect ("content"))
        return place ("content", { 12.0f, 30.0f, (float) (designWidth - 24), (float) (designHeight - 42) });

    const auto a = getDesignArea();
    const float s = getUiScale();
    // A 30-unit header and 12-unit margins; at s = 1 an 800x500 area gives (12, 42, 776, 446).
    const int t = rnd (30.0f * s);
    const int m = rnd (12.0f * s);
    return { a.getX() + m, a.getY() + t + m,
             juce::jmax (0, a.getWidth() - 2 * m),
             juce::jmax (0, juce::jmax (0, a.getHeight() - t) - 2 * m) };
}

juce::Rectangle<int> EditorBase::logoBounds() const
{
    // Manifest placement of the logo is used only together with panel art.
    if (hasPanelArt() && skin.manifest.hasRect ("logo"))
        return place ("logo", {});

    const auto a = getDesignArea();
    const float s = getUiScale();
    const int side = rnd (24.0f * s);
    // A 24-unit square, 36 units in from the left of the right edge and 3 down; at s = 1 with
    // width 800 it lands at (764, 3).
    return { a.getX() + rnd ((float) (designWidth - 36) * s), a.getY() + rnd (3.0f * s), side, side };
}

void EditorBase::visibilityChanged() {}

void EditorBase::paint (juce::Graphics& g)
{
    const auto a = getDesignArea().toFloat();

    if (hasPanelArt())
    {
        {
            // An opaque panel on whole device pixels hides everything under it: only the margins
            // need the background.
            juce::Graphics::ScopedSaveState saved (g);
            // Working in physical pixels: at scale 1.25 an area starting at x 10 begins at 12.5,
            // which is not whole, so no clip is excluded and the background is painted under the
            // panel.
            const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
            const auto d = a * k;
            const auto& picture = skin.panel->forScale (skin.pixelScale (g));

            if (picture.isValid() && ! picture.hasAlphaChannel()
                && d.toNearestInt().toFloat() == d)
                g.excludeClipRegion (getDesignArea());

            g.fillAll (colours::background);
            paintBackdrop (g);
        }

        // The panel covers the whole canvas on every full repaint: it is copied from pictures
        // resampled once for this editor's size and scale.
        if (a.getWidth() > 0.0f && a.getHeight() > 0.0f)
        {
            const float p = skin.pixelScale (g);
            // The panel is drawn first, then the lettering over it, each through its own
            // frameCopies entry.
            const ArtImage* arts[] = { skin.panel, skin.lettering };

            for (size_t i = 0; i < frameCopies.size(); ++i)
            {
                // Missing or unusable art is skipped and leaves the background visible.
                if (arts[i] == nullptr || arts[i]->maxScale <= 0)
                    continue;

                const auto& picture = arts[i]->forScale (p);

                if (picture.isValid())
                    frameCopies[i].draw (g, picture, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                                          .getTransformToFit (picture.getBounds().toFloat(), a),
                                         0, true);
            }
        }

        // The panel path draws no coded header.
        return;
    }

    g.fillAll (colours::background);
    const auto area = getDesignArea();
    const float s = getUiScale();
    // The header is 30 units tall, clamped to the design area's height.
    const int t = juce::jmax (0, juce::jmin (rnd (30.0f * s), area.getHeight()));
    const int m = rnd (12.0f * s);
    const juce::Rectangle<int> header (area.getX() + m, area.getY(), juce::jmax (0, area.getWidth() - 2 * m), t);

    g.setColour (colours::text);
    g.setFont (LookAndFeel::titleFont (16.0f * s));
    g.drawText (JucePlugin_Name, header, juce::Justification::centredLeft, true);

    int spanStart = header.getX();
    int spanEnd = header.getRight();

    if (logo.isVisible())
    {
        // Version text and rule stop 6 units left of the logo; spanStart is clamped so the span
        // width never goes negative.
        spanEnd = logo.getX() - rnd (6.0f * s);
        spanStart = juce::jmin (spanStart, spanEnd);
    }

    g.setColour (colours::textDim);
    g.setFont (LookAndFeel::bodyFont (12.0f * s));
    g.drawText (juce::String ("v") + JucePlugin_VersionString,
                juce::Rectangle<int> (spanStart, header.getY(), spanEnd - spanStart, t),
                juce::Justification::centredRight, true);

    g.setColour (colours::outline);
    g.drawHorizontalLine (area.getY() + t, (float) spanStart, (float) spanEnd);
}

void EditorBase::paintBackdrop (juce::Graphics& g)
{
    // Backdrop art is optional; without it the margins keep the plain background.
    const ArtImage* backdrop = skin.art ("backdrop");

    if (backdrop == nullptr)
        return;

    const auto& image = backdrop->forScale (skin.pixelScale (g));

    if (! image.isValid())
        return;

    g.setTiledImageFill (image, 0, 0, 1.0f);
    g.fillAll();

    const auto a = getDesignArea();
    // rd is half the design area's diagonal and radius half the editor's; margins under 2% are
    // treated as none.
    const float rd = std::hypotf ((float) a.getWidth(), (float) a.getHeight()) * 0.5f;
    const float radius = std::hypotf ((float) getWidth(), (float) getHeight()) * 0.5f;

    // Without real margins there is nothing to darken.
    if (rd * 1.02f >= radius)
        return;

    const float cx = (float) getWidth() * 0.5f;
    const float cy = (float) getHeight() * 0.5f;
    juce::ColourGradient shade (juce::Colours::transparentBlack, cx, cy,
                                juce::Colour (0x4d000000), cx, cy + radius, true);
    // The transparent stop at rd/radius keeps the vignette clear over the design area and darkens
    // only beyond its corners; e.g. rd 400 and radius 500 put it at 0.8, and the clamp keeps it
    // strictly between the fixed end stops.
    shade.addColour (juce::jlimit (0.001, 0.999, (double) (rd / radius)), juce::Colours::transparentBlack);
    g.setGradientFill (shade);
    g.fillAll();
}

void EditorBase::resized()
{
    // Stored first, so layoutContent and later painting that read the skin see the new scale.
    skin.uiScale = getUiScale();

    if (aboutPanel != nullptr)
        aboutPanel->setBounds (getLocalBounds());

    // Logo visibility is rechecked on every resize, so paint's logo test follows the current skin.
    if (skin.art ("logo") != nullptr)
    {
        logo.setVisible (true);
        logo.setBounds (logoBounds());
    }
    else
    {
        logo.setVisible (false);
    }

    layoutContent (getContentArea());
}

void EditorBase::layoutContent (juce::Rectangle<int>) {}

void EditorBase::artReleased() {}

void EditorBase::releaseArtMemory()
{
    // Drops decoded images in the store, then this editor's own cached frame copies, then calls
    // the artReleased hook.
    if (skin.store != nullptr)
        skin.store->releaseDecoded();

    for (auto& copy : frameCopies)
        copy.release();

    artReleased();

    // A hidden editor gets no repaint here.
    if (isShowing())
        repaint();
}

void EditorBase::logoClicked()
{
    // Created on the first click only; later clicks reuse the hidden panel.
    if (aboutPanel == nullptr)
    {
        aboutPanel = std::make_unique<AboutPanel>();
        addChildComponent (*aboutPanel);
    }

    // Needed for a freshly created panel, which resized has not sized yet.
    aboutPanel->setBounds (getLocalBounds());
    aboutPanel->setVisible (true);
    aboutPanel->toFront (true);
}

void EditorBase::timerCallback()
{
    // Stops the timer at once, so each start yields a single callback that does nothing else.
    stopTimer();
}

} // namespace qv
