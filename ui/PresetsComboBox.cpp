/*
 * Fills a popup menu and a caption from a processor and carries out the chosen row. Listener
 * callbacks, the constructors and each click all lead to refreshPresetMenu(), which builds pack
 * submenus for an InternalPlugin and otherwise leaves the work to refreshProgramMenu(). Row ids
 * are list places plus one, and handleMenuResult() reverses that, so the ids hold only as long as
 * the list keeps its order.
 */
#include "ui/PresetsComboBox.h"

#include "framework/InternalPlugin.h"
#include "framework/PluginEffect.h"
#include "services/MySharedData.h"
#include "ui/ComboPainters.h"
#include "ui/StyleSheet.h"

#include <vector>

namespace
{
const juce::Colour itemColour (0xffadd8e6);
const juce::String placeholderText (" presets ");
} // namespace

PresetsComboBox::PresetsComboBox (juce::AudioPluginInstance* processorToShow)
    : processor (processorToShow)
{
    // Made here, on the message thread, before any other thread copies it.
    [[maybe_unused]] const SafePointer<PresetsComboBox> selfReference (this);
    if (processor != nullptr)
    {
        if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
        {
            // Remembered apart from the weak reference: once that turns null, this still tells
            // that the raw pointer belonged to one of our processors and must be left alone.
            processorIsInternal = true;
            internalProcessor = plugin;
            plugin->addChangeListener (this);
            plugin->addDisplayListener (this);
        }
        else
        {
            processor->addListener (this);
        }
    }
    refreshPresetMenu();
}

PresetsComboBox::PresetsComboBox (PluginReferencer::Ptr slotToShow)
    : slot (std::move (slotToShow))
{
    if (slot != nullptr)
        slot->addChangeListener (this);
    refreshPresetMenu();
}

PresetsComboBox::~PresetsComboBox()
{
    if (auto* plugin = internalProcessor.get())
    {
        plugin->removeChangeListener (this);
        plugin->removeDisplayListener (this);
    }
    // A foreign processor is known by raw pointer alone, so it has to be alive until the box is
    // gone.
    if (processor != nullptr && ! processorIsInternal)
        processor->removeListener (this);
    if (slot != nullptr)
        slot->removeChangeListener (this);
    slot = nullptr;
}

void PresetsComboBox::refreshPresetMenu()
{
    if (! isActiveOnScreen() || processor == nullptr)
        return;

    auto* plugin = internalProcessor.get();
    if (plugin == nullptr)
    {
        // A null reference with the flag set means our processor is gone; the last text and menu
        // then stay.
        if (! processorIsInternal)
            refreshProgramMenu();
        return;
    }

    auto text = plugin->getPresetName();
    // The whole state tree is compared with the saved one: a changed "Pad" is shown as "*Pad*",
    // which paint() recognises by its first character.
    if (! plugin->state.isEquivalentTo (plugin->savedState))
        text = "*" + text + "*";
    shownText = text;
    menu.clear();
    setEnabled (true);

    // The message thread does not wait for the preset lock. If another thread holds it, the menu
    // stays empty until a later refresh.
    const juce::ScopedTryLock lock (plugin->presetLock);
    if (! lock.isLocked())
        return;

    if (sharedData != nullptr && sharedData->debugMode.load())
        shownText << " - " << plugin->getMeta()["product_version"].toString();

    addPackSubMenus (*plugin);
    repaint();
}

// Runs under the preset lock.
void PresetsComboBox::addPackSubMenus (InternalPlugin& plugin)
{
    auto packs = plugin.getPackNames();
    // The empty name stands for presets outside any pack, titled "No Pack" below. It also makes
    // the size 1 when no pack exists, and then no submenu is built.
    packs.add ({});
    if (packs.size() <= 1)
        return;

    // Files the index has not met yet join the sorted list before any item
    // is made: an item's id is its place in the list, and a name sorted in
    // later would move the places of the items made before it.
    std::vector<juce::StringArray> namesInPack;
    auto all = plugin.getPresetNames();
    bool added = false;
    for (const auto& pack : packs)
    {
        namesInPack.push_back (plugin.getPresetNamesInPack (pack));
        for (const auto& name : namesInPack.back())
            if (all.indexOf (name, true) < 0)
            {
                all.add (name);
                added = true;
            }
    }
    if (added)
    {
        // With "Bass" and "Pad" listed, a new "Lead" sorts between them and moves "Pad" from place
        // 1 to 2. The list is read back afterwards so that the ids follow what the processor
        // holds.
        all.sortNatural();
        plugin.setPresetNames (all);
        all = plugin.getPresetNames();
    }
    const int current = all.indexOf (shownText);

    auto* styleSheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    for (int i = 0; i < packs.size(); ++i)
    {
        const auto& pack = packs[i];
        juce::PopupMenu packMenu;
        for (const auto& name : namesInPack[(size_t) i])
        {
            const int v = all.indexOf (name, true);
            if (v < 0)
                continue;
            juce::PopupMenu::Item item (name);
            // Ids start at 1 because a popup menu returns 0 when it is dismissed.
            item.itemID = v + 1;
            item.colour = itemColour.withRotatedHue ((float) i / 500.0f);
            item.isTicked = v == current;
            packMenu.addItem (std::move (item));
        }
        if (packMenu.getNumItems() > 0)
            menu.addSubMenu (pack.isEmpty() ? juce::String ("No Pack") : pack, packMenu, true,
                             styleSheet != nullptr ? styleSheet->folderIcon.createCopy() : nullptr, false);
    }
}

