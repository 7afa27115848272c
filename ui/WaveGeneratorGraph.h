#pragma once

#include <memory>

#include "dsp/WaveGenerator.h"
#include "framework/LockFreeQueue.h"
#include "ui/WaveformComboBox.h"
#include "ui/XY_Graph.h"

// Draws a WaveGenerator's waveform: its shape around the current phase, or,
// when the owner hands it the generator's output queue, that output as a
// scrolling trace. A waveform menu that fades in under the mouse chooses the
// generator's wave; menu and generator follow each other's changes.
class WaveGeneratorGraph : public XY_Graph,
                           public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generator);
    ~WaveGeneratorGraph() override;

    // Owners call this after changing the generator's wave in code.
    void refreshIfWaveChanged();

    // Fills the samples from the queue, or from the generator's shape.
    void updateSamples();
    // The trace of the samples, oldest column first, for a graph h high.
    juce::Path makePath (float h) const;

    const juce::Array<float>& getSamples() const { return samples; }
    int getWriteIndex() const { return writeIndex; }
    WaveformComboBox& getWaveMenu() { return waveMenu; }

    // The generator's output, set by the owner; null draws the shape.
    LockFreeQueue::Ptr valueQueue;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void resized() override;
    void drawGraph() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

protected:
    bool describePicture (PictureKey& key) override;
    juce::Rectangle<int> getDrawnArea() const override { return drawnArea; }

private:
    void syncMenuWithGenerator();

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveMenu { "wave" };
    juce::ComponentAnimator animator;
    juce::Array<float> samples;
    int writeIndex = 0;
    // The name of the wave type's table, made again only when the type changes.
    int namedType = -1;
    juce::String typeTableName;
    int ringLength = 512;
    bool updating = false;
    // The rows the curve and its fill took in the last drawing, whole width.
    juce::Rectangle<int> drawnArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
