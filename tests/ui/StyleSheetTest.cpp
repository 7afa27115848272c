/*
 * Tests how StyleSheet turns one seed colour into a palette, spreads that palette over colour ids,
 * hands out typefaces and draws widgets. The palette tests call the static computePalette and
 * compare numbers, while a later test seeds a sheet and looks the same colours up by id. The
 * drawing tests go through renderWith, which lends a sheet to a component for one snapshot, and
 * then compare whole images or count pixels. Where fonts have to resolve through a sheet,
 * ScopedDefaultLookAndFeel makes it the default, so the sheet must be declared before the scope
 * and die after it.
 */
#include <gtest/gtest.h>

#include "support/Snapshot.h"
#include "ui/StyleSheet.h"

#include <thread>

namespace
{
constexpr float tolerance = 0.01f; // colours are stored in 8 bits a channel

// Makes a look and feel the default for one test.
struct ScopedDefaultLookAndFeel
{
    // The old default is saved in the initialiser list, before the body replaces it. JUCE keeps
    // resolved typefaces in a global cache, so without clearing it a font used by an earlier test
    // could still come back with that test's typeface.
    explicit ScopedDefaultLookAndFeel (juce::LookAndFeel& lookAndFeel)
        : previous (&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }
    // Restores the default while the replaced look and feel is still alive, given the order of
    // declaration, and clears the cache again so that its typefaces don't reach the next test.
    ~ScopedDefaultLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (previous);
        juce::Typeface::clearTypefaceCache();
    }
    // Not owned; it has to outlive this scope.
    juce::LookAndFeel* previous;
};

// Hue is a circle from 0 to 1, so 0.98 and 0.02 are 0.04 apart, not 0.96. The inputs must lie
// within one turn of each other: a larger gap makes the result negative, which would pass any
// "less than" check.
float styleSheetHueDistance (float a, float b)
{
    const float d = std::abs (a - b);
    return juce::jmin (d, 1.0f - d);
}

TEST (StyleSheetPalette, LightAndDarkSeedsFollowTheFormula)
{
    // Expected values are written out as formulas, so a failure shows which term moved. The light
    // seed gives a background of 0.3 * 0.33 + 0.5 = 0.599 and a deep one of 0.599 * 0.3 = 0.18;
    // the dark seed gives 0.25 * 0.3 + 0.1 = 0.175 and 0.175 / 1.25 = 0.14.
    struct Case
    {
        juce::Colour seed;
        float background, backgroundDeep, backgroundSaturation;
    };
    // A light blue (brightness 0.8, saturation 0.75) and a dark slate
    // (brightness 0.25, saturation 0.5).
    const Case cases[] = {
        { juce::Colour (0xff3366cc), (0.8f - 0.5f) * 0.33f + 0.5f, ((0.8f - 0.5f) * 0.33f + 0.5f) * 0.3f, 0.75f * 0.6f },
        { juce::Colour (0xff203040), 0.25f * 0.3f + 0.1f, (0.25f * 0.3f + 0.1f) / 1.25f, 0.5f * 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seed.toDisplayString (true).toStdString());
        const auto p = StyleSheet::computePalette (c.seed);
        EXPECT_EQ (p.seed, c.seed);
        EXPECT_NEAR (p.background.getBrightness(), c.background, tolerance);
        EXPECT_NEAR (p.backgroundDeep.getBrightness(), c.backgroundDeep, tolerance);
        // At brightness 0.175 the largest channel is about 45, so one step in another channel
        // moves the saturation by about 0.022. Rounding by half a step already exceeds the plain
        // tolerance.
        EXPECT_NEAR (p.background.getSaturation(), c.backgroundSaturation, 2.0f * tolerance); // dark colours quantise coarsely
        // The background hue sits 0.04 past the seed's and the panel's 0.02, so the two differ in
        // tint as well as in brightness.
        EXPECT_LT (styleSheetHueDistance (p.background.getHue(), c.seed.getHue() + 0.04f), tolerance);
        EXPECT_LT (styleSheetHueDistance (p.panel.getHue(), c.seed.getHue() + 0.02f), tolerance);
        EXPECT_NEAR (p.outline.getSaturation(), c.seed.getSaturation(), tolerance);
        EXPECT_NEAR (p.text.getLightness(), 0.95f, tolerance);
        EXPECT_NEAR (p.text.getFloatAlpha(), 0.9f, tolerance);
        EXPECT_EQ (p.textAlt, p.text);
        EXPECT_EQ (p.accentBlend50, p.text.interpolatedWith (p.accent, 0.5f));
    }

    // The light seed darkens step by step, the dark one brightens.
    const auto light = StyleSheet::computePalette (cases[0].seed);
    EXPECT_GT (light.background.getBrightness(), light.panel.getBrightness());
    EXPECT_GT (light.panel.getBrightness(), light.outline.getBrightness());
    const auto dark = StyleSheet::computePalette (cases[1].seed);
    EXPECT_LT (dark.background.getBrightness(), dark.panel.getBrightness());
    EXPECT_LT (dark.panelRaised.getBrightness(), dark.outline.getBrightness());
}

