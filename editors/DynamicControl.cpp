/*
 * Draws and sizes a framed row that may stand for an effects chain, reached through a referencer.
 * Each resized() places the corner and records the expanded size, and paint() picks the label's
 * form from the current width. While the animator moves the row, both recording and drawing pause,
 * so in-between sizes are not kept. The row listens to its own keys and can take itself out of its
 * parent.
 */
#include "editors/DynamicControl.h"

#include "framework/EffectsHost.h"
#include "ui/HoverFrame.h"

// The other constructor runs first in full; the calls here then replace its limits and colour
// shift.
DynamicControl::DynamicControl (const juce::String& name) : DynamicControl (name, nullptr)
{
    // A row built by name only is smaller and a little more saturated.
    setSizeLimits (200, 100, 500, 300);
    setColourShift (-0.05f, 1.05f);
}

DynamicControl::DynamicControl (const juce::String& name, EffectsHost* chain) : referencer (new EffectsReferencer (chain))
{
    setName (name);
    setComponentID (name);
    addAndMakeVisible (resizer);
    setSizeLimits (200, 120, 600, 400);
    setColourShift (-0.05f, 1.01f);
    addKeyListener (this);
    setSize (400, 100);
}

DynamicControl::~DynamicControl()
{
    removeKeyListener (this);
}

EffectsHost* DynamicControl::getLinkedObject() const
{
    return referencer->getHost();
}

void DynamicControl::setSizeLimits (int minW, int minH, int maxW, int maxH)
{
    constrainer.setSizeLimits (minW, minH, maxW, maxH);
}

bool DynamicControl::isAnimating() const
{
    return animator.isAnimating (const_cast<DynamicControl*> (this));
}

void DynamicControl::resized()
{
    const int w = getWidth(), h = getHeight();
    // Both sides must reach 50: a row of 300 by 40 hides its corner and keeps the last expanded
    // size.
    if (w >= 50 && h >= 50)
    {
        if (! isAnimating())
        {
            expandedWidth = w;
            expandedHeight = h;
        }
        resizer.setVisible (true);
    }
    else
    {
        resizer.setVisible (false);
    }
    resizer.setBounds (w - 12, h - 12, 12, 12);
    if (power != nullptr)
        power->setBounds (2, 2, 16, 16);
}

void DynamicControl::paint (juce::Graphics& g)
{
    updateColours();
    if (isAnimating())
        return;

    paintHoverFrame (g, *this, findColour (10001), findColour (10002));
    const int w = getWidth(), h = getHeight();

    g.setColour (findColour (10008));
    g.setFont (juce::Font (12.0f));
    auto turned = [&] (const juce::String& text)
    {
        juce::Graphics::ScopedSaveState saved (g);
        // A quarter turn anticlockwise about (10, h - 10). At h = 100 the 80 by 20 text box lands
        // in the left strip, x 0 to 20 and y 18 to 98, reading upwards.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 10.0f, (float) h - 10.0f));
        g.drawText (text, juce::Rectangle<int> (2, h - 20, h - 20, 20), juce::Justification::centred, false);
    };

    const auto name = getName().isNotEmpty() ? getName() : referencer->itemName.toString();
    if (w <= 20 && h > 20)
        turned (name);
    else if (w <= 20)
        g.drawText (name, juce::Rectangle<int> (0, 0, w, 20), juce::Justification::centred, false);
    else
    {
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawFittedText (name, juce::Rectangle<int> (20, 4, 100, 15), juce::Justification::centredLeft, 1);
        if (referencer->getHost() != nullptr)
        {
            g.setFont (juce::Font (12.0f));
            turned (referencer->getHostName());
        }
    }
}

bool DynamicControl::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // False leaves the key to other handlers; true is returned below even when the row has no
    // parent.
    if (origin != this || (key != juce::KeyPress::deleteKey && key != juce::KeyPress::backspaceKey))
        return false;
    // Whoever placed the row owns it: the row only leaves its parent.
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    return true;
}