void PresetsComboBox::refreshProgramMenu()
{
    if (processor == nullptr)
        return;
    const auto current = processor->getCurrentProgram();
    const auto name = processor->getProgramName (current);
    if (name == shownText)
        return;

    shownText = name;
    menu.clear();
    setEnabled (true);
    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        const auto programName = processor->getProgramName (i);
        juce::PopupMenu::Item item (programName.isEmpty() ? juce::String ("program") : programName);
        item.itemID = i + 1;
        item.colour = itemColour.withRotatedHue ((float) i / 500.0f);
        item.isTicked = i == current;
        menu.addItem (std::move (item));
    }
    repaint();
}

void PresetsComboBox::handleMenuResult (int result)
{
    if (result < 1)
        return;

    juce::AudioPluginInstance* target = nullptr;
    InternalPlugin* plugin = nullptr;
    if (processor != nullptr)
    {
        plugin = internalProcessor.get();
        // A processor of ours that has gone is never touched again.
        if (plugin != nullptr || ! processorIsInternal)
            target = plugin != nullptr ? plugin : processor;
    }
    else if (slot != nullptr)
    {
        // The slot is asked at this moment, so the choice goes to whatever instance it holds now.
        target = slot->getEffect().getInstance();
        plugin = dynamic_cast<InternalPlugin*> (target);
    }

    // Undoes the offset of the item ids: result 3 means place 2 in the preset list, or program 2.
    if (plugin != nullptr)
        plugin->loadPresetAt (result - 1);
    else if (target != nullptr)
        target->setCurrentProgram (result - 1);
    repaint();
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    refreshPresetMenu();
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));
    // The menu outlives this call, and the box may be deleted before a row is chosen; the safe
    // pointer is null then.
    menu.showMenuAsync (options, [self = SafePointer<PresetsComboBox> (this)] (int result)
                        {
                            if (self != nullptr)
                                self->handleMenuResult (result);
                        });
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    updateColours();
    drawComboBackground (g, *this);
    g.setFont (fontWithKerning (juce::Font (12.0f), 0.075f));

    auto colour = findColour (10006);
    auto text = placeholderText;
    if (processor != nullptr)
    {
        if (shownText.isNotEmpty())
            text = shownText;
        if (text.startsWith ("*"))
            colour = colour.withRotatedHue (0.1f);
    }
    g.setColour (colour);
    g.drawText (text, juce::Rectangle<int> (4, 3, getWidth() - 8, getHeight() - 6), juce::Justification::centred, true);

    const float m = (float) juce::jmin (getWidth(), getHeight());
    const float r = (float) getWidth() - m;
    juce::Path arrow;
    // Points down inside the square at the right edge. In a 160 by 20 box, m is 20 and r is 140:
    // the tip lies at (150, 13), the upper corners at (154, 9) and (146, 9).
    arrow.addTriangle (r + 0.5f * m, 0.65f * m, r + 0.7f * m, 0.45f * m, r + 0.3f * m, 0.45f * m);
    auto arrowAlpha = 0.15f;
    if (! isEnabled())
        arrowAlpha *= 0.3f;
    g.setColour (findColour (10006).withAlpha (arrowAlpha));
    g.fillPath (arrow);
}

void PresetsComboBox::resized()
{
    // setSize() calls resized() again, and this ends after one round: 100 by 80 becomes 100 by 50,
    // and 50 is not above 50.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), (int) ((float) getWidth() * 0.5f));
}

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // Hosts and processors report changes from any thread, the audio thread
    // too: only a flag is raised here, the menu is rebuilt on the message thread.
    triggerAsyncUpdate();
}

void PresetsComboBox::handleAsyncUpdate()
{
    refreshPresetMenu();
}

void PresetsComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Change messages are delivered on the message thread, so the refresh can run directly.
    refreshPresetMenu();
}
