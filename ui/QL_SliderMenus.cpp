/*
 * Builds the knob's popup menus and applies the item chosen. The menus open asynchronously, so the
 * show methods return at once and the choice arrives later in handleParameterMenuResult or
 * handleStepMenuResult, which fetch the parameter again and drop the choice if there is none.
 * Parameter choices are decoded first as a range base plus an offset, then as single commands.
 * Step choices become either a plain value read from the step's text or a normalised position, set
 * inside one gesture.
 */
#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "services/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterEditor.h"
#include "ui/ParameterMenu.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

// The parameter menu, the step menu and the modulation link viewer.

void QL_Slider::openModLinkViewer()
{
    auto* layout = findParentComponentOfClass<AP_Layout>();
    auto* viewer = new ModLinkViewer (layout != nullptr ? layout->getProcessor() : nullptr, getParameter());
    viewer->setVisible (true);
    const auto knob = getScreenBounds();
    // Centres the viewer under the knob with a 2-pixel gap: for a knob centred at x = 120 with its
    // bottom at 300, a viewer 200 wide goes to (20, 302).
    viewer->setTopLeftPosition (knob.getCentreX() - viewer->getWidth() / 2, knob.getBottom() + 2);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
}

void QL_Slider::showParameterMenu()
{
    auto* p = getParameter();
    auto menu = buildParameterMenu (*p, sharedData->isStaffUser());
    auto list = buildParameterListMenu (parameterOwner, p);
    if (list.getNumItems() > 0)
    {
        std::unique_ptr<juce::Drawable> icon;
        // The icon belongs to StyleSheet; under another look and feel the submenu is added without
        // one.
        if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            icon = sheet->slidersIcon.createCopy();
        menu.addSubMenu ("Parameter", list, true, std::move (icon));
    }
    // The knob can be deleted while the menu is open. The SafePointer then turns null and the
    // choice is dropped, where a captured bare pointer would dangle.
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<QL_Slider> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleParameterMenuResult (result);
                        });
}

void QL_Slider::handleParameterMenuResult (int result)
{
    auto* p = getParameter();
    if (result <= 0 || p == nullptr)
        return;

    using namespace ParameterMenuIds;
    // Splits the id into base and offset, which works because the bases are multiples of
    // rangeSize. If rangeSize were 1000, id 3005 would give base 3000 and offset 5. An id whose
    // base matches no case goes on to the second switch, which compares it whole.
    const int offset = result % rangeSize;
    switch (result - offset)
    {
        case linkBase:
            if (auto* owner = getParameterListSource (parameterOwner))
            {
                // An offset with no existing parameter behind it leaves the link as it is.
                if (auto* source = owner->getExistingParam (offset))
                {
                    p->linkTo (source, p->getName (100) != "Mod", true);
                    refreshFromParameter();
                }
            }
            return;
        case pitchBase:
            p->setPitchQuantise (offset);
            refreshFromParameter();
            return;
        case beatBase:
            p->setBeatQuantise (offset);
            refreshFromParameter();
            return;
        case rootBase:
            // Wraps the root into 0 to 11, so offset 14 gives 2.
            p->setPitchRoot (offset % 12);
            return;
        default:
            break;
    }

    switch (result)
    {
        case MidiLearner::addMidiTriggerId:
        case MidiLearner::clearTriggersId:
        case MidiLearner::addKeyboardTriggerId:
            p->handleLearnMenuResult (result);
            break;
        case debugParam:
            if (auto* object = p->getValueObject())
                object->debugFlag = ! object->debugFlag;
            break;
        case modLinks:
            openModLinkViewer();
            break;
        case invert:
            p->setInverted (! p->isInverted());
            repaint();
            break;
        case openEditor:
            // The Screen owns the page and deletes itself when closed.
            new Screen (std::make_unique<SettingsWindow> ("Parameter", new ParameterEditor (p), 1.25f), {});
            break;
        default:
            break;
    }
}

void QL_Slider::showStepMenu()
{
    const auto& steps = getParameter()->getStepNames();
    juce::PopupMenu menu;
    // Ids start at 1 because a popup menu reports 0 when it is dismissed without a choice.
    for (int k = 1; k <= steps.size(); ++k)
        menu.addItem (k, steps[k - 1]);
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<QL_Slider> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleStepMenuResult (result);
                        });
}

// Spreads the steps evenly over 0 to 1: with five steps, item 3 gives 2 / 4 = 0.5.
void QL_Slider::handleStepMenuResult (int result)
{
    auto* p = getParameter();
    if (p == nullptr || p->getValueObject() == nullptr)
        return;
    const auto& steps = p->getStepNames();
    const int n = steps.size();
    // The step list is read afresh, so an item beyond its present end is dropped here before it is
    // used as an index.
    if (result < 1 || result > n)
        return;

    // One named step has only one position.
    const float position = n > 1 ? (float) (result - 1) / (float) (n - 1) : 0.0f;
    const auto text = steps[result - 1];

    beginGesture();
    // Here the text itself carries the value, and its place in the list is ignored: "off" sets 0,
    // "1/8" sets 0.125 and "2" sets 2.
    if (p->stepNamesAreValues())
    {
        if (text == "off")
            p->setPlainValue (0.0f);
        else if (text.startsWith ("1/"))
        {
            // getFloatValue returns 0 for text that is not a number; the check below then skips
            // the division and leaves the value unchanged.
            const float divisor = text.substring (2).getFloatValue();
            if (divisor > 0.0f)
                p->setPlainValue (1.0f / divisor);
        }
        else
            p->setPlainValue (text.getFloatValue());
    }
    else
    {
        p->setValueNormalised (position, true);
    }
    endGestureIfOpen();
}
