#pragma once

#include "ui/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AnalyserHandle;
class FFTProcessor;

// The spectrum behind a graph. Not a component: the graph that owns it feeds
// it its size (fitToArea) and copies the last finished frame into its own
// paint (drawSpectrum). Turning analyser output into a picture, with a fading
// trail of earlier frames, happens on the view's own "FFT_Render_Thread".
//
// Threads: the render thread owns the work image, the point arrays and the
// smoothing state, and re-makes them itself when the size changes; the
// message thread only ever touches the finished frames, under the lock.
class FFTGraphView : public juce::Thread
{
public:
    // The user's choice of spectrum type, colours and analysis length. The
    // owner places it and decides what type and colour mode mean for its view.
    class GraphOptions : public ColorShiftingComponent
    {
    public:
        enum ColourMode { spectrumColours = 0, monoColours = 1, highlightColours = 2 };

        explicit GraphOptions (std::shared_ptr<AnalyserHandle> analyserToUse);
        ~GraphOptions() override;

        // Called with (type, colour mode) after a type or colour button.
        std::function<void (int, int)> onChange;

        int getType() const { return type; }
        int getColourMode() const { return colourMode; }
        int getLength() const { return length; }

        // While on screen: each row shows its selected button toggled on.
        void refreshButtons();

        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        void addButton (juce::OwnedArray<juce::Button>& row, juce::Button* button, std::function<void()> action);

        std::shared_ptr<AnalyserHandle> analyser;
        juce::OwnedArray<juce::Button> lengthButtons, typeButtons, colourButtons;
        int type = 0, colourMode = 0, length = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphOptions)
    };

    // The analyser may go before the view (an effect removed from the rack):
    // from then on the view draws nothing new. The thread starts at the next
    // turn of the message loop, unless the view is gone by then.
    explicit FFTGraphView (FFTProcessor* analyserToShow);
    ~FFTGraphView() override;

    // Message thread, from the owner's resized.
    void fitToArea (int width, int height);
    // Message thread, from the owner's paint.
    void drawSpectrum (juce::Graphics& g);

    void setPersistence (float newPersistence);
    void setDifferenceMode (bool shouldShowDifference);
    void setSpectrumGradient (const juce::ColourGradient& gradient);
    // Only while the options show the "Highlight" colours. Centre and
    // half-width are proportions of the width.
    void setHighlight (juce::Colour colour, float centre, float halfWidth);

    GraphOptions& getOptions() { return *options; }

    juce::Point<int> getViewSize() const { return { viewWidth.load(), viewHeight.load() }; }
    juce::Point<int> getRenderSize() const { return { renderWidth.load(), renderHeight.load() }; }
    int getNumPoints() const { return numPoints.load(); }
    bool isSignalPresent() const { return signalPresent.load(); }
    // Counts the finished frames that look different from the one before:
    // it stops once silence has faded the trail out and the curve is still,
    // so a view showing a quiet spectrum need not repaint.
    juce::uint32 getPictureGeneration() const { return pictureGeneration.load(); }
    // Frames of silence after which the trail has faded out completely.
    static constexpr int fadedFrames = 300;

    void run() override;

private:
    // One pass of the render loop; false when it could not render.
    bool renderFrame();
    void adoptNewSize();
    void smooth();
    bool buildPath (juce::Path& path, int w, int h) const;
    void updateActivity (juce::uint32 lastSignalTime);
    void fadeTrail (int w, int h);

    // Null without an analyser.
    std::shared_ptr<AnalyserHandle> analyser;
    std::vector<float> spectrumPoints, smoothedPoints, rawCopy;
    std::array<juce::Path, 2> paths;
    // The image size each path was built for: a resize must not stretch an
    // older curve by the new ratio.
    std::array<juce::Point<int>, 2> pathSizes;
    float activity = 0.0f;
    const float activityMaximum = 100.0f;
    juce::ColourGradient fillGradient, strokeGradient;
    std::atomic<float> persistence { 0.9f };
    std::atomic<bool> differenceMode { false };
    const float differenceBottom = -24.0f, differenceTop = 24.0f;
    std::unique_ptr<GraphOptions> options;
    std::array<juce::Image, 2> displayImages;
    std::atomic<int> currentDisplay { 0 };
    juce::CriticalSection lock;
    juce::Image workImage;
    std::atomic<bool> exitFlag { false };
    std::atomic<bool> signalPresent { true };
    std::atomic<int> viewWidth { 300 }, viewHeight { 300 };
    std::atomic<int> renderWidth { 150 }, renderHeight { 150 };
    std::atomic<int> numPoints { 0 };
    std::atomic<juce::uint32> pictureGeneration { 0 };
    int quietFrames = 0;
    // Bumped by fitToArea; the render thread re-makes its buffers when it
    // sees a new one.
    std::atomic<int> sizeGeneration { 0 };
    int adoptedGeneration = 0;
    juce::Random random;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FFTGraphView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};
