/*
 * Shows a few synth figures as text. The timer has drawFigures write the lines from describe into
 * an off-screen picture, and paint only copies that picture over the background, so a repaint
 * between ticks shows the figures of the last one.
 */
#include "editors/SynthDebugUI.h"

#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"

// imageGraphics draws into image for the panel's whole life, so image must stay declared before
// it.
SynthDebugUI::SynthDebugUI (KovaAP& processorToShow)
    : processor (processorToShow),
      image (createUnbackedImage (juce::Image::ARGB, 1000, 300, true)),
      imageGraphics (image)
{
    setOpaque (true);
    setSize (800, 500);
    // Draws once now, as the first tick comes only two seconds later.
    drawFigures();
    startTimer (refreshMs);
}

SynthDebugUI::~SynthDebugUI()
{
    stopTimer();
}

// Only what the audio thread publishes without a lock: atomics, the queue's
// fill and the message thread's own copies.
juce::StringArray SynthDebugUI::describe() const
{
    juce::StringArray lines;
    lines.add ("Wavetable: " + processor.wavetableName);
    const auto grid = processor.getSelectedWavetable();
    lines.add ("Frames: " + juce::String (grid != nullptr ? grid->numFrames : 0));
    lines.add (juce::String ("Play: ") + (processor.poly ? "poly" : "mono") + (processor.mpe.load() ? ", MPE" : ", legacy"));
    MPENoteSnapshot::Notes notes;
    lines.add ("Notes held: " + juce::String (processor.getInstrument().getNoteSnapshot().read (notes)));
    lines.add ("Scope samples waiting: " + juce::String (processor.getOscilloscopeQueue().getNumReady()));
    return lines;
}

void SynthDebugUI::drawFigures()
{
    image.clear (image.getBounds());
    imageGraphics.setColour (findColour (10006, true));
    imageGraphics.setFont (14.0f);
    int y = 10;
    for (const auto& line : describe())
    {
        imageGraphics.drawText (line, 10, y, image.getWidth() - 20, 20, juce::Justification::centredLeft, true);
        // The five lines start at y 10, 32, 54, 76 and 98, well inside the picture's height of
        // 300.
        y += 22;
    }
}

void SynthDebugUI::timerCallback()
{
    drawFigures();
    repaint();
}

void SynthDebugUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.drawImageAt (image, 0, 0);
}
