#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// The details line under the preset browser's results: the record clicked
// last (title, pack, author) and, for a loadable record, a "Load" button.
class PropertiesBox : public ColorShiftingComponent,
                      public juce::Button::Listener
{
public:
    explicit PropertiesBox (InternalPlugin* plugin);
    ~PropertiesBox() override;

    void setRecord (const juce::ValueTree& tree);
    const juce::ValueTree& getRecord() const { return record; }
    // "Title     Pack: pack     By: author", as drawn.
    juce::String getSummary() const;

    juce::TextButton loadButton { "Load" };

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    juce::ValueTree record;
    InternalPlugin* plugin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};
