/*
 * Derives a whole colour scheme from one seed colour and draws the standard widgets with it.
 * setSeedColour computes the palette, stores it under numeric colour ids, rebuilds the icons and
 * then fills in the colour ids of the JUCE widgets. The drawing methods mostly read those colours
 * back with findColour on the widget, so a colour set on a single component wins over the sheet.
 * The typefaces are shared between the sheets alive at one time. Many gradients turn their hue
 * slightly with size or position, by pixels divided by 15000.
 */
#include "ui/StyleSheet.h"

#include "ui/PanelPainters.h"

#include <KovaFonts.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
constexpr float standardKerning = 0.075f;
constexpr const char* maskedProperty = "maskedText";

const juce::Colour goldenrod { 0xffdaa520 };
const juce::Colour styleSheetGold { 0xffffd700 };

// Lays a tip out: a first line before a line break is a bold title over a
// smaller grey explanation.
juce::TextLayout layoutTooltip (const juce::String& text, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    // Only the first line break separates title and explanation; later ones stay in the
    // explanation. The break is appended to the title again, or both parts would run on in one
    // line.
    const int lineBreak = text.indexOfChar ('\n');
    if (lineBreak >= 0)
    {
        s.append (text.substring (0, lineBreak) + "\n",
                  juce::Font (14.0f, juce::Font::bold).withExtraKerningFactor (standardKerning), juce::Colours::white);
        s.append (text.substring (lineBreak + 1), StyleSheet::getStandardFont (12.0f), juce::Colour (0xffd3d3d3));
    }
    else
    {
        s.append (text, StyleSheet::getStandardFont (12.0f), juce::Colours::white);
    }
    juce::TextLayout layout;
    layout.createLayout (s, width);
    return layout;
}
} // namespace

//==============================================================================
StyleSheet::StyleSheet()
    : typefaces (getSharedTypefaces())
{
    // Builds the icons too, once.
    setSeedColour (getStartColour());
    // Needs the typefaces from the initialiser list, as the icons are built with the regular one.
    setDefaultSansSerifTypeface (typefaces->regular);
}

StyleSheet::~StyleSheet() = default;

juce::Colour StyleSheet::getStartColour()
{
    // A brightness of 0.1 takes the dark branch of computePalette and gives a background of about
    // 0.13.
    return juce::Colour (0xff87ceeb).withBrightness (0.1f).withSaturation (0.25f);
}

std::shared_ptr<StyleSheet::Typefaces> StyleSheet::getSharedTypefaces()
{
    static juce::SpinLock lock;
    static std::weak_ptr<Typefaces> current;

    // Held while the typefaces are created too, so a second caller waits and gets the same set.
    // The weak pointer lets them go with the last sheet; the next one loads them again.
    const juce::SpinLock::ScopedLockType hold (lock);
    if (auto alive = current.lock())
        return alive;

    auto made = std::make_shared<Typefaces>();
    made->regular = juce::Typeface::createSystemTypefaceFor (KovaFonts::Poppins_600SemiBold_ttf,
                                                             (size_t) KovaFonts::Poppins_600SemiBold_ttfSize);
    made->italic = juce::Typeface::createSystemTypefaceFor (KovaFonts::Poppins_600SemiBold_Italic_ttf,
                                                            (size_t) KovaFonts::Poppins_600SemiBold_Italic_ttfSize);
    current = made;
    return made;
}

juce::Font StyleSheet::getStandardFont (float height)
{
    return juce::Font (height).withExtraKerningFactor (standardKerning);
}

void StyleSheet::setTextMasked (juce::Label& label, bool masked)
{
    // The flag lives in the label's own properties, where drawLabel looks for it. Setting a
    // property does not redraw anything, hence the repaint.
    label.getProperties().set (maskedProperty, masked);
    label.repaint();
}

bool StyleSheet::isTextMasked (const juce::Label& label)
{
    return (bool) label.getProperties().getWithDefault (maskedProperty, false);
}

juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    const auto style = font.getTypefaceStyle();
    // The family name is not looked at: a font gets one of these two faces, and a bold style gets
    // the regular one.
    if (style.contains ("Italic") || style.contains ("Oblique"))
        return typefaces->italic;
    return typefaces->regular;
}

