#pragma once

#include "ui/ColorShiftingComponent.h"

// The account window's content: a column of three tabs on the left ("MY
// ACCOUNT", "NEWS", "GET UPDATES") and, on the right, a vertically scrolling
// view of the selected tab's page. The window owns the three pages; the view
// only shows one. Message thread only.
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  private juce::ComponentListener
{
public:
    // The tab column. It has no colours of its own: it paints with its parent's.
    class SectionSelector : public juce::Component,
                            public juce::ChangeBroadcaster
    {
    public:
        static constexpr int numSections = 3;
        static const juce::StringArray& sectionNames();

        // The row under a height in the column. Pixels left over below the
        // last full row (a height that is not a multiple of three) belong to
        // the last row, so every click selects a page.
        static int sectionAt (int y, int height);

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        int selectedSection = 0;
    };

    enum Section { myAccount = 0, news = 1, updates = 2 };

    AccountUI();
    ~AccountUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    SectionSelector& getSelector() { return selector; }
    juce::Viewport& getViewport() { return viewport; }
    // Where the pages are shown: the view, or for a page smaller than this
    // area a view just around the page in the middle of it.
    juce::Rectangle<int> getPageArea() const;
    juce::Component* getPage (int section) const { return pages[section]; }

private:
    void placePages();
    // A page that changes its size on its own is placed again.
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    juce::OwnedArray<juce::Component> pages;
    juce::Viewport viewport;
    SectionSelector selector;
    juce::ChangeBroadcaster* profilePage = nullptr;
    bool placing = false, placeAgain = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
