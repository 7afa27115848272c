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
    for (auto* page : pages)
        page->addComponentListener (this);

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
    for (auto* page : pages)
        page->removeComponentListener (this);
    pages.clear (true);
}

void AccountUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

juce::Rectangle<int> AccountUI::getPageArea() const
{
    return { 250, 40, juce::jmax (0, getWidth() - 260), juce::jmax (0, getHeight() - 50) };
}

void AccountUI::resized()
{
    if (placing)
        return;
    const juce::ScopedValueSetter<bool> guard (placing, true);

    // A page may change its own size while it is placed (the news list
    // grows to its items): it is placed again with that size.
    for (int pass = 0; pass < 3; ++pass)
    {
        placeAgain = false;
        placePages();
        if (! placeAgain)
            break;
    }
}

void AccountUI::placePages()
{
    selector.setBounds (20, 50, 200, juce::jmax (0, getHeight() - 70));
    const auto area = getPageArea();
    const int vw = area.getWidth(), vh = area.getHeight();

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

        // A page without a size of its own fills the area; a smaller one is
        // centred in it and a taller one scrolls down. The view cannot hold its
        // content away from its top left corner, so the view itself moves to
        // where the page goes.
        int pw = page->getWidth(), ph = page->getHeight();
        if (pw == 0 || ph == 0)
        {
            pw = vw;
            ph = vh;
        }
        const bool scrolls = ph > vh;
        // There is no sideways scrolling: a wider page is narrowed to the
        // view, so that nothing at its right edge is out of reach.
        const int bar = scrolls ? viewport.getScrollBarThickness() : 0;
        pw = juce::jmin (pw, vw - bar);
        const int x = pw + bar < vw ? (vw - pw - bar) / 2 : 0;
        const int y = ph < vh ? (vh - ph) / 2 : 0;
        const int viewWidth = juce::jmin (vw - x, pw + bar);
        viewport.setBounds (area.getX() + x, area.getY() + y, juce::jmax (0, viewWidth), juce::jmin (ph, vh));
        page->setBounds (page->getX(), page->getY(), juce::jmax (0, pw), ph);
        page->setVisible (true);
    }
}

void AccountUI::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || &component != viewport.getViewedComponent())
        return;
    if (placing)
        placeAgain = true;
    else
        resized();
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
    selector.repaint();
}