//==============================================================================
StyleSheet::Palette StyleSheet::computePalette (juce::Colour seedColour)
{
    Palette p;
    // A translucent seed is made opaque, so backgrounds derived from it cover what lies behind
    // them.
    p.seed = seedColour.withAlpha (1.0f);
    const float brightness = p.seed.getBrightness();
    const float saturation = p.seed.getSaturation();

    // Raised surfaces step away from the background: darker on a bright seed, brighter on a dark
    // one.
    if (brightness >= 0.5f)
    {
        // Squeezes the brightness from 0.5 to 1 into 0.5 to 0.665; a seed of 0.8 gives about 0.6.
        p.background = p.seed.withBrightness ((float) (((double) brightness - 0.5) * 0.33 + 0.5));
        p.backgroundDeep = p.background.withMultipliedBrightness (0.3f);
        p.panel = p.background.darker (0.1f);
        p.panelRaised = p.panel.darker (0.25f);
        p.outline = p.panelRaised.darker (0.4f);
    }
    else
    {
        // Squeezes a dark seed into 0.1 to 0.25; a brightness of 0.4 gives 0.22. A black seed thus
        // still leaves a background above black.
        p.background = p.seed.withBrightness (brightness * 0.3f + 0.1f);
        p.backgroundDeep = p.background.darker (0.25f);
        p.panel = p.background.brighter (0.1f);
        p.panelRaised = p.panel.brighter (0.25f);
        p.outline = p.panelRaised.brighter (0.1f);
    }

    // Taken from the raised panel before its saturation and hue are changed below, so moving this
    // line would tint the text differently.
    p.text = p.panelRaised.withLightness (0.95f).withAlpha (0.9f);
    p.textAlt = p.text;

    // The darker and brighter steps can change the saturation, so it is set again from the seed:
    // in full for the outline, 0.8 of it for panels and 0.6 for backgrounds.
    p.outline = p.outline.withSaturation (saturation);
    p.panelRaised = p.panelRaised.withSaturation (saturation * 0.8f).withRotatedHue (0.02f);
    p.panel = p.panel.withSaturation (saturation * 0.8f).withRotatedHue (0.02f);
    p.background = p.background.withSaturation (saturation * 0.6f).withRotatedHue (0.04f);
    p.backgroundDeep = p.backgroundDeep.withSaturation (saturation * 0.6f).withRotatedHue (0.04f);

    // The seed's hue turned half round, built in one step: a grey seed keeps
    // its hue of 0 this way, where a turned grey colour would lose it.
    p.accent = juce::Colour::fromHSV (std::fmod (p.seed.getHue() + 0.5f, 1.0f),
                                      juce::jlimit (0.5f, 1.0f, saturation), 0.8f, 1.0f)
                   .interpolatedWith (goldenrod, 0.15f);

    // The higher the number, the further the mix lies from the text colour towards the accent.
    p.accentBlend25 = p.text.interpolatedWith (p.accent, 0.25f);
    p.accentBlend50 = p.text.interpolatedWith (p.accent, 0.5f);
    p.accentBlend75 = p.text.interpolatedWith (p.accent, 0.75f);
    return p;
}

void StyleSheet::setSeedColour (juce::Colour seedColour)
{
    // The order matters: the palette comes first, then the ids, because createIcons looks up 10020
    // and applyWidgetColours looks up 10023.
    palette = computePalette (seedColour);
    const auto& p = palette;

    // Note that 10020 holds the raised panel colour and 10002 the outline colour, though several
    // drawing methods take their outlines from 10020.
    const std::pair<int, juce::Colour> ownColours[] = {
        { 10021, p.seed },
        { 10000, p.background },
        { 10001, p.panel },
        { 10020, p.panelRaised },
        { 10002, p.outline },
        { 10005, p.accent },
        { 10006, p.text },
        { 10007, p.textAlt },
        { 10008, p.accentBlend25 },
        { 10009, p.accentBlend50 },
        { 10010, p.accentBlend75 },
        { 10033, juce::Colour (0xffffffff) },
        { 10023, juce::Colour (0xffaaaaee).interpolatedWith (p.text, 0.3f) },
        { 10034, p.backgroundDeep },
        { 10024, juce::Colour (0xffff0000) },
        { 10030, juce::Colour (0xffff4500) },
        { 10025, juce::Colour (0xff008000) },
        { 10026, juce::Colour (0xff0000ff) },
        { 10027, juce::Colour (0xff808080) },
        { 10028, juce::Colour (0xffffff00) },
        { 10029, juce::Colour (0xffadd8e6) },
        { 10031, p.accentBlend25.withAlpha (0.15f) },
        { 10032, p.accentBlend50.withLightness (0.9f) },
        { 10017, p.panel.darker (0.4f) },
    };
    for (const auto& [id, colour] : ownColours)
        setColour (id, colour);

    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // Changes the scheme in place. Unlike setColourScheme, this does not reassign the widget
    // colour ids, which applyWidgetColours sets one by one.
    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour (Scheme::windowBackground, p.background);
    scheme.setUIColour (Scheme::widgetBackground, p.background);
    scheme.setUIColour (Scheme::menuText, p.text);
    scheme.setUIColour (Scheme::defaultText, juce::Colour (0xffffff00));
    scheme.setUIColour (Scheme::defaultFill, juce::Colour (0xff008000));
    scheme.setUIColour (Scheme::menuBackground, juce::Colour (0xff008000));

    createIcons();
    applyWidgetColours();
}

void StyleSheet::createIcons()
{
    buildIcons (palette.text, palette.background, findColour (10020), juce::Font (typefaces->regular));
}

