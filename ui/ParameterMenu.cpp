#include "ui/ParameterMenu.h"

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"

namespace
{
juce::String identifierText (const MidiLearner& learner)
{
    const auto id = learner.getIdentifier().toString();
    return id.isEmpty() ? juce::String ("invalid") : id;
}
} // namespace

juce::PopupMenu buildParameterMenu (MidiParam& parameter, bool staff)
{
    juce::PopupMenu menu;
    if (staff)
    {
        using namespace ParameterMenuIds;
        const auto& current = parameter.getCurrentRange();
        const auto& max = parameter.getMaxRange();
        menu.addItem (staffName, parameter.getName (100) + "(" + identifierText (parameter) + ")");
        menu.addItem (staffRange, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                      + juce::String (max.start) + " " + juce::String (max.end) + "]");
        menu.addItem (staffUnits, "units: " + parameter.getUnits());
        menu.addItem (staffSkew, "skew: " + juce::String (parameter.getNormalisableRange().skew));
        menu.addItem (staffValue, "val: " + juce::String (parameter.getPlainValue()) + " Prop: " + juce::String (parameter.getValue()));
        if (auto* master = parameter.getLinkedMaster())
            menu.addItem (staffMaster, "master: " + identifierText (*master));
        auto* object = parameter.getValueObject();
        menu.addItem (debugParam, "DEBUG Param", true, object != nullptr && object->debugFlag);
        menu.addSeparator();
    }
    menu.addSubMenu ("Learn", parameter.buildLearnMenu());
    return menu;
}

juce::PopupMenu buildParameterListMenu (ObjectWithParamArray*, MidiParam*)
{
    return {};
}
