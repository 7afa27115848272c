/*
 * Shows a processor's modulators as a scrolling strip of frames, with a panel of meta modulators
 * on the left and one of MIDI modulators on the right. rebuild fits the frames to the processor's
 * list, refreshes both panels and ends in resized, which sizes each frame by whether it is open
 * and moves it there by animation. Change messages from the processor and the shared data call
 * rebuild, and a timer calls it when needsRebuild finds the display out of step. Pressing a frame
 * selects its modulator through the shared data.
 */
#include "ui/ModRow.h"

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "ui/ModContainer.h"
#include "ui/ModRowPanel.h"

namespace
{
constexpr int modRowSeedColourId = 10021, panelColourId = 10001;
constexpr int collapsedMetaWidth = 20, metaWidth = 120, collapsedMidiWidth = 20, midiWidth = 180;
constexpr int layoutAnimationMs = 333;

int modRowSizeOf (AutoMod::ModulatorList& list)
{
    const AutoMod::ModulatorList::ScopedLockType lock (list.getLock());
    return list.size();
}
} // namespace

ModRow::ModRow (InternalPlugin* processorToShow)
    : processor (processorToShow)
{
    // The processor must not be null and must outlive the row: it is used unchecked from here to
    // the destructor.
    jassert (processor != nullptr);

    addButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    addButton.onClick = [this] { addEmptyModulator(); };

    metaPanel = ModRowPanel::make (ModRowPanel::Side::meta, processor);
    midiPanel = ModRowPanel::make (ModRowPanel::Side::midi, processor);
    for (auto* panel : { metaPanel.get(), midiPanel.get() })
        if (panel != nullptr)
            addAndMakeVisible (panel);

    // The viewport must not own the content, which is a member of the row and would otherwise be
    // deleted twice.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, true, false, false);
    addAndMakeVisible (viewport);
    content.addAndMakeVisible (addButton);

    removeMouseListener (this);
    // With true, presses on nested children reach mouseDown too, so a click on a control inside a
    // frame also selects that frame.
    addMouseListener (this, true);

    // The first frames are made from the message loop, after construction. The SafePointer covers
    // a row deleted before the message arrives.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ModRow> (this)]
                                     {
                                         if (auto* row = safeThis.getComponent())
                                             row->rebuild();
                                     });

    // Calls resized at once, so the panels, the viewport and the button have to be in place by
    // now.
    setSize (430, 210);
    processor->modulationBroadcaster.addChangeListener (this);
    sharedData->addChangeListener (this);
    startTimer (100);
    refreshSlots();
}

ModRow::~ModRow()
{
    // The timer and the listeners go first, so that no callback can rebuild a row that is being
    // taken apart.
    stopTimer();
    processor->modulationBroadcaster.removeChangeListener (this);
    sharedData->removeChangeListener (this);
    removeMouseListener (this);
    midiPanel.reset();
    metaPanel.reset();
    // The content is detached and emptied before its frames are deleted.
    viewport.setViewedComponent (nullptr, false);
    content.removeAllChildren();
    const juce::ScopedLock lock (frames.getLock());
    frames.clear();
}

int ModRow::getNumFrames() const
{
    const juce::ScopedLock lock (frames.getLock());
    return frames.size();
}

ModRow::ModContainer* ModRow::getFrame (int index) const
{
    const juce::ScopedLock lock (frames.getLock());
    // An index outside the array gives null; rebuild relies on this to learn that a frame has
    // still to be made.
    return frames[index];
}

AutoMod::Ptr ModRow::getModulator (int index) const
{
    const AutoMod::ModulatorList::ScopedLockType lock (processor->modulators.getLock());
    // The counted pointer is made while the lock is held, so the modulator stays alive for the
    // caller even if it is removed straight after.
    return processor->modulators[index];
}

void ModRow::addEmptyModulator()
{
    // The frame itself comes with the processor's change message.
    processor->addModulator (AutoMod::emptyKind);
    focusIndex = modRowSizeOf (processor->modulators) - 1;
    refreshSlots();
}

