#include "editors/EffectMenu.h"

#include "services/MySharedData.h"

juce::PopupMenu EffectMenu::build()
{
    auto shared = getSharedData();
    const int order = PluginReferencer::getSortMethod();

    juce::PopupMenu menu;
    juce::KnownPluginList::addToMenu (menu, shared->getEffectPluginList(),
                                      (juce::KnownPluginList::SortMethod) order, juce::String());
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
    if (slot != nullptr)
        slot->choosePlugin (result, true, false);
}
