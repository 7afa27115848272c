/*
 * Turns display blanks into rate-limited repaints of a borrowed component: a blank reads the
 * clock, and the handler either drops it or repaints and keeps the time.
 */
#include "ui/SyncRepaintProxy.h"

#include "services/MySharedData.h"
#include "ui/SyncRepaintComponent.h"

SyncRepaintProxy::SyncRepaintProxy (juce::Component& targetToPace)
    : sharedData (getSharedData()),
      target (targetToPace),
      clock (&SyncRepaintComponent::highResolutionSeconds),
      attachment (&targetToPace, [this] { handleVerticalBlank (clock()); })
{
}

SyncRepaintProxy::~SyncRepaintProxy() = default;

void SyncRepaintProxy::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

void SyncRepaintProxy::handleVerticalBlank (double timeStampSeconds)
{
    if (sharedData->noGraphPainting.load() || ! target.isEnabled())
        return;
    // 0.025 s at 40 frames: 60 Hz blanks repaint every second time.
    if (timeStampSeconds - lastRepaintTime >= 1.0 / (double) frameRate)
    {
        target.repaint();
        lastRepaintTime = timeStampSeconds;
    }
}
