#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/IconSet.h"

// The program's look and feel. One seed colour gives the whole palette, the
// program's colour ids 10000-10034, the JUCE widget colours and the icons.
// It outlives every component that uses it: JUCE deletes it at shutdown,
// nobody else does.
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown,
                   public IconSet
{
public:
    // The colours one seed gives, each feeding one of the program's ids.
    struct Palette
    {
        juce::Colour seed;           // 10021
        juce::Colour background;     // 10000
        juce::Colour backgroundDeep; // 10034
        juce::Colour panel;          // 10001
        juce::Colour panelRaised;    // 10020
        juce::Colour outline;        // 10002
        juce::Colour accent;         // 10005
        juce::Colour text;           // 10006
        juce::Colour textAlt;        // 10007
        juce::Colour accentBlend25;  // 10008
        juce::Colour accentBlend50;  // 10009
        juce::Colour accentBlend75;  // 10010
    };

    // The embedded typefaces, shared by every StyleSheet alive.
    struct Typefaces
    {
        juce::Typeface::Ptr regular;
        juce::Typeface::Ptr italic;
    };

    StyleSheet();
    ~StyleSheet() override;

    // The colour every StyleSheet starts with: a very dark, greyish blue.
    static juce::Colour getStartColour();

    // Pure: the palette a seed gives.
    static Palette computePalette (juce::Colour seed);

    // Re-colours everything: own ids, colour scheme, icons, widget colours.
    void setSeedColour (juce::Colour seed);
    // Writes the JUCE widget colour ids from the current palette.
    void applyWidgetColours();
    // Rebuilds all icons from the current palette.
    void createIcons();

    const Palette& getPalette() const { return palette; }
    const Typefaces& getTypefaces() const { return *typefaces; }

    // Any thread. The process-wide pair, made from the embedded fonts when
    // no StyleSheet holds it.
    static std::shared_ptr<Typefaces> getSharedTypefaces();

    // The font of menus, combo boxes and labels: height 12, a little kerning.
    static juce::Font getStandardFont (float height = 12.0f);

    // A label shows one '*' per character instead of its text while this
    // flag is set; owners of secret fields set it.
    static void setTextMasked (juce::Label& label, bool masked);
    static bool isTextMasked (const juce::Label& label);

    // juce::LookAndFeel
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    int getDefaultScrollbarWidth() override { return 10; }
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height,
                                float sliderPos, float minSliderPos, float maxSliderPos,
                                juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    void drawResizableWindowBorder (juce::Graphics&, int, int, const juce::BorderSize<int>&,
                                    juce::ResizableWindow&) override {}

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    // Stored by the editor frame with its settings ("contrast", "sat").
    float contrast = 1.0f;
    float saturation = 1.0f;

private:
    std::shared_ptr<Typefaces> typefaces;
    Palette palette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