void StyleSheet::applyWidgetColours()
{
    using namespace juce;
    const auto& p = palette;
    const Colour transparent (0x00000000);
    const auto softText = p.text.darker (0.4f).withAlpha (0.85f);

    // These are defaults: findColour takes a colour set on the component first. The transparent
    // entries let whatever lies behind the widget show through.
    const std::pair<int, Colour> widgetColours[] = {
        { ResizableWindow::backgroundColourId, p.panelRaised },
        { DocumentWindow::textColourId, p.text },
        { AlertWindow::backgroundColourId, p.background },
        { AlertWindow::textColourId, p.text },
        { AlertWindow::outlineColourId, p.panelRaised },
        { ProgressBar::backgroundColourId, p.background },
        { TextEditor::backgroundColourId, p.background },
        { TextEditor::textColourId, p.text },
        { TextEditor::highlightColourId, p.text.withAlpha (0.4f) },
        { TextEditor::highlightedTextColourId, p.text },
        { TextEditor::outlineColourId, p.panelRaised },
        { TextEditor::focusedOutlineColourId, p.outline },
        { CaretComponent::caretColourId, p.text },
        { ListBox::backgroundColourId, p.backgroundDeep },
        { ListBox::outlineColourId, p.outline },
        { ListBox::textColourId, p.text },
        { FileChooserDialogBox::titleTextColourId, p.text },
        { FileSearchPathListComponent::backgroundColourId, p.panelRaised },
        { TreeView::backgroundColourId, p.panel },
        { TreeView::selectedItemBackgroundColourId, p.panelRaised },
        { TreeView::oddItemsColourId, p.panel.withRotatedHue (0.02f) },
        { TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f) },
        { DirectoryContentsDisplayComponent::highlightColourId, p.panel },
        { DirectoryContentsDisplayComponent::textColourId, p.text.withBrightness (0.8f) },
        { ScrollBar::backgroundColourId, transparent },
        { ScrollBar::thumbColourId, p.panelRaised },
        { ScrollBar::trackColourId, transparent },
        { ComboBox::backgroundColourId, p.backgroundDeep.withAlpha (0.75f) },
        { ComboBox::textColourId, p.text.withBrightness (0.8f) },
        { ComboBox::outlineColourId, p.outline },
        { ComboBox::buttonColourId, p.outline },
        { ComboBox::arrowColourId, p.panelRaised },
        { TabbedButtonBar::tabOutlineColourId, p.panel },
        { TabbedButtonBar::tabTextColourId, p.text },
        { TabbedButtonBar::frontOutlineColourId, p.panel.withMultipliedBrightness (1.3f) },
        { TabbedButtonBar::frontTextColourId, p.accent },
        { TabbedComponent::backgroundColourId, transparent },
        { TabbedComponent::outlineColourId, transparent },
        { Label::backgroundColourId, transparent },
        { Label::textColourId, p.text },
        { Label::outlineColourId, transparent },
        { PopupMenu::backgroundColourId, p.backgroundDeep.withAlpha (0.99f) },
        { PopupMenu::textColourId, p.text },
        { PopupMenu::headerTextColourId, p.text.brighter (0.4f) },
        { PopupMenu::highlightedBackgroundColourId, p.outline.withAlpha (0.5f) },
        { PopupMenu::highlightedTextColourId, p.text.brighter (0.4f) },
        { Slider::backgroundColourId, p.backgroundDeep },
        { Slider::thumbColourId, p.background.withBrightness (0.8f) },
        { Slider::trackColourId, p.background.withBrightness (0.66f) },
        { Slider::rotarySliderFillColourId, p.panel.brighter (0.4f) },
        { Slider::rotarySliderOutlineColourId, p.panel.brighter (0.4f) },
        { Slider::textBoxTextColourId, softText },
        { Slider::textBoxBackgroundColourId, p.background.darker (0.4f).withAlpha (0.85f) },
        { Slider::textBoxHighlightColourId, softText },
        { Slider::textBoxOutlineColourId, p.panelRaised.darker (0.4f).withAlpha (0.85f) },
        { TextButton::buttonColourId, p.panelRaised.withAlpha (0.5f) },
        { TextButton::buttonOnColourId, p.panelRaised },
        { TextButton::textColourOffId, p.text },
        { TextButton::textColourOnId, p.text.withMultipliedBrightness (1.3f) },
        { MidiKeyboardComponent::whiteNoteColourId, p.panelRaised.withBrightness (0.75f) },
        { MidiKeyboardComponent::blackNoteColourId, p.panelRaised.withBrightness (0.1f) },
        { MidiKeyboardComponent::keySeparatorLineColourId, p.backgroundDeep.withAlpha (0.5f) },
        { MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.accent.withAlpha (0.4f) },
        { MidiKeyboardComponent::keyDownOverlayColourId, p.accent.withAlpha (0.7f) },
        { MidiKeyboardComponent::shadowColourId, p.backgroundDeep.withAlpha (0.5f) },
        { KeyboardComponentBase::upDownButtonBackgroundColourId, p.panel },
        { KeyboardComponentBase::upDownButtonArrowColourId, p.text },
        { TooltipWindow::backgroundColourId, p.background },
        { TooltipWindow::textColourId, p.text },
        { TooltipWindow::outlineColourId, p.panelRaised },
        { HyperlinkButton::textColourId, findColour (10023) },
    };
    for (const auto& [id, colour] : widgetColours)
        setColour (id, colour);
}