TEST (StyleSheetPalette, EdgeSeeds)
{
    // Brightness exactly 0.5 takes the light branch: 0.5, not 0.25.
    EXPECT_NEAR (StyleSheet::computePalette (juce::Colour::fromHSV (0.6f, 0.5f, 0.5f, 1.0f)).background.getBrightness(),
                 0.5f, tolerance);
    // The ends of both branches: black gives 0 * 0.3 + 0.1 and white gives (1 - 0.5) * 0.33 + 0.5.
    EXPECT_NEAR (StyleSheet::computePalette (juce::Colours::black).background.getBrightness(), 0.1f, tolerance);
    EXPECT_NEAR (StyleSheet::computePalette (juce::Colours::white).background.getBrightness(), 0.665f, tolerance);

    // Transparency of the seed changes nothing.
    const auto opaque = StyleSheet::computePalette (juce::Colour (0xff3366cc));
    // The same red, green and blue at an alpha of 0x40, about a quarter.
    const auto faint = StyleSheet::computePalette (juce::Colour (0x403366cc));
    EXPECT_EQ (faint.background, opaque.background);
    EXPECT_EQ (faint.accent, opaque.accent);
    EXPECT_EQ (faint.text, opaque.text);

    // A grey seed: grey panels, but a cyan accent tinted towards goldenrod.
    const auto grey = StyleSheet::computePalette (juce::Colour (0xff808080));
    // Exact comparison works here because equal channels give a saturation of exactly 0, whatever
    // the rounding.
    EXPECT_EQ (grey.background.getSaturation(), 0.0f);
    EXPECT_EQ (grey.panel.getSaturation(), 0.0f);
    // A grey has no hue of its own and JUCE reports 0, which is red, so the accent needs a hue
    // chosen for it. Cyan at these values is about (102, 204, 204); 15 percent of the way to
    // goldenrod (218, 165, 32) makes it about (119, 198, 178), still with more blue than red.
    EXPECT_EQ (grey.accent, juce::Colour::fromHSV (0.5f, 0.5f, 0.8f, 1.0f).interpolatedWith (juce::Colour (0xffdaa520), 0.15f));
    EXPECT_GT (grey.accent.getBlue(), grey.accent.getRed()) << "cyan, not red";
}

