/*
 * Shows the links between modulators and parameters in a small floating window and lets the user
 * change them from either end. setUp runs for both constructors and builds the rows for a
 * parameter if one was given, otherwise for a modulator. Moving a depth slider writes straight
 * into the modulator's link list through editLinks. The add menus number a candidate list from 1,
 * and the choose methods make that list again to turn the id back into an item, toggle the link
 * and rebuild the rows. The window closes on loss of focus, or through a timer that starts when
 * the mouse first enters.
 */
#include "ui/ModLinkViewer.h"

#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "ui/HoverFrame.h"
#include "ui/ModSlider.h"
#include "ui/ModulationLinkToggle.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
// Compares value objects, not parameters, so two parameters that share one object count as the
// same target. A null on either side is no match.
bool linksTo (const ModulationLink& link, const ParameterValueObject* object)
{
    return object != nullptr && link.target != nullptr && link.target->getValueObject() == object;
}

bool hasLinkTo (const AutoMod& modulator, const ParameterValueObject* object)
{
    for (const auto& link : modulator.getLinks())
        if (linksTo (link, object))
            return true;
    return false;
}

// The icon of a modulator's kind, from the look and feel's icon set.
std::unique_ptr<juce::DrawablePath> kindIconOf (const AutoMod& modulator, juce::LookAndFeel& lookAndFeel)
{
    // Under another look and feel the result is an empty path, not null, so callers can use the
    // icon unchecked.
    auto* sheet = dynamic_cast<StyleSheet*> (&lookAndFeel);
    if (sheet == nullptr)
        return std::make_unique<juce::DrawablePath>();

    // The sine icon stands for the kinds that the switch does not name.
    const juce::DrawablePath* source = &sheet->sineIcon;
    switch (modulator.getModType())
    {
        case AutoMod::envelopeFollowerKind: source = &sheet->speakerIcon; break;
        case AutoMod::adsrKind:             source = &sheet->envelopeIcon; break;
        case AutoMod::sequenceKind:         source = &sheet->barsIcon; break;
        case AutoMod::metaKind:             source = &sheet->controlsIcon; break;
        case AutoMod::curveKind:            source = &sheet->curveIcon; break;
        case AutoMod::midiKind:             source = &sheet->midiKeysIcon; break;
        case AutoMod::audioKind:            source = &sheet->waveformIcon; break;
        default: break;
    }
    // The path goes into a new drawable, so the colours a caller sets on it leave the shared icon
    // of the style sheet alone.
    auto icon = std::make_unique<juce::DrawablePath>();
    icon->setPath (source->getPath());
    return icon;
}

// Each modulator of the list, read one at a time under the list's lock.
template <typename Fn>
void forEachModulator (AutoMod::ModulatorList& list, Fn&& fn)
{
    for (int i = 0;; ++i)
    {
        AutoMod::Ptr m;
        {
            // The lock covers only the size check and the fetch, and fn runs without it. The
            // counted pointer keeps the modulator alive if it leaves the list meanwhile, and
            // reading the size on each pass ends the walk when the list has shrunk.
            const AutoMod::ModulatorList::ScopedLockType sl (list.getLock());
            if (i >= list.size())
                return;
            m = list[i];
        }
        if (m != nullptr)
            fn (m);
    }
}
} // namespace

//==============================================================================
ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow, MidiParam* parameterToShow)
    : processor (processorToShow), parameter (parameterToShow)
{
    setUp();
}

ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow, AutoMod::Ptr modulatorToShow)
    : processor (processorToShow), modulator (std::move (modulatorToShow))
{
    setUp();
}

ModLinkViewer::~ModLinkViewer()
{
    // Stopped first, so that no tick can arrive while the rows are being deleted.
    stopTimer();
    clearLists();
}

