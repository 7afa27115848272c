#pragma once

#include "browser/PresetColumn.h"

// One row of the preset column: the record's name (a clip's title), its tags
// as pills from the right edge, a glow under the mouse that fades, and a drag
// that carries the record's file or link out of the browser.
class SearchCols::PresetColumn::PresetItem : public ColorShiftingComponent,
                                             public juce::Timer,
                                             public juce::DragAndDropContainer
{
public:
    explicit PresetItem (const juce::ValueTree& record);
    ~PresetItem() override;

    void setRecord (const juce::ValueTree& newRecord);
    const juce::ValueTree& getRecord() const { return record; }

    // The text shown: "title" when there is one, else "name".
    juce::String getLabel() const;
    // What a drag carries: "path", else "download_link", else "preview_link".
    juce::String getDragDescription() const;
    // The tag pills as drawn, right to left, at this width and height; tags
    // that would start left of minTagX are dropped with every one before them.
    struct Pill
    {
        juce::String text;
        juce::Rectangle<int> bounds;
    };
    juce::Array<Pill> layOutTags (int width, int height) const;
    // The tags of a record: split at commas, double quotes grouping a tag
    // that holds one, each trimmed, empty ones left out.
    static juce::StringArray splitTags (const juce::String& tags);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void timerCallback() override;

    int fadeCounter = 100;
    bool selected = false;
    // The drag started last (tests read it; a desktop drag leaves no trace).
    juce::var lastDragDescription;
    bool dragStarted = false;

    static constexpr int minTagX = 120;
    static constexpr int dragThreshold = 9;

private:
    juce::Image createDragImage() const;

    juce::ValueTree record;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
};
