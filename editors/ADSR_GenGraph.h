#pragma once

#include <array>

#include "ui/SyncRepaintComponent.h"

class ADSRMod;

// The envelope's shape, drawn from its times, sustain level and slopes, with
// a dot that rides the stage the envelope is in. Dragging up or down in a
// stage bends that stage's slope (or, on the sustain plateau, moves the
// sustain level): 100 pixels cover the whole range.
class ADSR_GenGraph : public SyncRepaintComponent,
                      public juce::ChangeListener
{
public:
    // The envelope outlives the graph (its editor holds it).
    explicit ADSR_GenGraph (ADSRMod* envelope);
    ~ADSR_GenGraph() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    enum Zone { noZone = 0, attackZone = 1, decayZone = 2, sustainZone = 3, releaseZone = 4 };

    // Attack, decay, sustain and release as fractions of the width.
    const std::array<float, 4>& getStageWidths() const { return widths; }
    int getZone() const { return zone; }
    // The envelope's path fitted to the component (rebuilt when needed).
    const juce::Path& getFittedPath();
    // Where the dot would be drawn for a stage at a fraction of its length.
    juce::Point<float> getStagePoint (int stage, float t);

    // Picks the zone under an x position, as a mouse move does.
    void updateZone (float x);

protected:
    // The shape, the stage dot and the zone under the pointer: a graph whose
    // envelope rests is not repainted.
    bool hasNewContent() override;

private:
    void rebuild();
    // The quadratic segment of a stage (1 attack, 2 decay, 4 release), in graph units.
    std::array<juce::Point<float>, 3> segment (int stage) const;
    void paintMarker (juce::Graphics& g, juce::Colour colour);

    ADSRMod* envelope;
    juce::Path path, fittedPath;
    juce::AffineTransform fit;
    bool needsRebuild = true;
    std::array<float, 4> widths {};
    float attackMs = 0.0f, decayMs = 0.0f, releaseMs = 0.0f, total = 0.0f;
    float sustainY = 0.0f;
    float attackSlope = 0.5f, decaySlope = 0.5f, releaseSlope = 0.5f;
    float graphW = 0.0f, graphH = 0.0f;
    int zone = noZone;
    int paintedZone = noZone;
    bool dragging = false;
    std::array<float, 4> dragStart {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};
