/*
 * Splits the preset browser popup between a search page and a details strip along the bottom.
 * showDetails fills or empties the strip, sets its visibility and then has resized divide the
 * height again, which it does by that visibility alone. Escape hides the popup and other keys go
 * on to the search page.
 */
#include "browser/PresetBrowserLayout.h"

#include "browser/SearchLayout.h"

PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* processorToShow)
    : processor (processorToShow), detailsBox (processorToShow)
{
    setName ("preset browser");
    searchLayout = std::make_unique<SearchLayout> (processor);
    addAndMakeVisible (*searchLayout);
    addChildComponent (detailsBox);
    setWantsKeyboardFocus (true);
    setRepaintsOnMouseActivity (true);
    setAlwaysOnTop (true);
    // setSize calls resized at once, which dereferences searchLayout, so the page has to exist by
    // now.
    setSize (550, 600);
    setVisible (true);
}

PresetBrowserLayout::~PresetBrowserLayout()
{
    searchLayout.reset();
}

void PresetBrowserLayout::showDetails (const juce::ValueTree& record)
{
    if (record.isValid())
    {
        detailsBox.setRecord (record);
        detailsBox.setVisible (true);
    }
    else
    {
        detailsBox.setRecord ({});
        detailsBox.setVisible (false);
    }
    // A child's visibility does not lay out its parent, so the split is renewed by hand.
    resized();
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetBrowserLayout::parentHierarchyChanged()
{
    if (isShowing())
        toFront (true);
}

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

void PresetBrowserLayout::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (detailsBox.isVisible())
    {
        // At 550 x 600 the page covers y 10 to 550 and the strip 550 to 590.
        searchLayout->setBounds (10, 10, w - 20, h - 60);
        detailsBox.setBounds (10, h - 50, w - 20, 40);
    }
    else
    {
        searchLayout->setBounds (10, 10, w - 20, h - 20);
        detailsBox.setBounds (10, h, w - 20, 0);
    }
}

bool PresetBrowserLayout::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        setVisible (false);
        return true;
    }
    return searchLayout->handleBrowserKey (key);
}
