#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "ui/ColorShiftingComponent.h"

namespace
{
// Restores the shared editor-painting switch whatever a test leaves in it.
struct EditorPainting
{
    explicit EditorPainting (bool on) : shared (getSharedData()), before (shared->editorPainting.load())
    {
        shared->editorPainting = on;
    }
    ~EditorPainting() { shared->editorPainting = before; }
    void set (bool on) { shared->editorPainting = on; }

    std::shared_ptr<MySharedData> shared;
    bool before;
};

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

TEST (ColorShiftingComponent, IsNeverActiveWithoutAWindow)
{
    EditorPainting painting (true);
    ColorShiftingComponent component;
    component.setSize (100, 100);
    EXPECT_FALSE (component.isActiveOnScreen());

    juce::Component parent;
    parent.setSize (200, 200);
    parent.addAndMakeVisible (component);
    EXPECT_FALSE (component.isActiveOnScreen());
}

TEST (ColorShiftingComponent, OnAWindowNeedsAnEditorPaintingAndASize)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    EditorPainting painting (true);
    juce::Component window;
    window.setSize (200, 200);
    window.addToDesktop (0);
    ColorShiftingComponent component;
    component.setSize (100, 80);
    window.addAndMakeVisible (component);

    EXPECT_TRUE (component.isActiveOnScreen());

    painting.set (false);
    EXPECT_FALSE (component.isActiveOnScreen());
    painting.set (true);

    for (auto size : { juce::Point<int> (0, 80), juce::Point<int> (100, 0) })
    {
        component.setSize (size.x, size.y);
        EXPECT_FALSE (component.isActiveOnScreen()) << size.toString();
    }

    component.setSize (100, 80);
    window.removeFromDesktop();
    EXPECT_FALSE (component.isActiveOnScreen());
}
} // namespace