//==============================================================================
void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    using namespace juce;
    g.fillAll (bar.findColour (ScrollBar::backgroundColourId));

    const auto thumbColour = bar.findColour (ScrollBar::thumbColourId);
    const float thickness = (float) (vertical ? width : height);
    const auto bounds = Rectangle<int> (x, y, width, height).toFloat();

    Path track;
    // The corner is half the track's own thickness, so the ends are half circles: a bar 12 px
    // thick has a track of 10 and a radius of 5.
    track.addRoundedRectangle (bounds.reduced (1.0f), (thickness - 2.0f) * 0.5f);

    // A gradient across the bar's thickness, from its near edge.
    auto across = [&] (Colour from, float fromProportion, Colour to, float toProportion)
    {
        return vertical ? ColourGradient (from, bounds.getX() + thickness * fromProportion, 0.0f,
                                          to, bounds.getX() + thickness * toProportion, 0.0f, false)
                        : ColourGradient (from, 0.0f, bounds.getY() + thickness * fromProportion,
                                          to, 0.0f, bounds.getY() + thickness * toProportion, false);
    };

    // applyWidgetColours registers a transparent track colour, so with it the first fill adds
    // nothing and the track shows just the faint shade of the second.
    if (bar.isColourSpecified (ScrollBar::trackColourId) || isColourSpecified (ScrollBar::trackColourId))
    {
        const auto trackColour = bar.findColour (ScrollBar::trackColourId);
        g.setGradientFill (across (trackColour, 0.0f, trackColour, 0.7f));
    }
    else
    {
        g.setGradientFill (across (thumbColour.overlaidWith (Colour (0x44000000)), 0.0f,
                                   thumbColour.overlaidWith (Colour (0x19000000)), 0.7f));
    }
    g.fillPath (track);
    g.setGradientFill (across (Colours::transparentBlack, 0.6f, Colour (0x19000000), 1.0f));
    g.fillPath (track);

    // With no thumb to show, the empty track is the whole drawing.
    if (thumbSize <= 0)
        return;

    // The thumb is inset by 2 px on each side, so its corner below is half of the thickness less
    // 4, which rounds its ends fully.
    const auto thumbBounds = (vertical ? Rectangle<int> (x, thumbStart, width, thumbSize)
                                       : Rectangle<int> (thumbStart, y, thumbSize, height)).toFloat().reduced (2.0f);
    Path thumb;
    thumb.addRoundedRectangle (thumbBounds, (thickness - 4.0f) * 0.5f);
    g.setColour (thumbColour);
    g.fillPath (thumb);

    {
        // Shades only the far half of the thumb, from x = 6 on a vertical bar 12 px wide. The
        // saved state ends with the block, so the outline below is stroked without this clip.
        Graphics::ScopedSaveState state (g);
        if (vertical)
            g.reduceClipRegion (bounds.withTrimmedLeft (thickness * 0.5f).toNearestInt());
        else
            g.reduceClipRegion (bounds.withTrimmedTop (thickness * 0.5f).toNearestInt());
        g.setGradientFill (across (Colour (0x10000000), 0.6f, Colours::transparentBlack, 1.0f));
        g.fillPath (thumb);
    }

    g.setColour (Colour (0x4c000000));
    g.strokePath (thumb, PathStrokeType (0.4f));
}

void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool highlighted, bool down)
{
    // The background colour JUCE passes in is not used; the painter gets the button itself and its
    // toggle state.
    paintButtonBackground (g, button, highlighted, down, button.getToggleState());
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button, bool highlighted, bool down)
{
    paintButtonBackground (g, button, highlighted, down, button.getToggleState());
}

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Seven tenths of the height, up to 16: a button 20 px high gets 14, and one of 24 would get
    // 16.8 and is capped.
    return juce::Font (juce::jmin (0.7f * (float) buttonHeight, 16.0f));
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Below 12 px in either direction only the background is drawn.
    if (button.getWidth() < 12 || button.getHeight() < 12)
        return;

    // A button drawn as always on (the modulation row's "+") writes in its
    // own on text colour, never dimmed: it is always there to be pressed.
    const bool alwaysOn = button.getProperties().contains ("alwaysOn");
    // Unless it is always on, the text is a light tint of the button's on background, so changing
    // the button's off text colour has no effect here. The tint drifts with the button's place in
    // its parent.
    auto colour = alwaysOn ? button.findColour (juce::TextButton::textColourOnId)
                           : button.findColour (juce::TextButton::buttonOnColourId)
                                 .brighter (0.3f)
                                 .withLightness (0.86f)
                                 .withRotatedHue (hueDriftAt (button.getX(), button.getY()));
    if (! button.isEnabled())
        colour = colour.withAlpha (0.33f);
    // A button that is off is dimmed to two thirds, so the toggle state shows in the text as well.
    if (! button.getToggleState() && ! alwaysOn)
        colour = colour.withMultipliedBrightness (0.66f);

    g.setColour (colour);
    // A word wider than the box is fitted by a smaller font, not squeezed:
    // the small panel buttons' "<<" and ">>" stay arrows.
    const auto text = button.getButtonText();
    const auto box = button.getLocalBounds().reduced (4, 0);
    auto font = getTextButtonFont (button, button.getHeight());
    const float width = font.getStringWidthFloat (text);
    // A 40 px word at height 16 in a box of 24 gets 16 * 23.5 / 40 = 9.4. The half pixel keeps
    // rounding from making it too wide again. Text with spaces is left out, as it can wrap onto
    // the second line.
    if (! text.containsAnyOf (" \t\n") && width > (float) box.getWidth() && box.getWidth() > 0)
        font = font.withHeight (font.getHeight() * ((float) box.getWidth() - 0.5f) / width);
    g.setFont (font);
    g.drawFittedText (text, box, juce::Justification::centred, 2);
}