void ModLinkViewer::setUp()
{
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    const bool forParameter = parameter != nullptr;
    addAndMakeVisible (title);
    title.setFont (juce::Font (11.0f, forParameter ? juce::Font::italic : juce::Font::bold));
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));

    addAndMakeVisible (addButton);
    // The plus icon serves both the off and the on state. Without a StyleSheet the button keeps
    // working but has no image.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        addButton.setImages (&sheet->plusIcon, nullptr, nullptr, nullptr, &sheet->plusIcon);
    addButton.setTooltip ("Add\nAdd another mod to this chain");
    addButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff808080));
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff808080));
    // The mode is tested at the click, not captured. Once a viewed parameter is gone this takes
    // the other branch, which returns at once because there is no modulator either.
    addButton.onClick = [this]
    {
        if (parameter != nullptr)
            showAddModMenu();
        else
            showAddParamMenu();
    };

    if (forParameter)
        buildParamCentric();
    else
        buildModCentric();
}

// The parameter is held weakly, so this gives null once it has been deleted, and callers test for
// that at each use. One step to a master is followed, not a chain.
MidiParam* ModLinkViewer::getTarget() const
{
    auto* p = parameter.get();
    if (p != nullptr && p->getLinkedMaster() != nullptr)
        return p->getLinkedMaster();
    return p;
}

// The arrays own their components, and deleting a component also takes it out of this window.
void ModLinkViewer::clearLists()
{
    depthSliders.clear();
    icons.clear();
    knobs.clear();
}

//==============================================================================
void ModLinkViewer::buildParamCentric()
{
    auto* target = getTarget();
    if (target == nullptr)
        return;
    const auto* object = target->getValueObject();
    title.setText ("MODS", juce::dontSendNotification);

    if (processor != nullptr)
    {
        // The list order sets the order of the rows: plain modulators, then meta, then MIDI. A
        // slider and an icon are added together for each match, so index i means the same
        // modulator in both arrays, as resized expects.
        for (auto* list : { &processor->modulators, &processor->metaModulators, &processor->midiModulators })
        {
            forEachModulator (*list, [&] (const AutoMod::Ptr& m)
            {
                if (m->getModType() == AutoMod::emptyKind)
                    return;
                // A copy, so the search and the later read of the depth work on one unchanging
                // list.
                const auto links = m->getLinks();
                const auto found = std::find_if (links.begin(), links.end(),
                                                 [object] (const ModulationLink& l) { return linksTo (l, object); });
                if (found == links.end())
                    return;

                auto* slider = depthSliders.add (new ModSlider (m));
                addAndMakeVisible (slider);
                // Links hold the depth as a fraction and the slider shows a percentage: 0.25
                // appears as 25, and the callback divides by 100 again.
                slider->setValue (found->depth * 100.0, juce::sendNotificationAsync);
                slider->onValueChange = [this, slider, m]
                {
                    // Looked up at each change, because the parameter may have been deleted or
                    // been given a master since the row was built.
                    auto* linkTarget = getTarget();
                    if (linkTarget == nullptr)
                        return;
                    auto* linkObject = linkTarget->getValueObject();
                    const float depth = (float) slider->getValue() / 100.0f;
                    bool appended = false;
                    m->editLinks ([&] (std::vector<ModulationLink>& edited)
                    {
                        // Only the first link to the object is updated. If the link was removed
                        // while its slider stayed on screen, moving the slider adds it again with
                        // the new depth.
                        for (auto& link : edited)
                            if (linksTo (link, linkObject))
                            {
                                link.depth = depth;
                                return;
                            }
                        edited.push_back ({ linkTarget, depth });
                        appended = true;
                    });
                    // Counted only for a link that was really added; a change of depth leaves the
                    // number of links as it was.
                    if (appended && linkObject != nullptr)
                        ++linkObject->linkCount;
                };

                auto image = kindIconOf (*m, getLookAndFeel());
                image->setFill (m->colour.withAlpha (0.1f));
                image->setStrokeFill (m->colour);
                image->setStrokeThickness (1.0f);
                auto* icon = icons.add (new juce::DrawableButton ("icon", juce::DrawableButton::ImageFitted));
                // The button makes its own copy of the drawable, so the image may be freed at the
                // end of this pass.
                icon->setImages (image.get());
                icon->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
                addAndMakeVisible (icon);
            });
        }
    }

    // The window's size has not changed yet, so nothing else would place the new rows. This call
    // may also widen the window to fit them.
    resized();
    repaint();
}

