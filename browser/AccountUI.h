#pragma once

#include "ui/ColorShiftingComponent.h"

// The account window's content: a column of three tabs on the left ("MY
// ACCOUNT", "NEWS", "GET UPDATES") and, on the right, a vertically scrolling
// view of the selected tab's page. The window owns the three pages; the view
// only shows one. Message thread only.
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener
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
    juce::Component* getPage (int section) const { return pages[section]; }

private:
    juce::OwnedArray<juce::Component> pages;
    juce::Viewport viewport;
    SectionSelector selector;
    juce::ChangeBroadcaster* profilePage = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