void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // The state is shown by colour alone, gold when on, for there is no tick box: frame and text
    // share the colour.
    const auto colour = button.getToggleState()
                            ? styleSheetGold
                            : button.findColour (10006, true).withAlpha (0.33f).withMultipliedSaturation (0.5f);
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    g.setColour (colour);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f, 0.7f);
    g.setFont (juce::Font (juce::jmin (0.75f * h, 12.0f)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 10);
}

void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // The disabled colour is searched for through the parents as well, so an enclosing component
    // can change it.
    g.fillAll (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId)
                                  : editor.findColour (10001, true));
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour (juce::TextEditor::outlineColourId);
    if (! editor.isEnabled())
        colour = colour.withAlpha (0.5f);
    else if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        colour = editor.findColour (juce::TextEditor::focusedOutlineColourId);
    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    // Built in a unit square, pointing down when open and right when closed, and scaled into the
    // box afterwards with its proportions kept.
    juce::Path triangle;
    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // An area of 20 by 20 leaves a box of 16 by 10, so the height limits the triangle.
    const juce::Rectangle<float> box (area.getX() + 2.0f, area.getY() + area.getHeight() / 4.0f,
                                      area.getWidth() - 4.0f, area.getHeight() / 2.0f);
    g.setColour (backgroundColour.contrasting (1.0f).withAlpha (isMouseOver ? 0.8f : 0.5f).withBrightness (0.5f));
    g.fillPath (triangle, triangle.getTransformToScaleToFit (box, true, juce::Justification::centred));
}

void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const float w = (float) width, h = (float) height;
    // Grows with the menu's size: 200 by 300 gives 550 / 15000, about 0.037 of a full hue turn at
    // the far corner.
    const float drift = (w + h) * 1.1f / 15000.0f;

    // Radial around the top left corner, with the bottom right one at its end, so the menu darkens
    // along the diagonal.
    g.setGradientFill (juce::ColourGradient (findColour (10001), 0.0f, 0.0f,
                                             findColour (10000).darker (0.4f).withRotatedHue (drift), w, h, true));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outline = findColour (10002);
    g.setGradientFill (juce::ColourGradient (outline, 0.0f, 0.0f, outline.withRotatedHue (drift), w, h, true));
    // The inset of half the line's thickness keeps the stroke inside the menu, where it is not
    // clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    const float drift = ((float) area.getX() / 2.0f + (float) area.getY() / 2.0f) / 15000.0f;
    g.setColour (findColour (10001).withRotatedHue (drift));
    g.fillRect (area);
    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (drift));
    // The text sits on the bottom of the upper 80 percent, which leaves a gap before the items
    // below.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      juce::roundToInt ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font StyleSheet::getPopupMenuFont() { return getStandardFont(); }
juce::Font StyleSheet::getComboBoxFont (juce::ComboBox&) { return getStandardFont(); }
juce::Font StyleSheet::getLabelFont (juce::Label&) { return getStandardFont(); }

// The text takes the box up to the arrow drawComboBox puts in the right-hand
// square, in a font small enough for the longest item (no smaller than 9
// points), so a narrow chooser writes its choices whole.
void StyleSheet::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A box of 100 by 20 has m = 20, and the label takes x from 1 to 86. The arrow of drawComboBox
    // starts at 86, so both use the same 0.3 and 0.7 and must be changed together.
    const int m = juce::jmin (box.getWidth(), box.getHeight());
    label.setBounds (1, 1, juce::jmax (0, box.getWidth() - (int) (0.7f * (float) m) - 1), juce::jmax (0, box.getHeight() - 2));

    auto font = getComboBoxFont (box);
    // The current text is measured as well as the items, as it may not be one of them. The
    // iterator's true makes it go into submenus.
    float widest = font.getStringWidthFloat (box.getText());
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
        widest = juce::jmax (widest, font.getStringWidthFloat (it.getItem().text));
    // drawLabel writes inside a 3-pixel margin.
    const float room = (float) label.getWidth() - 6.0f;
    // With 60 px of room and a widest text of 80, the font shrinks to three quarters. Text that
    // fits keeps its size, and a label without room is left alone, which avoids a zero or negative
    // height.
    if (widest > room && room > 0.0f)
        font = font.withHeight (juce::jmax (9.0f, font.getHeight() * room / widest));
    label.setFont (font);
}

