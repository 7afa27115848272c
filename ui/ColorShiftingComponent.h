#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// The base of the program's own components: it holds the shared state and
// knows whether the component is really being painted on screen, so views
// that animate can skip all work while nobody sees them.
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    // Message thread. True only on a native window, once the system has run
    // for half a second, while an editor is painting and with a non-empty size.
    bool isActiveOnScreen() const;

protected:
    std::shared_ptr<MySharedData> sharedData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};
