/*
 * Keeps the wave pictures as combo box items and draws the selected one in the closed box.
 * Pictures are computed at once through updatePreviews, or by the worker when the timer sees a
 * shape setting move: startJob posts a request in the handover, the worker fills in the result,
 * and handleAsyncUpdate takes it and rebuilds the items. jobRunning is raised in startJob and
 * lowered in rebuildItems. The handover's lock guards what the two threads pass each other.
 */
#include "ui/WaveformComboBox.h"

#include <cmath>

#include "ui/GraphCurve.h"
#include "ui/StyleSheet.h"

namespace
{
const juce::Colour lightGrey (0xffd3d3d3);

juce::DrawablePath makeItemIcon (const juce::Path& path, juce::Colour stroke, float thickness)
{
    juce::DrawablePath icon;
    icon.setPath (path);
    icon.setFill (juce::Colours::transparentBlack);
    icon.setStrokeFill (stroke);
    icon.setStrokeThickness (thickness);
    return icon;
}
} // namespace

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : QL_IconComboBox (name),
      store (WavetableManager::getInstance()),
      handover (std::make_shared<Handover>())
{
    handover->box = this;
    store->triggerRender();
    store->addChangeListener (this);
    startTimer (33);
}

WaveformComboBox::~WaveformComboBox()
{
    // With the timer stopped no new job is started, so the wait for the worker below is for the
    // last one.
    stopTimer();
    store->removeChangeListener (this);
    worker.stopThread (10000);
    {
        const std::lock_guard<std::mutex> lock (handover->lock);
        handover->box = nullptr;
    }
    // Comes after box is cleared, because until then the worker can still post an update.
    cancelPendingUpdate();
}

void WaveformComboBox::setWaveGenerator (std::shared_ptr<WaveGenerator> newGenerator)
{
    if (newGenerator == generator)
        return;
    generator = std::move (newGenerator);
    requestTables();
    // The next five timer ticks can recompute the pictures without a setting having changed, so
    // tables that arrive soon after the request still show.
    startCountdown = 5;
    updatePreviews (0);
}

void WaveformComboBox::requestTables()
{
    for (int i = 0; i <= numPreviews; ++i)
        store->requestWavetable ({ WavetableManager::algorithmicName (i), true, i, {} });
}

void WaveformComboBox::updatePreviews (int widthOverride)
{
    if (getWidth() == 0 || getHeight() == 0)
        return;
    computePreview (generator.get(), widthOverride > 0 ? widthOverride : getWidth(), getHeight(), previews);
    rebuildItems();
}

void WaveformComboBox::computePreview (const WaveGenerator* source, int w, int h, Previews& paths)
{
    // Without a source or a size the paths keep what they had.
    if (w == 0 || h == 0 || source == nullptr)
        return;

    // Two samples for each pixel, but at least 64: a width of 100 asks for 200, a width of 20 for
    // 64.
    const int n = juce::jmax (2 * w, 64);
    juce::AudioBuffer<float> buffer;
    for (int k = 0; k < numPreviews; ++k)
    {
        source->renderPreview (buffer, n, k);
        const int c = buffer.getNumSamples();
        const auto* samples = buffer.getReadPointer (0);

        auto& path = paths[(size_t) k];
        path.clear();
        path.startNewSubPath (0.0f, 0.0f);
        for (int i = 1; i < c; ++i)
        {
            // A NaN or infinite sample becomes 0 and the rest stay within 100, so a bad value
            // cannot ruin the bounds that paint scales by.
            const float v = std::isfinite (samples[i]) ? juce::jlimit (-100.0f, 100.0f, samples[i]) : 0.0f;
            path.lineTo ((float) i / (float) c * (float) w, -v * 0.45f * (float) h);
        }
        path.lineTo ((float) w, 0.0f);

        // An almost flat wave keeps its height when scaled into a box.
        const auto bounds = path.getBounds();
        // A path 100 wide and under 0.1 high gets an upright line from -5 to 5 at its left end. An
        // exactly flat one is passed over here and has its own case in paint.
        if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f && bounds.getHeight() < 0.1f)
        {
            path.startNewSubPath (0.0f, -0.05f * bounds.getWidth());
            path.lineTo (0.0f, 0.05f * bounds.getWidth());
        }
    }
}

void WaveformComboBox::rebuildItems()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;
    // The job counts as finished here, which lets the timer start another.
    jobRunning.exchange (false);

    // The order of the items matters: WaveGeneratorGraph uses the selected index as the wave type,
    // so pictures 0 to 4 come first and noise is 5.
    clear();
    for (const auto& preview : previews)
        addItem (makeItemIcon (preview, lightGrey.withAlpha (0.75f), 2.0f), -1, {});

    juce::Path noise;
    // Under another look and feel the noise path stays empty, and paint then draws no curve for
    // it.
    if (auto* styleSheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        noise = styleSheet->noiseIcon.getPath();
    addItem (makeItemIcon (noise, lightGrey, 1.5f), -1, {});
    repaint();
}