void ModLinkViewer::buildModCentric()
{
    if (modulator == nullptr)
        return;
    title.setText ("MODS", juce::dontSendNotification);

    const auto links = modulator->getLinks();
    for (int i = 0; i < (int) links.size(); ++i)
    {
        auto* linked = links[(size_t) i].target.get();
        // Links without a target get no row, but i still counts them. With three links whose
        // second target is gone there are two rows, and the last slider writes to link 2, not link
        // 1.
        if (linked == nullptr)
            continue;

        // Knob and slider are added in pairs, so both arrays have the same order and length.
        addAndMakeVisible (knobs.add (new QL_Slider (linked)));

        auto* slider = depthSliders.add (new ModSlider (modulator));
        addAndMakeVisible (slider);
        slider->setValue (links[(size_t) i].depth * 100.0, juce::sendNotificationAsync);
        // The list expects link i where it was; once it has gone (or moved),
        // the slider writes nothing rather than another link's depth.
        slider->onValueChange = [m = modulator, slider, i, weakTarget = juce::WeakReference<MidiParam> (linked)]
        {
            const float depth = (float) slider->getValue() / 100.0f;
            m->editLinks ([&] (std::vector<ModulationLink>& edited)
            {
                // The null test matters: a deleted parameter would otherwise equal a link whose
                // own target has also gone.
                if (juce::isPositiveAndBelow (i, (int) edited.size()) && weakTarget != nullptr
                    && edited[(size_t) i].target == weakTarget)
                    edited[(size_t) i].depth = depth;
            });
        };
    }

    resized();
    repaint();
}

void ModLinkViewer::rebuild()
{
    if (! isActiveOnScreen())
        return;
    // Both build methods only append, so the old rows must go first or they would appear twice.
    clearLists();
    if (parameter != nullptr)
        buildParamCentric();
    else if (modulator != nullptr)
        buildModCentric();
}

//==============================================================================
std::vector<AutoMod::Ptr> ModLinkViewer::listModulatorCandidates() const
{
    std::vector<AutoMod::Ptr> candidates;
    auto* target = getTarget();
    if (processor == nullptr || target == nullptr)
        return candidates;
    const auto* object = target->getValueObject();
    // A parameter without a value object counts as not audio rate, which keeps audio modulators
    // out of its menu.
    const bool audioRate = object != nullptr && object->isAudioRateEnabled();

    forEachModulator (processor->modulators, [&] (const AutoMod::Ptr& m)
    {
        const int kind = m->getModType();
        if (kind != AutoMod::emptyKind && (kind != AutoMod::audioKind || audioRate))
            candidates.push_back (m);
    });
    // These two lists are filtered for empty slots only; the audio rate test applies to the first
    // list.
    for (auto* list : { &processor->metaModulators, &processor->midiModulators })
        forEachModulator (*list, [&] (const AutoMod::Ptr& m)
        {
            if (m->getModType() != AutoMod::emptyKind)
                candidates.push_back (m);
        });
    return candidates;
}

std::vector<MidiParam*> ModLinkViewer::listParameterCandidates() const
{
    std::vector<MidiParam*> candidates;
    if (processor == nullptr || modulator == nullptr)
        return candidates;
    // A processor inside another plugin offers the parameters of that parent instead of its own.
    auto* owner = processor->getParentPlugin() != nullptr ? processor->getParentPlugin() : processor;
    const bool audioOnly = modulator->getModType() == AutoMod::audioKind;
    for (int j = 0; j < owner->getNumParams(); ++j)
    {
        auto* p = owner->getExistingParam (j);
        if (p == nullptr)
            continue;
        // An audio modulator can be linked only to parameters that accept audio rate; other kinds
        // are offered every existing parameter.
        if (audioOnly && (p->getValueObject() == nullptr || ! p->getValueObject()->isAudioRateEnabled()))
            continue;
        candidates.push_back (p);
    }
    return candidates;
}

