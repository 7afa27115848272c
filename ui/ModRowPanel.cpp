#include "ui/ModRowPanel.h"

#include "ui/ModRow.h"

namespace
{
ModRowPanel::Maker& makerFor (ModRowPanel::Side side)
{
    static ModRowPanel::Maker metaMaker, midiMaker;
    return side == ModRowPanel::Side::meta ? metaMaker : midiMaker;
}
} // namespace

void ModRowPanel::setMaker (Side side, Maker maker)
{
    makerFor (side) = std::move (maker);
}

std::unique_ptr<ModRowPanel> ModRowPanel::make (Side side, InternalPlugin* processor)
{
    const auto& maker = makerFor (side);
    return maker ? maker (processor) : nullptr;
}

ModRowPanel::ModRowPanel (const juce::String& openText, const juce::String& collapsedText)
    : collapseButton (openText)
{
    collapseButton.setClickingTogglesState (true);
    collapseButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    collapseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    collapseButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    collapseButton.onClick = [this, openText, collapsedText]
    {
        collapseButton.setButtonText (isCollapsed() ? collapsedText : openText);
        resized();
        if (auto* row = findParentComponentOfClass<ModRow>())
            row->resized();
    };
    addAndMakeVisible (collapseButton);
}

void ModRowPanel::paintBackground (juce::Graphics& g, const juce::String& word)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (findColour (10020).withBrightness (isCollapsed() ? 0.3f : 0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (findColour (10006).withAlpha (0.5f));
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    if (! isCollapsed())
    {
        g.drawText (word, 0, 4, getWidth(), juce::jmin (getHeight(), 14), juce::Justification::centred, true);
        return;
    }
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                     bounds.getCentreX(), bounds.getCentreY()));
    const auto turned = juce::Rectangle<float> ((float) getHeight(), (float) getWidth()).withCentre (bounds.getCentre());
    g.drawText (word, turned, juce::Justification::centred, false);
}
