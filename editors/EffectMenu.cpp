#include "editors/EffectMenu.h"

#include "framework/BuiltInEffectCreator.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"

namespace
{
// JUCE numbers the list's entries from this id in the order of the list.
constexpr int firstPluginItem = 0x324503F4;

// A built-in entry whose type no effect answers ("Limiter") would choose
// nothing and leave the slot empty: it is shown, greyed, and not offered.
void disableBuiltInsThatCannotLoad (juce::PopupMenu& menu, const juce::Array<juce::PluginDescription>& list)
{
    for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
    {
        auto& item = items.getItem();
        const int index = item.itemID - firstPluginItem;
        if (item.subMenu != nullptr || ! juce::isPositiveAndBelow (index, list.size()))
            continue;
        const auto& description = list.getReference (index);
        if (description.category == KnownPlugins::builtInCategory && ! canCreateBuiltInEffect (description.uniqueId))
            item.isEnabled = false;
    }
}
} // namespace

juce::PopupMenu EffectMenu::build()
{
    auto shared = getSharedData();
    const int order = PluginReferencer::getSortMethod();

    juce::PopupMenu menu;
    const auto effects = shared->getEffectPluginList();
    juce::KnownPluginList::addToMenu (menu, effects, (juce::KnownPluginList::SortMethod) order, juce::String());
    disableBuiltInsThatCannotLoad (menu, effects);
    menu.addSeparator();
    menu.addCommandItem (&shared->commandManager, MySharedData::managePluginsCommand);

    juce::PopupMenu sortBy;
    const std::pair<int, const char*> orders[] = { { juce::KnownPluginList::sortAlphabetically, "ABC" },
                                                   { juce::KnownPluginList::sortByCategory, "Category" },
                                                   { juce::KnownPluginList::sortByManufacturer, "Manufacturer" },
                                                   { juce::KnownPluginList::sortByFileSystemLocation, "Folder" } };
    for (const auto& [method, text] : orders)
        sortBy.addItem (sortItemBase + method, text, true, method == order);
    menu.addSubMenu ("Sort By", sortBy);
    return menu;
}

void EffectMenu::show (juce::Component& target, PluginReferencer::Ptr slot)
{
    build().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                           [slot] (int result) { effectMenuResult (result, slot.get()); });
}

void EffectMenu::effectMenuResult (int result, PluginReferencer* slot)
{
    if (result == 0 || result == MySharedData::managePluginsCommand)
        return;
    if (result >= sortItemBase && result <= sortItemBase + 100)
    {
        PluginReferencer::setSortMethod (result - sortItemBase);
        return;
    }
    if (slot == nullptr)
        return;
    // A result can name an entry the menu greyed out (a caller passing ids
    // of its own): that one loads nothing, so the slot is left as it is.
    const auto effects = getSharedData()->getEffectPluginList();
    const int index = result - firstPluginItem;
    if (juce::isPositiveAndBelow (index, effects.size()))
        if (const auto& description = effects.getReference (index);
            description.category == KnownPlugins::builtInCategory && ! canCreateBuiltInEffect (description.uniqueId))
            return;
    slot->choosePlugin (result, true, false);
}