void ModLinkViewer::showAddModMenu()
{
    if (processor == nullptr || getTarget() == nullptr)
        return;
    // The mouse leaves the window to reach the menu, and a running timer would count that as time
    // away and close the viewer. The next mouseEnter starts it again.
    stopTimer();

    const auto* object = getTarget()->getValueObject();
    juce::PopupMenu menu;
    int id = 1;
    // Ids start at 1 because the menu reports 0 when dismissed: id 3 means candidates[2]. Items
    // already linked are ticked.
    for (const auto& m : listModulatorCandidates())
        menu.addItem (id++, m->getDisplayName(), true, hasLinkTo (*m, object));

    // The menu returns at once and answers later, when the viewer may already have deleted itself,
    // hence the SafePointer.
    if (menu.getNumItems() > 0)
        menu.showMenuAsync (juce::PopupMenu::Options(),
                            [safe = juce::Component::SafePointer<ModLinkViewer> (this)] (int result)
                            {
                                if (safe != nullptr)
                                    safe->chooseModulator (result);
                            });
}

void ModLinkViewer::showAddParamMenu()
{
    if (processor == nullptr || modulator == nullptr)
        return;
    stopTimer();

    const auto* owner = processor->getParentPlugin() != nullptr ? processor->getParentPlugin() : processor;
    juce::PopupMenu menu;
    int id = 1;
    for (auto* p : listParameterCandidates())
    {
        auto text = p->getName (256);
        // The number shown is the index in the owner. It has to be searched for, since skipped
        // parameters make the menu id differ from it.
        if (text.isEmpty())
            for (int j = 0; j < owner->getNumParams(); ++j)
                if (owner->getExistingParam (j) == p)
                    text = "Param " + juce::String (j);
        menu.addItem (id++, text, true, hasLinkTo (*modulator, p->getValueObject()));
    }

    if (menu.getNumItems() > 0)
        menu.showMenuAsync (juce::PopupMenu::Options(),
                            [safe = juce::Component::SafePointer<ModLinkViewer> (this)] (int result)
                            {
                                if (safe != nullptr)
                                    safe->chooseParameter (result);
                            });
}

void ModLinkViewer::chooseModulator (int itemId)
{
    const auto candidates = listModulatorCandidates();
    // The range test lets 0 through, so the dismissal is tested apart; it would otherwise read
    // index -1. With five candidates, ids 1 to 5 pass.
    if (! juce::isPositiveAndNotGreaterThan (itemId, (int) candidates.size()) || itemId == 0)
        return;
    toggleModulationLink (getTarget(), candidates[(size_t) itemId - 1].get());
    rebuild();
}

void ModLinkViewer::chooseParameter (int itemId)
{
    const auto candidates = listParameterCandidates();
    if (! juce::isPositiveAndNotGreaterThan (itemId, (int) candidates.size()) || itemId == 0)
        return;
    auto* chosen = candidates[(size_t) itemId - 1];
    // The link is put on the master where there is one, the same choice getTarget makes for a
    // viewed parameter.
    toggleModulationLink (chosen->getLinkedMaster() != nullptr ? chosen->getLinkedMaster() : chosen, modulator.get());
    rebuild();
}

