#include "ui/SyncRepaintComponent.h"

SyncRepaintComponent::SyncRepaintComponent()
    : frameSource (this, [this] { handleDisplayBlank(); })
{
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    setComponentEffect (nullptr);
}

double SyncRepaintComponent::highResolutionSeconds()
{
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks());
}

void SyncRepaintComponent::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

bool SyncRepaintComponent::isNewFrame()
{
    const double now = clock();
    const bool due = now - lastFrameTime >= 1.0 / (double) frameRate;
    if (due)
        lastFrameTime = now;
    if (framePending || due)
    {
        framePending = false;
        return true;
    }
    return false;
}

void SyncRepaintComponent::handleDisplayBlank()
{
    // Blanks come 60 or more times a second: the view looks at most once a
    // frame, and a picture that has stood still for a while only a few times
    // a second, so an idle editor's many views cost next to nothing. A little
    // under the period, so a 60 Hz display's every other blank is one.
    const double now = clock();
    const double period = quietLooks >= quietLooksBeforeSlowLooks ? 1.0 / slowLookRate : 1.0 / (double) frameRate;
    if (now - lastLookTime < period - 0.004)
        return;
    lastLookTime = now;
    if (isVisibleOnWindow (*this))
        handleVerticalBlank();
}

void SyncRepaintComponent::handleVerticalBlank()
{
    if (! isEnabled())
        return;
    const double now = clock();
    if (now - lastFrameTime < 1.0 / (double) frameRate)
        return;
    if (! hasNewContent())
    {
        quietLooks = juce::jmin (quietLooks + 1, quietLooksBeforeSlowLooks);
        return;
    }
    quietLooks = 0;
    lastFrameTime = now;
    framePending = true;
    repaintFrame();
}

bool SyncRepaintComponent::pictureChanged (const PictureKey& now, int framesPerChange)
{
    if (! keyShown || ! now.showsSameAs (shownKey))
    {
        shownKey = now;
        keyShown = true;
        catchUpFrames = juce::jmax (1, framesPerChange);
    }
    if (catchUpFrames == 0)
        return false;
    --catchUpFrames;
    return true;
}

void SyncRepaintComponent::enableEdgeFade()
{
    // The shared state makes the glow image it fades through when it starts.
    setOpaque (false);
    setComponentEffect (&edgeFade);
}