TEST (StyleSheetPalette, SeedReachesOwnIdsSchemeAndWidgets)
{
    StyleSheet sheet;
    const juce::Colour seed (0xff3366cc);
    sheet.setSeedColour (seed);
    const auto& p = sheet.getPalette();

    // Bare numbers are the sheet's own colour ids, the named ones belong to JUCE's widgets. The
    // last row compares two lookups in the same sheet, so it ties hyperlinks to 10023 without
    // fixing what that colour is.
    const std::pair<int, juce::Colour> own[] = {
        { 10021, seed }, { 10000, p.background }, { 10001, p.panel }, { 10020, p.panelRaised },
        { 10002, p.outline }, { 10005, p.accent }, { 10006, p.text }, { 10034, p.backgroundDeep },
        { 10010, p.accentBlend75 }, { 10024, juce::Colour (0xffff0000) }, { 10029, juce::Colour (0xffadd8e6) },
        { 10031, p.accentBlend25.withAlpha (0.15f) }, { 10017, p.panel.darker (0.4f) },
        { juce::Label::textColourId, p.text },
        { juce::ComboBox::backgroundColourId, p.backgroundDeep.withAlpha (0.75f) },
        { juce::TextButton::buttonOnColourId, p.panelRaised },
        { juce::TextEditor::focusedOutlineColourId, p.outline },
        { juce::ScrollBar::trackColourId, juce::Colour (0x00000000) },
        { juce::HyperlinkButton::textColourId, sheet.findColour (10023) },
    };
    for (const auto& [id, colour] : own)
        EXPECT_EQ (sheet.findColour (id), colour) << "id " << id;

    // Asks isColourSpecified because findColour asserts on an id that was never set and falls back
    // to black, which would look like a real colour.
    for (const int unset : { 10003, 10004, 10011, 10016, 10018, 10019, 10022 })
        EXPECT_FALSE (sheet.isColourSpecified (unset)) << unset;

    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // LookAndFeel_V4 keeps this scheme apart from the colours set by id, so the seed has to reach
    // both.
    auto& scheme = sheet.getCurrentColourScheme();
    EXPECT_EQ (scheme.getUIColour (Scheme::windowBackground), p.background);
    EXPECT_EQ (scheme.getUIColour (Scheme::menuText), p.text);
    EXPECT_EQ (scheme.getUIColour (Scheme::defaultText), juce::Colour (0xffffff00));

    // The same seed twice changes no colour.
    const auto before = sheet.findColour (juce::Slider::textBoxOutlineColourId);
    sheet.setSeedColour (seed);
    EXPECT_EQ (sheet.findColour (juce::Slider::textBoxOutlineColourId), before);
    EXPECT_EQ (sheet.findColour (10032), p.accentBlend50.withLightness (0.9f));
}

TEST (StyleSheetTypefaces, EveryFontRendersInTheEmbeddedTypefaces)
{
    StyleSheet sheet;
    // Fonts look up their typeface through the default look and feel, so the sheet must be
    // installed before any font below is resolved.
    ScopedDefaultLookAndFeel scoped (sheet);
    const auto& faces = sheet.getTypefaces();
    // Fatal checks, since the lines after them dereference both pointers.
    ASSERT_NE (faces.regular, nullptr);
    ASSERT_NE (faces.italic, nullptr);
    EXPECT_EQ (faces.regular->getName(), "Poppins");
    EXPECT_EQ (faces.regular->getStyle(), "SemiBold");
    EXPECT_EQ (faces.italic->getStyle(), "SemiBold Italic");

    struct Case { juce::Font font; bool italic; };
    // Family name and bold make no difference to the expected face; only a slanted style does, and
    // "Oblique" counts as italic. So bold "Courier New" maps to the regular face and plain bold
    // italic to the italic one.
    const Case cases[] = {
        { juce::Font (12.0f), false },
        { juce::Font ("Courier New", 20.0f, juce::Font::bold), false },
        { juce::Font ("DejaVu Serif", 14.0f, juce::Font::plain), false },
        { juce::Font ("Arial", 14.0f, juce::Font::italic), true },
        { juce::Font (10.0f, juce::Font::bold | juce::Font::italic), true },
        { juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.0f, juce::Font::plain).withTypefaceStyle ("Oblique"), true },
        { StyleSheet::getStandardFont(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.font.getTypefaceName() + " " + c.font.getTypefaceStyle()).toStdString());
        // Compares the typeface objects themselves, so a system font that happens to share the
        // name would not pass.
        EXPECT_EQ (c.font.getTypefacePtr().get(), (c.italic ? faces.italic : faces.regular).get());
    }

    // The kerning factor is a share of the font height: 0.075 * 12 adds 0.9 px after each
    // character.
    EXPECT_NEAR (StyleSheet::getStandardFont().getExtraKerningFactor(), 0.075f, 1.0e-6f);
    EXPECT_EQ (StyleSheet::getStandardFont().getHeight(), 12.0f);
}

TEST (StyleSheetTypefaces, AreSharedAcrossSheetsAndThreads)
{
    StyleSheet first;
    StyleSheet second;
    // Same pointer, not merely equal fonts: two sheets alive together share one loaded typeface.
    EXPECT_EQ (first.getTypefaces().regular.get(), second.getTypefaces().regular.get());

    // Declared outside the thread so the shared pointer keeps the typefaces alive after the worker
    // ends. The join must come before the read, as it is all that orders the worker's write before
    // it.
    std::shared_ptr<StyleSheet::Typefaces> fromWorker;
    std::thread worker ([&] { fromWorker = StyleSheet::getSharedTypefaces(); });
    worker.join();
    EXPECT_EQ (fromWorker->italic.get(), first.getTypefaces().italic.get());
}