//==============================================================================
void ModLinkViewer::resized()
{
    const bool forParameter = parameter != nullptr;
    const int numSliders = depthSliders.size();
    const int numKnobs = knobs.size();
    // Knobs and sliders are counted singly, plus one for the add button. Three modulators of a
    // parameter give 4 and a width of 28 * 4 + 30 = 142; two parameters of a modulator give 5 and
    // 170.
    const int shown = forParameter ? numSliders + 1 : numSliders + numKnobs + 1;

    const int minWidth = juce::jmax (80, 28 * shown + 30);
    const int minHeight = forParameter ? 156 : 132;
    // The window only grows here. When rows disappear it keeps its width.
    if (getWidth() < minWidth)
    {
        setSize (minWidth, minHeight);
        return; // setSize comes back here with the new size
    }
    if (getHeight() < minHeight)
    {
        setSize (getWidth(), minHeight);
        return;
    }

    title.setBounds (0, 2, getWidth(), 22);
    // Height left for the sliders. At the minimum heights both modes get 90 (156 - 66 and 132 -
    // 42), so sliders run from 32 to 122, and a parameter's icons fit below them from 124 to 144.
    const int extent = getHeight() - (forParameter ? 66 : 42);
    int x = 10;

    if (forParameter)
    {
        for (int i = 0; i < numSliders; ++i)
            depthSliders[i]->setBounds (10 + 28 * i, 32, 25, extent);
        for (int i = 0; i < icons.size(); ++i)
        {
            icons[i]->setBounds (10 + 28 * i, extent + 34, 25, 20);
            icons[i]->setVisible (i < numSliders);
        }
        x = 10 + 28 * numSliders;
    }
    else
    {
        // Each pair takes a column of 42: the knob 14 wide, the slider 25 right beside it, and a
        // gap of 3.
        const int pairs = juce::jmin (numSliders, numKnobs);
        for (int i = 0; i < pairs; ++i)
        {
            knobs[i]->setBounds (10 + 42 * i, 32, 14, extent);
            depthSliders[i]->setBounds (24 + 42 * i, 32, 25, extent);
        }
        for (auto* icon : icons)
            icon->setVisible (false);
        x = 10 + 42 * pairs;
    }

    // With no rows the button sits in the middle of the window. Otherwise it follows the last row,
    // centred on the sliders' height: for an extent of 90 it spans 63 to 91, around 77.
    if (shown < 2)
        addButton.setBounds (getLocalBounds().withSizeKeepingCentre (28, 28));
    else
        addButton.setBounds (x + 2, extent / 2 + 18, 28, 28);
    addButton.setVisible (true);
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    paintHoverFrame (g, *this, findColour (10001, true), findColour (10002, true));
}

//==============================================================================
void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    // Watching starts only here, so a viewer that opens away from the mouse is not timed out
    // before the mouse has reached it.
    startTimer (100);
}

void ModLinkViewer::mouseDown (const juce::MouseEvent& event)
{
    dragger.startDraggingComponent (this, event);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& event)
{
    // No constrainer is passed, so the window can be dragged anywhere.
    dragger.dragComponent (this, event, nullptr);
}

void ModLinkViewer::closeNow()
{
    stopTimer();
    if (isOnDesktop())
        removeFromDesktop();
    // Deleted from the message loop, once the focus change that got here has
    // finished with this component.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModLinkViewer> (this)]
                                     { delete safe.getComponent(); });
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // Focus that moves to a child, such as a slider, counts as still held and keeps the window
    // open.
    if (! hasKeyboardFocus (true))
        closeNow();
}

void ModLinkViewer::timerCallback()
{
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    if (getScreenBounds().contains (mouse) || isMouseOver (true))
    {
        // Any tick with the mouse inside starts the count again, so only unbroken time away closes
        // the window.
        outsideTicks = 0;
        return;
    }

    // Ticks come every 100 ms and the count rises after this test, so the 32nd tick in a row
    // outside is the first to see 31, after about 3.2 seconds.
    if (! closing && outsideTicks > 30)
    {
        // The timer runs on during the fade, and this flag stops a second one from starting. A
        // mouse that returns now does not cancel the closing.
        closing = true;
        juce::Desktop::getInstance().getAnimator().animateComponent (this, getScreenBounds().expanded (7), 0.0f,
                                                                     333, false, 1.0, 0.5);
        // Waits slightly longer than the 333 ms fade, so the component is not deleted in the
        // middle of it. The SafePointer covers a loss of focus that deletes the viewer first.
        juce::Timer::callAfterDelay (350, [safe = juce::Component::SafePointer<ModLinkViewer> (this)]
        {
            if (auto* viewer = safe.getComponent())
            {
                viewer->removeFromDesktop();
                delete viewer;
            }
        });
    }
    ++outsideTicks;
}
