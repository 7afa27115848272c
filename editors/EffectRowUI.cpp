/*
 * Keeps one effect slot's row in step with what the slot holds. The central path is
 * refreshFromEffect: it sets button states, lets go of a panel that no longer fits, then calls
 * resized, which makes a built-in effect's panel on demand or lays out parameter knobs. Unloading,
 * by the load button or by a delete key, clears the slot first and then takes that same path. Rows
 * that own a panel also stand in a shared list, through which resetRowsForProcessor finds those
 * tied to one processor.
 */
#include "editors/EffectRowUI.h"

#include "editors/EffectMenu.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/PluginEffect.h"
#include "ui/AP_Layout.h"
#include "ui/IconSet.h"
#include "ui/QL_Button.h"

namespace
{
// The rows that show a built-in effect's panel now.
juce::Array<EffectRowUI*>& liveRows()
{
    // Made on first use and shared by all rows. It holds plain pointers and owns nothing, so a row
    // has to take itself out before it dies.
    static juce::Array<EffectRowUI*> rows;
    return rows;
}

// The icons are picked by pointer to member, so the caller names a field and the current look and
// feel supplies the drawable. If the default look and feel is not an IconSet, the button gets no
// images. The second icon is the one shown while the button is toggled on.
void setIcons (juce::DrawableButton& button, juce::DrawablePath IconSet::*off, juce::DrawablePath IconSet::*on)
{
    if (auto* icons = dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        button.setImages (&(icons->*off), nullptr, nullptr, nullptr, &(icons->*on));
}

void openPage (const AP_Layout::PageMaker& maker, InternalPlugin* processor, const juce::String& title)
{
    // An unset page maker or a null processor means that no page opens.
    if (maker && processor != nullptr)
        AP_Layout::showFramed (maker (processor), title, 1.25f);
}
} // namespace

EffectRowUI::EffectRowUI (PluginReferencer* slotToShow)
    : PluginRow ("Effect", slotToShow),
      presets (PluginReferencer::Ptr (slotToShow)),
      mix (slotToShow != nullptr ? &slotToShow->getEffect().mix : nullptr)
{
    // The ID carries the slot index; resized sets it again while an effect is loaded, so it
    // follows a slot whose index changes.
    if (slot != nullptr)
        setComponentID ("Effect" + juce::String (slot->getEffect().getSlotIndex()));

    setIcons (load, &IconSet::folderIcon, &IconSet::removeIcon);
    // 15 is all four edge flags together: left 1, right 2, top 4, bottom 8.
    load.setConnectedEdges (15);
    load.setTooltip ("Load\nLoad a sample, or manage the library");
    setIcons (view, &IconSet::windowIcon, &IconSet::windowIcon);
    view.setName ("viewUI");
    view.setConnectedEdges (15);
    view.setTooltip ("View Plugin\nView the UI");
    setIcons (automation, &IconSet::sineIcon, &IconSet::sineIcon);
    automation.setClickingTogglesState (true);
    automation.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    automation.setTooltip ("Automation Control");
    setIcons (save, &IconSet::saveIcon, &IconSet::saveIcon);
    save.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    save.setTooltip ("save preset");
    setIcons (browse, &IconSet::searchIcon, &IconSet::searchIcon);
    browse.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browse.setTooltip ("browse presets");
    // The buttons join as hidden children; refreshFromEffect and resized decide which of them
    // show.
    for (auto* button : { &load, &view, &automation, &save, &browse })
    {
        button->addListener (this);
        addChildComponent (button);
    }

    // The width used until a built-in panel brings its own in resized.
    expandedWidth = 250;
    meter.setShowSlider (false);
    addAndMakeVisible (meter);
    addChildComponent (presets);

    mix.setSliderName ("%");
    mix.style = 1;
    mix.setTooltip ("Mix\nHow much of the effect is heard");
    addAndMakeVisible (mix);

    // Built here, not as a plain member, because it binds to the slot's enabled parameter; with no
    // slot it binds to null.
    auto button = std::make_unique<QL_Button> (slot != nullptr ? &slot->getEffect().enabled : nullptr);
    button->setName ("enable");
    const juce::Colour goldenrod (0xffdaa520);
    button->setColour (juce::TextButton::buttonColourId, goldenrod.withAlpha (0.0f));
    button->setColour (juce::TextButton::buttonOnColourId, goldenrod.withAlpha (0.75f));
    button->setTooltip ("Power\nSwitch the effect on or off");
    addAndMakeVisible (*button);
    power = std::move (button);

    refreshFromEffect();
}

EffectRowUI::~EffectRowUI()
{
    // Leaves the shared list first, so resetRowsForProcessor cannot reach a row that is being
    // destroyed.
    liveRows().removeAllInstancesOf (this);
    for (auto* button : { &load, &view, &automation, &save, &browse })
        button->removeListener (this);
    // effectPanel is declared before the other members and would be destroyed after them; the
    // reset makes it go while they still exist.
    effectPanel.reset();
}

int EffectRowUI::getNumLiveRows()
{
    return liveRows().size();
}

bool EffectRowUI::holdsBuiltIn() const
{
    // The order matters: the null test has to come before the calls through slot.
    return slot != nullptr && slot->isLoaded() && slot->getEffect().isNative() && slot->getEffect().getBuiltIn() != nullptr;
}

// The panel, panelProcessor and the place in the shared list belong together and are cleared
// together. Calling this with no panel is harmless.
void EffectRowUI::dropEffectPanel()
{
    if (effectPanel != nullptr)
        removeChildComponent (effectPanel.get());
    effectPanel.reset();
    panelProcessor = nullptr;
    liveRows().removeAllInstancesOf (this);
}

void EffectRowUI::resetRowsForProcessor (const juce::AudioProcessor* processor)
{
    auto& rows = liveRows();
    // Runs backwards because dropEffectPanel takes the row out of this same list, which would make
    // a forward walk skip the next row.
    for (int i = rows.size(); --i >= 0;)
    {
        // Dropping a panel can shrink the list by more than the current row if other rows go with
        // it; the index is then past the end and is passed over.
        if (i >= rows.size())
            continue;
        auto* row = rows.getUnchecked (i);
        if (row->panelProcessor != processor)
            continue;
        row->dropEffectPanel();
        row->load.setToggleState (row->slot != nullptr && row->slot->isLoaded(), juce::dontSendNotification);
        row->refreshFromEffect();
    }
}

void EffectRowUI::refreshFromEffect()
{
    // A row that is off screen or has no slot keeps its present state, so a caller can't count on
    // the panel being dropped here.
    if (! isActiveOnScreen() || slot == nullptr)
        return;

    meter.setChannelNode (&slot->getEffect());
    const bool loaded = slot->isLoaded();
    if (loaded)
    {
        // The casts give the three different classes one common pointer type, which the braced
        // list needs.
        for (juce::Component* c : { (juce::Component*) &presets, (juce::Component*) &save, (juce::Component*) &browse })
            c->setVisible (true);
        presets.refreshPresetMenu();
    }
    else
    {
        // An empty slot has no processor for a panel to show, so the panel goes before the layout
        // below runs.
        dropEffectPanel();
        automation.setToggleState (false, juce::dontSendNotification);
        for (juce::Component* c : { (juce::Component*) &presets, (juce::Component*) &save, (juce::Component*) &browse })
            c->setVisible (false);
        setName ("Effect");
    }
    // A panel made for an effect the slot no longer holds goes.
    if (effectPanel != nullptr && panelProcessor != slot->getEffect().getInstance())
        dropEffectPanel();

    // The toggle state swaps the folder icon for the remove icon. No notification is sent, since
    // this reports a state and is not a click.
    load.setToggleState (loaded, juce::dontSendNotification);
    // Called directly because the content may have changed while the size has not, and JUCE calls
    // resized by itself only on a size change.
    resized();
    repaint();
}

void EffectRowUI::resized()
{
    // Width chooses the form: 50 pixels or less is the collapsed row, with load and view hidden.
    // The content is placed first and the buttons after it, so for an empty, open row the later
    // bounds of load replace the earlier ones.
    const int w = getWidth(), h = getHeight();
    const bool loaded = slot != nullptr && slot->isLoaded();

    if (loaded)
    {
        auto& effect = slot->getEffect();
        setComponentID ("Effect" + juce::String (effect.getSlotIndex()));
        setName (effect.getPluginName());

        if (w > 140)
        {
            // Save and browse are squares as high as the preset box and follow it. At a width of
            // 250 the box spans 75 to 175, save starts at 175 and browse at 192.
            presets.setBounds (w / 2 - 50, 3, 100, 17);
            save.setBounds (presets.getRight(), 3, presets.getHeight(), presets.getHeight());
            browse.setBounds (save.getRight(), 3, presets.getHeight(), presets.getHeight());
        }
        if (w > 50)
            automation.setVisible (false);

        if (holdsBuiltIn())
        {
            // The panel is made once, on the first layout that finds a built-in effect without
            // one. The setSize below re-enters this method, which then finds the panel and takes
            // the placing branch, so the outer call returns at once.
            if (effectPanel == nullptr)
            {
                auto* processor = effect.getBuiltIn();
                if (auto* made = processor->createInternalEditor())
                {
                    effectPanel.reset (made);
                    // Stores getInstance, not getBuiltIn, because refreshFromEffect compares
                    // against getInstance to tell whether the panel still fits.
                    panelProcessor = effect.getInstance();
                    liveRows().addIfNotAlreadyThere (this);
                    addAndMakeVisible (*made);
                    const int pw = made->getWidth(), ph = made->getHeight();
                    constrainer.setSizeLimits ((int) (0.7 * pw), (int) (0.7 * ph), 2 * pw, 2 * ph);
                    // A panel 300 wide gives a row of 320; one 600 wide is held to 450.
                    expandedWidth = juce::jmin (pw + 20, 450);
                    made->setTopLeftPosition (20, 22);
                    setSize (expandedWidth, ph + 20); // lays the row out again
                    return;
                }
            }
            if (effectPanel != nullptr && w > 20)
                effectPanel->setBounds (20, 22, w - 40, h - 30);
            // Knobs made for an external plug-in are hidden, not deleted, and can be shown again.
            for (auto* knob : knobs)
                knob->setVisible (false);
        }
        else if (w > 50)
        {
            layoutParameterKnobs (w, h);
        }
    }
    else
    {
        if (w > 50)
        {
            load.setVisible (true);
            load.setBounds (w / 2 - 10, h / 2 - 10, 20, 20);
            view.setVisible (false);
            automation.setVisible (false);
        }
        else
        {
            view.setVisible (false);
            load.setVisible (false);
            load.setBounds (expandedWidth + 4, h / 2 - 10, 20, 20);
        }
        for (auto* knob : knobs)
            knob->setVisible (false);
    }

    if (w <= 50)
    {
        view.setVisible (false);
        load.setVisible (false);
    }
    else if (loaded)
    {
        load.setVisible (true);
        load.setToggleState (true, juce::dontSendNotification);
        load.setBounds (w - 17, 2, 15, 15);
        view.setVisible (true);
        view.setBounds (load.getX() - 15, 2, 15, 15);
        automation.setBounds (view.getX(), view.getBottom(), 15, 15);
    }
    else
    {
        load.setBounds (w / 2 - 15, h / 2 - 17, 30, 30);
        view.setVisible (false);
        automation.setVisible (false);
    }

    DynamicControl::resized();
    meter.setBounds (w - 15, h - 50, 10, 40);
    // The mix fader runs down the row's left margin, under the power button.
    mix.setVisible (loaded && w > 50 && h > 60);
    // The height is kept from going negative in rows lower than 30 pixels.
    mix.setBounds (3, 22, 14, juce::jmax (0, h - 30));
}

void EffectRowUI::layoutParameterKnobs (int w, int h)
{
    // The caller must have checked that slot is not null. A missing instance counts as zero
    // parameters and hides all the knobs.
    auto* instance = slot->getEffect().getInstance();
    const int n = instance != nullptr ? instance->getParameters().size() : 0;
    const int H = h / 2;
    // Knobs stand in two rows with a column pitch of H - 25. With h 130, w 250 and 6 parameters, H
    // is 65 and the pitch 40: 5 columns fit, 4 are wanted, and all 6 knobs show. The test on H -
    // 25 prevents a division by zero in low rows.
    const int columns = H - 25 > 0 ? juce::jmin (n / 2 + 1, (w - 30) / (H - 25)) : 0;
    const int shown = juce::jmax (0, juce::jmin (2 * columns, n));

    for (int i = 0; i < shown; ++i)
    {
        // OwnedArray gives null for an index past its end, so this also means that the knob has
        // not been made yet.
        if (knobs[i] == nullptr)
        {
            while (knobs.size() <= i)
            {
                // The size before the add is the new knob's index, so knob k is bound to parameter
                // k.
                auto* knob = knobs.add (new QL_Slider (slot->getEffect().getParam (knobs.size())));
                addChildComponent (knob);
            }
        }
        auto* knob = knobs[i];
        // The caption is read again on each layout, cut to 10 characters.
        if (auto* parameter = knob->getParameter())
            knob->setSliderName (parameter->getDisplayName().substring (0, 10));
        // Zero columns means shown is zero, so this never divides by zero. The term 5 * (c / 4)
        // below opens a 5 pixel gap after each four columns: at a pitch of 40, column 3 starts at
        // 145 and column 4 at 190.
        const int c = i % columns, r = i / columns;
        knob->setBounds (25 + c * (H - 25) + 5 * (c / 4), 35 + r * (H - 15), H - 30, H - 40);
        knob->setVisible (true);
    }
    for (int i = shown; i < knobs.size(); ++i)
        knobs[i]->setVisible (false);
}

juce::String EffectRowUI::getTooltip()
{
    // The cast of a null panel gives null, so a row without a panel falls through to the general
    // text.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (effectPanel.get()))
        return client->getTooltip();
    return "Effect Control\nAdd an effect here";
}

void EffectRowUI::buttonClicked (juce::Button* button)
{
    if (slot == nullptr)
        return;

    if (button == &load)
    {
        // One button does both jobs: it unloads a filled slot and opens the effect menu for an
        // empty one.
        if (slot->isLoaded())
        {
            slot->clear();
            load.setToggleState (false, juce::dontSendNotification);
            refreshFromEffect();
        }
        else
        {
            EffectMenu::show (load, slot);
        }
    }
    else if (button == &view)
    {
        if (slot->getEffect().getInstance() != nullptr)
            slot->openPluginWindow();
    }
    else if (button == &automation)
    {
        // The button toggles itself before its listeners are called, so the state read here is the
        // new one: on widens the row by 250, off takes the 250 back.
        setSize (getWidth() + (automation.getToggleState() ? 250 : -250), getHeight());
        resized();
    }
    else if (button == &save)
    {
        // The button shows for any loaded effect, but the page opens only for a built-in one.
        if (holdsBuiltIn())
            openPage (AP_Layout::savePanelMaker, slot->getEffect().getBuiltIn(), "Save Preset");
        resized();
    }
    else if (button == &browse)
    {
        if (auto* processor = holdsBuiltIn() ? slot->getEffect().getBuiltIn() : nullptr)
            openPage (AP_Layout::presetBrowserMaker, processor, AP_Layout::presetsTitle (*processor));
    }
}

bool EffectRowUI::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Keys that come from a child component are left unhandled, so deleting inside a child does
    // not unload the effect.
    if (origin != this || (key != juce::KeyPress::deleteKey && key != juce::KeyPress::backspaceKey))
        return false;
    if (slot != nullptr)
        slot->clear();
    load.setToggleState (false, juce::dontSendNotification);
    refreshFromEffect();
    return true;
}