// Renders a component drawn by the given look and feel.
juce::Image renderWith (juce::LookAndFeel& lookAndFeel, juce::Component& component, const juce::String& suffix = {})
{
    // The component is handed back without a look and feel, so it holds no pointer to a sheet that
    // may be destroyed before it.
    component.setLookAndFeel (&lookAndFeel);
    auto image = kova::test::snapshot (component, suffix);
    component.setLookAndFeel (nullptr);
    return image;
}

// Exact match, alpha included, with no tolerance. Sizes are compared first so that each coordinate
// is valid in both images; two empty images count as the same.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts the pixels that pass the test; an empty image gives 0.
int styleSheetCountPixels (const juce::Image& image, std::function<bool (juce::Colour)> test)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

TEST (StyleSheetDrawing, SecretLabelsAreMaskedByTheirOwnersFlag)
{
    StyleSheet sheet;
    // All labels get one size, because sameImage rejects images whose bounds differ. They live on
    // the heap because a component can't be copied or moved.
    auto label = [] (const juce::String& name, const juce::String& text)
    {
        auto l = std::make_unique<juce::Label> (name, text);
        l->setSize (200, 24);
        return l;
    };

    auto stars = label ("plain", "******");
    // The reference picture: an unmasked label whose text really is six stars. The label names
    // differ between the two, so a match also shows that the name isn't drawn.
    const auto starsImage = renderWith (sheet, *stars, "stars");

    auto masked = label ("field", "secret");
    StyleSheet::setTextMasked (*masked, true);
    EXPECT_TRUE (sameImage (renderWith (sheet, *masked, "masked"), starsImage)) << "six characters, six stars";

    // The text can no longer unmask a field, however it reads.
    auto named = label ("password", "mypassword");
    // This label gets no setTextMasked call and is still expected to show stars, one for each of
    // the ten letters of "mypassword".
    auto tenStars = label ("plain", "**********");
    EXPECT_TRUE (sameImage (renderWith (sheet, *named), renderWith (sheet, *tenStars)));

    StyleSheet::setTextMasked (*masked, false);
    EXPECT_FALSE (sameImage (renderWith (sheet, *masked), starsImage));
}