void WaveformComboBox::timerCallback()
{
    if (generator == nullptr)
        return;

    // The remembered settings are not touched during the countdown, so a change made meanwhile is
    // noticed on the first tick after it.
    if (startCountdown > 0)
    {
        --startCountdown;
        if (generator->isSilent() || ! jobRunning.load())
            updatePreviews (0);
        return;
    }

    // The audio thread writes the shape settings: each is read once here.
    const float depth = generator->overtoneDepth.load (std::memory_order_relaxed);
    const float skew = generator->skew.load (std::memory_order_relaxed);
    const float tone = generator->toneOffset.load (std::memory_order_relaxed);
    const bool depthChanged = depth != lastOvertoneDepth;
    const bool skewChanged = skew != lastSkew;
    const bool toneChanged = tone != lastToneOffset;
    if (! depthChanged && ! skewChanged && ! toneChanged)
        return;

    lastOvertoneDepth = depth;
    lastSkew = skew;
    if (toneChanged)
    {
        lastToneOffset = tone;
        generator->applyToneOffset (tone);
    }

    if (generator->isSilent())
        updatePreviews (0);
    else if (! jobRunning.load())
        startJob();
}

void WaveformComboBox::startJob()
{
    jobRunning = true;
    const int w = getWidth(), h = getHeight();
    if (w == 0 || h == 0)
    {
        // Taken back because no result will come to clear it.
        jobRunning = false;
        return;
    }

    worker.request (generator, w, h);
}

WaveformComboBox::Worker::Worker (std::shared_ptr<Handover> h)
    : juce::Thread ("Waveform Previews"), handover (std::move (h))
{
}

WaveformComboBox::Worker::~Worker()
{
    // A thread has to end before the members its run uses are destroyed.
    stopThread (10000);
}

void WaveformComboBox::Worker::request (std::shared_ptr<WaveGenerator> source, int width, int height)
{
    {
        const std::lock_guard<std::mutex> lock (handover->lock);
        handover->source = std::move (source);
        handover->width = width;
        handover->height = height;
        handover->requested = true;
    }
    if (! isThreadRunning())
        startThread();
    // Sent after the request is stored. The thread's event remembers a notify that comes before
    // the wait, so a request posted between the worker's look and its wait is not lost.
    notify();
}

void WaveformComboBox::Worker::run()
{
    while (! threadShouldExit())
    {
        std::shared_ptr<WaveGenerator> source;
        int w = 0, h = 0;
        {
            const std::lock_guard<std::mutex> lock (handover->lock);
            if (handover->requested)
            {
                // The job is moved out and computed without the lock, so the message thread can
                // post another request meanwhile.
                source = std::move (handover->source);
                handover->source = nullptr;
                w = handover->width;
                h = handover->height;
                handover->requested = false;
            }
        }
        if (source == nullptr)
        {
            // Sleeps until request notifies it or stopThread wakes it to leave the loop.
            wait (-1);
            continue;
        }

        Previews paths;
        computePreview (source.get(), w, h, paths);

        // Held through triggerAsyncUpdate, so the destructor cannot clear box between the check
        // and the call.
        const std::lock_guard<std::mutex> lock (handover->lock);
        if (handover->box == nullptr)
            return;
        handover->previews = std::move (paths);
        handover->filled = true;
        handover->box->triggerAsyncUpdate();
    }
}

void WaveformComboBox::handleAsyncUpdate()
{
    {
        const std::lock_guard<std::mutex> lock (handover->lock);
        if (handover->filled)
        {
            previews = std::move (handover->previews);
            handover->filled = false;
        }
    }
    // Runs after the lock is released, so the worker need not wait for the items to be rebuilt.
    rebuildItems();
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == store.get())
        updatePreviews (0);
}

void WaveformComboBox::paint (juce::Graphics& g)
{
    if (! paintBackground (g))
        return;

    const int w = getWidth(), h = getHeight();
    // A copy, so the scaling below leaves the item's icon as it is.
    auto path = getItemIcon (getSelectedIndex())->getPath();
    const juce::Rectangle<float> area (0.0f, 6.0f, (float) w, (float) h - 12.0f);
    const auto bounds = path.getBounds();
    if (bounds.getHeight() == 0.0f)
    {
        // An exactly flat wave cannot be stretched to the box: it lies on the base line.
        if (bounds.getWidth() == 0.0f)
            return;
        path.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                 .scaled (area.getWidth() / bounds.getWidth(), 1.0f)
                                 .translated (0.0f, (float) h / 2.0f));
    }
    else
    {
        // Stretches both ways without keeping the proportions, so even a quiet wave fills the
        // area.
        path.applyTransform (path.getTransformToScaleToFit (area, false));
    }
    paintGraphCurve (g, *this, path, (float) h / 2.0f);
}

void WaveformComboBox::resized()
{
    // Limits the height to half the width: the 30 by 17 given by WaveGeneratorGraph becomes 30 by
    // 15, which passes this test on the second call.
    if (getHeight() > getWidth() / 2)
    {
        setSize (getWidth(), (int) ((float) getWidth() * 0.5f));
        return; // the new size comes back here
    }
    // Before the box had a size updatePreviews returned early, so the first items are made here.
    if (getNumItems() == 0)
    {
        updatePreviews (0);
        requestTables();
    }
    repaint();
}