void ModRow::rebuild()
{
    juce::ReferenceCountedArray<AutoMod> copy;
    {
        const AutoMod::ModulatorList::ScopedLockType lock (processor->modulators.getLock());
        // The copy holds references, so the modulators stay alive while frames are made without
        // the processor's lock.
        copy.addArray (processor->modulators);
    }

    // Frames follow the non-MIDI modulators by position; they are counted
    // apart from the list so that a MIDI modulator anywhere leaves no frame
    // behind for a removed one.
    int used = 0;
    for (auto* m : copy)
    {
        // For a list of A, a MIDI modulator and B, frame 0 shows A and frame 1 shows B.
        if (m == nullptr || m->getModType() == AutoMod::midiKind)
            continue;
        if (auto* frame = getFrame (used))
        {
            // Frames are reused by position. When A is removed from A, B, C, the first frame takes
            // B, the second C, and the third is dropped below.
            if (frame->getModulator() != m)
                frame->setModulator (m);
        }
        else
        {
            auto* added = new ModContainer (m);
            {
                const juce::ScopedLock lock (frames.getLock());
                frames.add (added);
            }
            content.addAndMakeVisible (added);
        }
        ++used;
    }

    while (getNumFrames() > used)
    {
        const juce::ScopedLock lock (frames.getLock());
        content.removeChildComponent (frames.getLast());
        frames.removeLast();
    }

    // Done after the matching, since a reused frame may now show a modulator of another colour.
    for (int k = 0; k < getNumFrames(); ++k)
    {
        auto* frame = getFrame (k);
        const auto colour = frame->getModulator()->colour;
        frame->setColour (juce::TextButton::buttonColourId, colour);
        frame->setColour (modRowSeedColourId, colour);
        frame->setModColour (colour);
    }

    // Runs only while there are no meta modulators at all, and before the panels are refreshed, so
    // that the meta panel finds the new ones.
    if (modRowSizeOf (processor->metaModulators) == 0)
    {
        const int count = (processor->effectType == 33 || processor->effectType == 34) ? 4 : 2;
        for (int i = 0; i < count; ++i)
            processor->addMetaMod();
    }

    for (auto* panel : { metaPanel.get(), midiPanel.get() })
        if (panel != nullptr)
            panel->refreshFromProcessor();

    // A change in the number of frames does not change the row's own size, so the layout has to be
    // asked for.
    resized();
    repaint();
}

void ModRow::refreshSlots()
{
    if (! isActiveOnScreen())
        return;

    for (int i = 0; i < getNumFrames(); ++i)
        getFrame (i)->setVisible (true);
    addButton.setVisible (true);

    if (auto* focused = getFrame (focusIndex))
        if (auto m = getModulator (focusIndex))
            focused->setModColour (m->colour);

    for (int i = 0; i < getNumFrames(); ++i)
    {
        auto m = getModulator (i);
        if (m == nullptr)
            continue;
        auto* frame = getFrame (i);
        frame->setColour (juce::TextButton::buttonColourId, m->colour);
        frame->setColour (modRowSeedColourId, m->colour);
        frame->repaint();
    }

    resized();
    repaint();
}

