#include "browser/AccountUI.h"

#include "browser/NewsList.h"
#include "browser/UpdatePanel.h"
#include "browser/UserProfileLayout.h"
#include "services/MySharedData.h"

//==============================================================================
const juce::StringArray& AccountUI::SectionSelector::sectionNames()
{
    static const juce::StringArray names { "MY ACCOUNT", "NEWS", "GET UPDATES" };
    return names;
}

int AccountUI::SectionSelector::sectionAt (int y, int height)
{
    const int rowHeight = height / numSections;
    if (rowHeight <= 0)
        return juce::jlimit (0, numSections - 1, height > 0 ? y * numSections / height : 0);
    return juce::jlimit (0, numSections - 1, y / rowHeight);
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    selectedSection = sectionAt (e.y, getHeight());
    repaint();
    sendChangeMessage();
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    g.setFont (17.0f);
    const float rowHeight = (float) (getHeight() / numSections);
    const float width = (float) getWidth();

    for (int i = 0; i < numSections; ++i)
    {
        const float y = (float) i * rowHeight;
        const bool selected = i == selectedSection;
        if (selected)
        {
            g.setColour (findColour (10020).withAlpha (0.5f));
            g.fillRect (juce::Rectangle<float> (4.0f, y, width, rowHeight));
            g.setColour (findColour (10005));
            g.drawLine (4.0f, y, 4.0f, y + rowHeight, 10.0f);
        }
        g.setColour (findColour (selected ? 10005 : 10006));
        g.drawText (sectionNames()[i], juce::Rectangle<float> (24.0f, y, width, rowHeight),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
AccountUI::AccountUI()
{
    addAndMakeVisible (selector);

    auto* profile = new UserProfileLayout();
    pages.add (profile);
    profilePage = profile;
    profilePage->addChangeListener (this);
    pages.add (new NewsList());
    pages.add (new UpdatePanel (sharedData->getUserData()));

    addAndMakeVisible (viewport);
    viewport.setScrollBarsShown (true, false, false, false);

    selector.addChangeListener (this);

    setSize (640, 422);
    if (isActiveOnScreen())
        resized();
}

AccountUI::~AccountUI()
{
    selector.removeChangeListener (this);
    if (profilePage != nullptr)
        profilePage->removeChangeListener (this);
    viewport.setViewedComponent (nullptr, false);
    pages.clear (true);
}

void AccountUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

void AccountUI::resized()
{
    selector.setBounds (20, 50, 200, juce::jmax (0, getHeight() - 70));
    viewport.setBounds (250, 40, juce::jmax (0, getWidth() - 260), juce::jmax (0, getHeight() - 50));

    const int vw = viewport.getWidth(), vh = viewport.getHeight();
    for (int i = 0; i < pages.size(); ++i)
    {
        auto* page = pages[i];
        if (i != selector.selectedSection)
        {
            page->setVisible (false);
            continue;
        }

        if (viewport.getViewedComponent() != page)
            viewport.setViewedComponent (page, false);

        const int pw = page->getWidth(), ph = page->getHeight();
        const auto bounds = (pw == 0 || ph == 0)
                              ? juce::Rectangle<int> (0, 0, vw, vh)
                              : juce::Rectangle<int> (pw < vw ? (vw - pw) / 2 : 0, ph < vh ? (vh - ph) / 2 : 0, pw, ph);
        // The view puts a page that has no vertical bar back at its top; a
        // page that fits needs no bar, and keeps its centred place without one.
        viewport.setScrollBarsShown (bounds.getHeight() >= vh, false, false, false);
        page->setBounds (bounds);
        page->setVisible (true);
    }
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
    selector.repaint();
}
