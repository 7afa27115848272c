#pragma once

#include "ui/FFTGraphView.h"
#include "ui/SyncRepaintComponent.h"

#include <memory>

class FFTProcessor;

// A spectrum over a faint panel: the last frame an analyser's graph view
// rendered, drawn at the display's pace.
class FFTScope : public SyncRepaintComponent
{
public:
    explicit FFTScope (FFTProcessor* analyser);
    ~FFTScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    FFTGraphView& getView() { return *view; }

private:
    std::unique_ptr<FFTGraphView> view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTScope)
};
