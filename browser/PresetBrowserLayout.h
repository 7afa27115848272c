#pragma once

#include <memory>

#include "browser/PropertiesBox.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class SearchLayout;

// The preset browser as a popup: a search page filling the window and, under
// it, the details of the record clicked last. Opened for a processor by the
// editor frame and the effects rack inside a Screen, which closes when the
// browser hides itself (after a load, or on Escape).
class PresetBrowserLayout : public ColorShiftingComponent,
                            public juce::Button::Listener
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    InternalPlugin* getProcessor() const { return processor; }
    SearchLayout& getSearchLayout() { return *searchLayout; }
    PropertiesBox& getDetailsBox() { return detailsBox; }

    // A valid record shows the details box, an empty one hides it.
    void showDetails (const juce::ValueTree& record);

    void buttonClicked (juce::Button*) override {}
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;

private:
    InternalPlugin* processor;
    PropertiesBox detailsBox;
    std::unique_ptr<SearchLayout> searchLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