void ModRow::resized()
{
    const int w = getWidth(), h = getHeight();

    // The widths taken by the side panels, a on the left and b on the right, stay 0 for a panel
    // that is missing or has nothing to show.
    int a = 0;
    if (metaPanel != nullptr && modRowSizeOf (processor->metaModulators) > 0)
    {
        a = metaPanel->isCollapsed() ? collapsedMetaWidth : metaWidth;
        metaPanel->setBounds (0, 0, a, h);
        metaPanel->setVisible (true);
    }
    else if (metaPanel != nullptr)
    {
        metaPanel->setVisible (false);
    }

    int b = 0;
    if (midiPanel != nullptr && modRowSizeOf (processor->midiModulators) > 0)
    {
        b = midiPanel->isCollapsed() ? collapsedMidiWidth : midiWidth;
        midiPanel->setBounds (w - b, 0, b, h);
        midiPanel->setVisible (true);
    }
    else if (midiPanel != nullptr)
    {
        midiPanel->setVisible (false);
    }

    // Leaves 4 pixels beside each panel. In a row 430 wide with both panels collapsed to 20, the
    // strip's view starts at 24 and is 382 wide, ending at 406, and the MIDI panel starts at 410.
    viewport.setBounds (a + 4, 0, w - b - a - 8, h);
    const int viewWidth = viewport.getWidth(), viewHeight = viewport.getHeight();

    int strip = addButtonWidth;
    for (int i = 0; i < getNumFrames(); ++i)
        strip += (getFrame (i)->isOpen() ? openWidth : closedWidth) + gap;

    // The content is at least as wide as the view, which leaves room to centre a short strip. Only
    // a strip that is too wide brings the scroll bar, and the frames then give up its height.
    const int contentWidth = juce::jmax (viewWidth, strip);
    content.setSize (contentWidth, viewHeight);
    const int frameHeight = strip > viewWidth ? viewHeight - viewport.getScrollBarThickness() : viewHeight;

    auto& animator = juce::Desktop::getInstance().getAnimator();
    // In a view of 382 a strip of 300 starts at 41; a strip wider than the view starts at 0.
    int x = contentWidth / 2 - strip / 2;
    for (int i = 0; i < getNumFrames(); ++i)
    {
        auto* frame = getFrame (i);
        const int width = frame->isOpen() ? openWidth : closedWidth;
        const juce::Rectangle<int> target (x, 0, width, frameHeight);
        // A frame already in place, or on its way there, is left alone; otherwise each further
        // layout would restart its animation.
        if (frame->getBounds() != target && animator.getComponentDestination (frame) != target)
        {
            // A new frame has no bounds to move from, so it is placed directly.
            if (! frame->getBounds().isEmpty())
                animator.animateComponent (frame, target, 1.0f, layoutAnimationMs, false, 1.0, 0.5);
            else
                frame->setBounds (target); // lays the frame out
        }
        x += width + gap;
    }
    addButton.setBounds (x, 0, addButtonWidth, frameHeight);
}

void ModRow::paint (juce::Graphics& g)
{
    const auto colour = findColour (panelColourId);
    g.setGradientFill (juce::ColourGradient::vertical (colour.withAlpha (0.0f), 0.0f, colour, (float) getHeight()));
    g.fillAll();
}

void ModRow::mouseDown (const juce::MouseEvent& event)
{
    // The press may have landed on a control deep inside a frame, so the search climbs through its
    // parents. A press outside the frames leaves the selection as it is.
    for (auto* c = event.originalComponent; c != nullptr; c = c->getParentComponent())
        if (auto* frame = dynamic_cast<ModContainer*> (c))
        {
            sharedData->setSelectedModulator (frame->getModulator());
            return;
        }
}

void ModRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &processor->modulationBroadcaster || source == sharedData.get())
        rebuild();
}

bool ModRow::needsRebuild()
{
    if (modRowSizeOf (processor->modulators) != getNumFrames())
        return true;

    {
        const juce::ScopedTryLock lock (processor->modulators.getLock());
        // If another thread holds the list, the comparison is left out for this call and the next
        // tick tries again, so the message thread does not wait here.
        if (lock.isLocked())
        {
            auto& animator = juce::Desktop::getInstance().getAnimator();
            int k = 0;
            for (auto* m : processor->modulators)
            {
                if (m == nullptr || m->getModType() == AutoMod::midiKind)
                    continue;
                auto* frame = getFrame (k++);
                if (frame == nullptr || frame->getModulator() != m)
                    return true;
                auto* editor = frame->getEditor();
                if (editor == nullptr)
                    return true;
                // A frame still being animated counts as wide enough. An opening takes 333 ms,
                // about three ticks, and each of them would otherwise call for a rebuild.
                const bool wideEnough = frame->getWidth() >= 240 || animator.isAnimating (frame);
                const bool shown = editor->isVisible() && ! editor->getBounds().isEmpty() && editor->getAlpha() >= 0.1f;
                // An open frame must really show its editor: visible, not empty and not faded out.
                // Closed frames are not held to this.
                if (frame->isOpen() && ! (wideEnough && shown))
                    return true;
            }
        }
    }

    return metaPanel != nullptr && metaPanel->getNumKnobs() != modRowSizeOf (processor->metaModulators);
}

void ModRow::timerCallback()
{
    // A row its owner has hidden (the frame's automation tools closed) keeps
    // still: its frames have no size, so the check would rebuild it on every
    // tick. It catches up when it is shown again.
    if (getParentComponent() != nullptr && ! isVisible())
        return;
    if (needsRebuild())
        rebuild();
}

void ModRow::visibilityChanged()
{
    // Called for hiding as well as showing, hence the first test. A row that is shown again
    // catches up here without waiting for the next tick.
    if (isVisible() && needsRebuild())
        rebuild();
}
