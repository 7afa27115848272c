#include "ui/ColorShiftingComponent.h"

#include "services/MySharedData.h"

ColorShiftingComponent::ColorShiftingComponent()
    : sharedData (getSharedData())
{
}

ColorShiftingComponent::~ColorShiftingComponent()
{
    // The shared state may die with its last holder; let go of it before the
    // component itself is taken apart.
    sharedData.reset();
}

bool ColorShiftingComponent::isActiveOnScreen() const
{
    auto* peer = getPeer();
    return peer != nullptr
        && peer->getNativeHandle() != nullptr
        && juce::Time::getApproximateMillisecondCounter() > 500
        && sharedData != nullptr
        && sharedData->editorPainting.load()
        && getWidth() > 0
        && getHeight() > 0;
}