TEST (StyleSheetDrawing, ButtonsAndToggles)
{
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour (0xff3366cc));

    // Gold needs strong red and green with little blue, so near-white text fails on its blue and
    // the blue seed's shades fail on red. The alpha limit drops faint edge pixels.
    auto isGold = [] (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() > 170 && c.getBlue() < 80; };
    juce::ToggleButton toggle ("On");
    toggle.setSize (60, 24);
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (styleSheetCountPixels (renderWith (sheet, toggle, "on"), isGold), 20);
    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_EQ (styleSheetCountPixels (renderWith (sheet, toggle, "off"), isGold), 0);

    // A text button 11 px high shows no text; 9 px wide, no background either.
    juce::TextButton low ("Text"), empty ("");
    low.setSize (80, 11);
    // Same size as the other button and different only in its text, so equal images mean the text
    // was not drawn.
    empty.setSize (80, 11);
    EXPECT_TRUE (sameImage (renderWith (sheet, low), renderWith (sheet, empty)));
    // An empty text leaves nothing but the background to produce visible pixels. The two widths
    // pin the limit: nothing at 9 px, something at 10.
    juce::TextButton narrow ("");
    narrow.setSize (9, 40);
    EXPECT_EQ (styleSheetCountPixels (renderWith (sheet, narrow), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    narrow.setSize (10, 40);
    EXPECT_GT (styleSheetCountPixels (renderWith (sheet, narrow), [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST (StyleSheetDrawing, TooltipsTabsAndDisabledSliders)
{
    StyleSheet sheet;
    const juce::Rectangle<int> parent (0, 0, 800, 600);
    const auto tip = sheet.getTooltipBounds ("Cutoff\nThe filter's corner frequency", { 100, 100 }, parent);
    // The tip sits 12 px right of and 20 px below the pointer.
    EXPECT_EQ (tip.getPosition(), juce::Point<int> (112, 120));
    // The same offset here would start the tip at (802, 610), outside the parent, so it has to be
    // moved back until all of it fits.
    const auto pushed = sheet.getTooltipBounds ("Cutoff", { 790, 590 }, parent);
    EXPECT_TRUE (parent.contains (pushed)) << pushed.toString();

    // The bar comes first because each tab button keeps a reference to it.
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    juce::TabBarButton emptyTab ("", bar);
    // With no text the width is twice the tab depth plus 20, here 80 px; a name adds to that.
    EXPECT_EQ (sheet.getTabButtonBestWidth (emptyTab, 30), 2 * 30 + 20);
    juce::TabBarButton namedTab ("Oscillators", bar);
    EXPECT_GT (sheet.getTabButtonBestWidth (namedTab, 30), 2 * 30 + 20);

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (120, 20);
    slider.setEnabled (false);
    // Rendered for its side effect, the image is dropped: drawing the slider is what sets its
    // alpha from the enabled state. That is why it is drawn again after being enabled.
    renderWith (sheet, slider);
    EXPECT_NEAR (slider.getAlpha(), 0.5f, 0.01f); // kept in 8 bits
    slider.setEnabled (true);
    renderWith (sheet, slider);
    EXPECT_EQ (slider.getAlpha(), 1.0f);
}

// The palette as swatches, light and dark seed side by side.
class PaletteSheet : public juce::Component
{
public:
    // Two columns of 330 px; twelve rows of 26 px under a 30 px header. A new palette entry needs
    // a change here and in the row loop.
    PaletteSheet() { setSize (2 * 330, 12 * 26 + 30); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        const juce::Colour seeds[] = { StyleSheet::getStartColour(), juce::Colour (0xffe0b060) };
        for (int column = 0; column < 2; ++column)
        {
            const auto p = StyleSheet::computePalette (seeds[column]);
            const std::pair<const char*, juce::Colour> entries[] = {
                { "seed", p.seed }, { "background", p.background }, { "backgroundDeep", p.backgroundDeep },
                { "panel", p.panel }, { "panelRaised", p.panelRaised }, { "outline", p.outline },
                { "accent", p.accent }, { "text", p.text }, { "textAlt", p.textAlt },
                { "accentBlend25", p.accentBlend25 }, { "accentBlend50", p.accentBlend50 }, { "accentBlend75", p.accentBlend75 },
            };
            const int x = column * 330 + 10;
            g.setColour (juce::Colours::white);
            g.setFont (14.0f);
            g.drawText (seeds[column].toDisplayString (false), x, 4, 300, 20, juce::Justification::centredLeft);
            // The count must match the entries above. The last row starts at 30 + 11 * 26 = 316
            // and ends at 338, inside the height of 342.
            for (int i = 0; i < 12; ++i)
            {
                const int y = 30 + i * 26;
                g.setColour (entries[i].second);
                g.fillRect (x, y, 60, 22);
                g.setColour (juce::Colours::white);
                g.drawText (entries[i].first, x + 70, y, 240, 22, juce::Justification::centredLeft);
            }
        }
    }
};

TEST (StyleSheetPalette, SwatchSheet)
{
    StyleSheet sheet;
    ScopedDefaultLookAndFeel scoped (sheet);
    PaletteSheet swatches;
    const auto image = kova::test::snapshot (swatches);
    const auto start = StyleSheet::computePalette (StyleSheet::getStartColour());
    // The accent is entry 6, so its swatch covers y 186 to 208 and x 10 to 70; the sample at (40,
    // 197) is well inside. An exact match needs an opaque colour, as a translucent one such as the
    // text would mix with the black behind it.
    EXPECT_EQ (image.getPixelAt (40, 30 + 6 * 26 + 11), start.accent) << "the accent swatch";
}
} // namespace

namespace
{
// One of each widget the look and feel draws, on the program's background.
class WidgetGallery : public juce::Component
{
public:
    // The slider values are picked for the pixel checks in the test below. Ranges are set before
    // values because a slider clamps its value to its range, and setSize comes last since it
    // triggers the layout.
    WidgetGallery()
    {
        combo.addItem ("Low pass", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        rotary.setRange (0.0, 1.0);
        rotary.setValue (0.75, juce::dontSendNotification);
        rotary.setName ("Cutoff");
        linear.setRange (-1.0, 1.0);
        linear.setValue (0.5, juce::dontSendNotification);
        vertical.setRange (0.0, 1.0);
        vertical.setValue (0.3, juce::dontSendNotification);
        toggle.setToggleState (true, juce::dontSendNotification);
        editor.setText ("typed text");
        for (auto* c : std::initializer_list<juce::Component*> { &label, &combo, &rotary, &linear, &vertical, &button, &toggle, &editor, &bar })
            addAndMakeVisible (c);
        bar.setRangeLimits (0.0, 100.0);
        // Start and length, not start and end: the thumb covers 20 to 50.
        bar.setCurrentRange (20.0, 30.0);
        setSize (420, 220);
    }

    void resized() override
    {
        label.setBounds (10, 10, 180, 24);
        combo.setBounds (10, 40, 180, 24);
        button.setBounds (10, 70, 90, 30);
        toggle.setBounds (110, 70, 80, 30);
        editor.setBounds (10, 110, 180, 24);
        // The linear slider's width of 180 and the knob's square shape feed the sample points in
        // the test below, so a change here can move them off their targets.
        linear.setBounds (10, 150, 180, 24);
        rotary.setBounds (210, 10, 90, 90);
        vertical.setBounds (320, 10, 40, 190);
        bar.setBounds (370, 10, 12, 190);
    }

    // Id 10000 is the sheet's background, so a StyleSheet must be set on the gallery before it
    // paints.
    void paint (juce::Graphics& g) override { g.fillAll (findColour (10000)); }

    juce::Label label { "name", "A label" };
    juce::ComboBox combo;
    juce::Slider rotary { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider linear { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider vertical { juce::Slider::LinearVertical, juce::Slider::NoTextBox };
    juce::TextButton button { "Button" };
    juce::ToggleButton toggle { "Toggle" };
    juce::TextEditor editor;
    juce::ScrollBar bar { true };
};

TEST (StyleSheetDrawing, WidgetGallery)
{
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour (0xff3366cc));
    WidgetGallery gallery;
    // Children without a look and feel of their own take their parent's, so one call covers all
    // the widgets.
    gallery.setLookAndFeel (&sheet);
    // The knob's first paint drops its text box and lays the knob out again.
    gallery.createComponentSnapshot (gallery.getLocalBounds());
    const auto image = kova::test::snapshot (gallery);
    // The checks below read colours from the sheet and geometry from the widgets, so the gallery
    // can let go of the sheet already.
    gallery.setLookAndFeel (nullptr);

    // The knob's value arc runs in colour 10020 to three quarters of its
    // sweep, the rest of the track in 10034; the knob drops its text box.
    EXPECT_EQ (gallery.rotary.getTextBoxPosition(), juce::Slider::NoTextBox);
    const auto centre = gallery.rotary.getBounds().getCentre().toFloat();
    // The middle of the arc's stroke: 90 / 2 - 3 = 42 px from the centre.
    const float radius = (float) gallery.rotary.getWidth() / 2.0f - 3.0f;
    // Rotary angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y.
    // With JUCE's default sweep of 1.2 to 2.8 pi, a proportion of 0.5 is 2 pi, straight up, which
    // samples (255, 13).
    auto arcPixel = [&] (float proportion)
    {
        const auto params = gallery.rotary.getRotaryParameters();
        const float angle = params.startAngleRadians + proportion * (params.endAngleRadians - params.startAngleRadians);
        return image.getPixelAt (juce::roundToInt (centre.x + radius * std::sin (angle)),
                                 juce::roundToInt (centre.y - radius * std::cos (angle)));
    };
    // The knob stands at 0.75, so 0.5 lies on the filled part and 0.9 beyond it.
    EXPECT_EQ (arcPixel (0.5f), sheet.findColour (10020));
    EXPECT_EQ (arcPixel (0.9f), sheet.findColour (10034));

    // The bipolar slider fills from its zero point (the middle) to 0.5.
    const auto track = sheet.findColour (juce::Slider::trackColourId);
    const auto strip = sheet.findColour (juce::Slider::backgroundColourId);
    const int y = gallery.linear.getBounds().getCentreY();
    // Zero lies 90 px along the 180 px slider and 0.5 at about 135, so 100 is inside the fill. At
    // 60 the strip must show, which a fill starting from the left end would cover.
    EXPECT_EQ (image.getPixelAt (gallery.linear.getX() + 100, y), track);
    EXPECT_EQ (image.getPixelAt (gallery.linear.getX() + 60, y), strip);
}
} // namespace