void StyleSheet::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    box.setJustificationType (juce::Justification::centred);
    const float w = (float) width, h = (float) height;

    // Drawn translucent over the parent, with the sheet's own ids; the background and outline
    // colours of ComboBox are not read here.
    g.setColour (box.findColour (10034, true).withAlpha (0.25f));
    g.fillRect (0.0f, 0.0f, w, h);

    const auto outline = box.findColour (10020, true);
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.9f), 0.0f, h, false));
    g.drawRect (0, 0, width, height, 1);

    // The arrow is laid out in a square of side m, and d moves that square to the right end. At
    // 100 by 20 its tip is at (90, 13) and its upper side runs from 86 to 94.
    const float m = juce::jmin (w, h), d = w - m;
    juce::Path arrow;
    arrow.addTriangle (0.5f * m + d, 0.65f * m, 0.7f * m + d, 0.45f * m, 0.3f * m + d, 0.45f * m);
    auto arrowColour = box.findColour (10006, true).withAlpha (0.15f);
    // Leaves 0.045 of the opacity, so a disabled box hardly shows its arrow.
    if (! box.isEnabled())
        arrowColour = arrowColour.withMultipliedAlpha (0.3f);
    g.setColour (arrowColour);
    g.fillPath (arrow);
}

void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited its text editor shows the text, and drawing it here as well
    // would double it.
    if (label.getWidth() > 9 && label.getHeight() > 9 && ! label.isBeingEdited())
    {
        // A copy: masking replaces only what is drawn, and the label keeps its real text. The
        // number of stars equals the text's length.
        auto text = label.getText();
        // Secret fields are masked by the flag their owner sets (or their
        // name), whatever text they hold.
        if (isTextMasked (label) || label.getName().containsIgnoreCase ("password"))
            text = juce::String::repeatedString ("*", text.length());

        auto colour = label.findColour (juce::Label::textColourId);
        if (! label.isEnabled())
            colour = colour.withMultipliedAlpha (0.25f);
        g.setColour (colour);
        // Uses the font stored in the label, not getLabelFont, so the smaller size set by
        // positionComboBoxText is kept.
        g.setFont (label.getFont());
        g.drawFittedText (text, label.getLocalBounds().reduced (3), label.getJustificationType(),
                          juce::jmax (1, label.getHeight() - 6), label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (juce::Label::outlineColourId);
    // applyWidgetColours makes this colour transparent by default, so a frame appears only where a
    // label asks for one.
    if (! outline.isTransparent())
    {
        g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f,
                                                 outline.withAlpha (0.5f), 0.0f, (float) label.getHeight(), false));
        g.drawRect (label.getLocalBounds(), 1);
    }
}

void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                   juce::Slider& slider)
{
    using namespace juce;
    // Fades the whole component, thumb included, so the single-value path below needs no disabled
    // colours of its own.
    slider.setAlpha (slider.isEnabled() ? 1.0f : 0.5f);
    const bool horizontal = slider.isHorizontal();
    const auto area = Rectangle<int> (x, y, width, height).toFloat();
    const float thickness = horizontal ? area.getHeight() : area.getWidth();
    const float length = horizontal ? area.getWidth() : area.getHeight();

    // A strip half the slider's thickness, centred across it, between two
    // positions along its length (measured from the left or the top).
    auto strip = [&] (float from, float to)
    {
        // On a horizontal slider of 100 by 20, the strip from 0 to 100 covers y from 5 to 15.
        return horizontal ? Rectangle<float> (area.getX() + from, area.getCentreY() - thickness / 4.0f, to - from, thickness / 2.0f)
                          : Rectangle<float> (area.getCentreX() - thickness / 4.0f, area.getY() + from, thickness / 2.0f, to - from);
    };

    if (slider.isTwoValue() || slider.isThreeValue())
    {
        const bool enabled = slider.isEnabled();
        const auto graph = slider.findColour (10034, true);
        const auto text = slider.findColour (10006, true);
        // Positions arrive in component coordinates, while strip adds the area's origin itself, so
        // it is taken off here.
        auto toLength = [&] (float pos) { return horizontal ? pos - area.getX() : pos - area.getY(); };
        const float a = toLength (minSliderPos), b = toLength (maxSliderPos);

        g.setColour (graph.withAlpha (enabled ? 0.5f : 0.25f));
        g.fillRoundedRectangle (strip (0.0f, length), 4.0f);
        g.setColour (text.withAlpha (enabled ? 0.5f : 0.25f));
        // On a vertical slider the minimum lies further down and has the larger position, so the
        // two are sorted to keep the strip's size from being negative.
        g.fillRoundedRectangle (strip (jmin (a, b), jmax (a, b)), 4.0f);

        g.setColour (enabled ? text : text.withMultipliedBrightness (0.5f));
        for (const float pos : { minSliderPos, maxSliderPos })
        {
            if (horizontal)
                g.drawLine (pos, area.getY(), pos, area.getBottom(), 3.0f);
            else
                g.drawLine (area.getX(), pos, area.getRight(), pos, 3.0f);
        }
        return;
    }

    const auto range = slider.getRange();
    const float p = (float) slider.valueToProportionOfLength (slider.getValue());
    // The fill starts at zero when the range spans it, otherwise at the range's start. On a linear
    // range from -10 to 30, a value of 10 fills from 0.25 to 0.5 of the length.
    const float z = (range.getStart() < 0.0 && range.getEnd() > 0.0) ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const float lo = jmin (p, z), hi = jmax (p, z);

    g.setColour (slider.findColour (Slider::backgroundColourId));
    g.fillRect (strip (0.0f, length));
    g.setColour (slider.findColour (Slider::trackColourId));
    // A vertical slider grows upwards, but the strip is measured from the top, so the proportions
    // are turned over: 0.25 to 0.5 becomes 0.5 to 0.75.
    if (horizontal)
        g.fillRect (strip (lo * length, hi * length));
    else
        g.fillRect (strip ((1.0f - hi) * length, (1.0f - lo) * length));

    // Passes the position worked out from the value, not sliderPos, so the fill and a horizontal
    // thumb agree.
    drawLinearSliderThumb (g, x, y, slider.getWidth(), slider.getHeight(), p * length,
                           minSliderPos, maxSliderPos, style, slider);
}

void StyleSheet::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    using namespace juce;
    const float w = (float) width, h = (float) height;
    const float drift = (float) slider.getX() * 1.1f / 15000.0f;
    const auto background = slider.findColour (10000, true).withRotatedHue (drift);
    const auto raised = slider.findColour (10020, true).withRotatedHue (drift);
    const auto panel = slider.findColour (10001, true).withRotatedHue (drift);
    const auto text = slider.findColour (10006, true).withRotatedHue (drift);

    if (style == Slider::LinearBar)
    {
        g.setColour (Colours::white.withAlpha (0.66f));
        g.drawLine (sliderPos, (float) y + 2.0f, sliderPos, h - 2.0f);
    }

    if (slider.isHorizontal())
    {
        // Keeps the whole thumb, half as wide as it is high, inside the slider: for 100 by 20 the
        // centre stays between 5 and 95. The jmax keeps the limits in order on a slider narrower
        // than its thumb.
        const float centre = jlimit (h / 4.0f, jmax (h / 4.0f, w - h / 4.0f), sliderPos);
        const Rectangle<float> body (centre - h / 4.0f, 0.0f, h / 2.0f, h);

        ColourGradient fill (raised, 0.0f, 0.0f, panel, 0.0f, h, false);
        // The two equal stops make a flat band between 0.3 and 0.6 of the height, with the change
        // of colour above and below it.
        fill.addColour (0.3, background);
        fill.addColour (0.6, background);
        g.setGradientFill (fill);
        g.fillRoundedRectangle (body, 6.0f);

        g.setGradientFill (ColourGradient (background, 0.0f, 4.0f, raised, 0.0f, h - 4.0f, false));
        // Five grip lines, a twelfth of the height apart: at a height of 24 they reach 4 px to
        // each side, within the thumb's 6.
        for (int i = -2; i <= 2; ++i)
        {
            const float lineX = centre + (float) i * h / 12.0f;
            g.drawLine (lineX, 4.0f, lineX, h - 4.0f, 0.7f);
        }

        g.setGradientFill (ColourGradient (text, centre + h / 4.0f, 0.0f, background, centre + h / 4.0f, h, true));
        g.drawRoundedRectangle (centre - h / 4.0f, 1.0f, h / 2.0f, h - 2.0f, 6.0f, 0.5f);
        return;
    }

    const float t = jmin (30.0f, w);
    // The thumb is t / 2 high. On a shorter slider the lower limit given to jlimit below would
    // exceed the upper one.
    if (h <= t / 2.0f)
        return;
    // Worked out again from the value, since the position passed in is measured from the low end
    // and y runs down from the top. With h = 200 and a proportion of 0.75 the centre is at 50.
    const float proportion = (float) slider.valueToProportionOfLength (slider.getValue());
    const float centreY = jlimit (t / 4.0f, h - t / 4.0f, (1.0f - proportion) * h);
    const float left = (w - t) / 2.0f;

    // Two halves that meet at the centre: the upper one starts from the light text colour and the
    // lower one fades into the panel, which makes the thumb look rounded.
    g.setGradientFill (ColourGradient (text, 0.0f, centreY - t / 4.0f, background, 0.0f, centreY, false));
    g.fillRoundedRectangle (left, centreY - t / 4.0f, t, t / 4.0f, 4.0f);
    g.setGradientFill (ColourGradient (background, 0.0f, centreY, panel, 0.0f, centreY + t / 4.0f, false));
    g.fillRoundedRectangle (left, centreY, t, t / 4.0f, 4.0f);
    g.setColour (background);
    g.drawRoundedRectangle (left + 3.0f, centreY - t / 4.0f, t - 6.0f, t / 2.0f, 4.0f, 1.0f);
}

void StyleSheet::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    using namespace juce;
    // The value is written in the middle of the dial below, so the slider's separate text box is
    // switched off.
    slider.setTextBoxStyle (Slider::NoTextBox, true, 0, 0);

    // The 3 px are half the arc's 6 px stroke, so its outer edge just reaches the given area.
    const auto bounds = Rectangle<int> (x, y, width, height).toFloat().reduced (3.0f);
    const float radius = jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto centre = bounds.getCentre();
    // The value arc follows the slider's value, whatever position it is painted at.
    const float valueAngle = startAngle + (float) slider.valueToProportionOfLength (slider.getValue()) * (endAngle - startAngle);
    ignoreUnused (sliderPos);

    Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);
    g.setColour (slider.findColour (10034, true));
    g.strokePath (arc, PathStrokeType (6.0f));

    Path value;
    value.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, valueAngle, true);
    g.setColour (slider.findColour (10020, true));
    g.strokePath (value, PathStrokeType (6.0f));

    const auto text = slider.findColour (10006, true);
    const auto whole = Rectangle<int> (x, y, width, height);
    g.setColour (text.withAlpha (0.6f));
    // The name is centred in the upper half and the value in the whole: at a height of 60 their
    // middles are at 15 and 30.
    g.drawText (slider.getName(), whole.withHeight (height / 2), Justification::centred, true);
    g.setColour (text);
    g.drawText (slider.getTextFromValue (slider.getValue()), whole, Justification::centred, true);
}

void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    juce::Path triangle;
    triangle.addTriangle (0.0f, (float) h - 2.0f, (float) w - 2.0f, (float) h - 2.0f, (float) w - 2.0f, 0.0f);
    g.setColour (findColour (10006).withAlpha (0.15f));
    g.fillPath (triangle);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.isEmpty())
        return;
    const auto content = border.subtractedFrom (juce::Rectangle<int> (0, 0, w, h));
    // With the content clipped away, the line can only touch the border. Growing the rectangle by
    // one puts it directly around the content.
    g.excludeClipRegion (content);
    g.setColour (findColour (10000));
    g.drawRect (content.expanded (1), 1);
}

juce::Rectangle<int> StyleSheet::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                   juce::Rectangle<int> parentArea)
{
    juce::AttributedString s;
    s.append (tipText, getStandardFont (13.0f));
    juce::TextLayout layout;
    // Wraps at 400 px, so with its padding a tip is at most about 416 wide.
    layout.createLayout (s, 400.0f);

    const int w = (int) (layout.getWidth() + 16.0f);
    const int h = (int) (layout.getHeight() + 12.0f);
    // The tip goes to the lower right of the pointer, and is moved back inside the parent area
    // when it would stick out.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 20, w, h).constrainedWithin (parentArea);
}

void StyleSheet::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    g.setGradientFill (juce::ColourGradient (background, 0.0f, 0.0f, background.withMultipliedBrightness (0.66f), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    g.setGradientFill (juce::ColourGradient (outline, 0.0f, 0.0f, outline.brighter (0.3f), w, h, false));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    layoutTooltip (text, w - 12.0f).draw (g, { 8.0f, 8.0f, w - 16.0f, h - 16.0f });
}

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const int textWidth = juce::Font ((float) tabDepth * 0.6f).getStringWidth (button.getButtonText().trim());
    // The 20 px are added after the limits: a depth of 30 gives a width between 80 and 260,
    // however short or long the text.
    return juce::jlimit (tabDepth * 2, tabDepth * 8, textWidth + getTabButtonOverlap (tabDepth) * 2) + 20;
}

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const float w = (float) header.getWidth(), h = (float) header.getHeight();
    g.setGradientFill (juce::ColourGradient (header.findColour (10001, true), 0.0f, 0.0f,
                                             header.findColour (10020, true), 0.0f, h, false));
    g.fillAll();
    g.setColour (header.findColour (10001, true));
    g.drawLine (0.0f, h, w, h);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                        const juce::String& columnName, int, int width, int height,
                                        bool, bool, int columnFlags)
{
    using namespace juce;
    // Changes only the heading that is drawn: one fixed name is shortened, and others get a
    // capital first letter, so "size" reads "Size".
    auto name = columnName == "User_Name" ? String ("User") : columnName;
    if (name.isNotEmpty())
        name = name.substring (0, 1).toUpperCase() + name.substring (1);

    const float w = (float) width, h = (float) height;
    // Taken from the palette directly, so text colours set on the header have no effect here.
    g.setColour (palette.text.withMultipliedAlpha (0.5f));
    g.setFont (Font (13.0f, Font::italic));
    g.drawText (name, Rectangle<int> (width, height).reduced (4), Justification::centredLeft, true);

    const bool forwards = (columnFlags & TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        const float size = h * 0.5f;
        const float right = w - 4.0f;
        // Forwards points up and backwards down. At a height of 20, a forwards arrow has its base
        // at 13 and its tip at 7, is 10 wide and ends 4 px before the right edge.
        const float baseY = h * (forwards ? 0.65f : 0.35f);
        const float apexY = h * (forwards ? 0.35f : 0.65f);
        Path arrow;
        arrow.addTriangle (right - size, baseY, right, baseY, right - size / 2.0f, apexY);
        g.setColour (palette.accent);
        g.fillPath (arrow);
    }

    g.setColour (header.findColour (10001, true));
    g.drawLine (w - 1.0f, 2.0f, w - 1.0f, h - 3.0f);
}
