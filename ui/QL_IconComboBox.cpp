/*
 * Draws the chosen item's icon and text and opens a menu to change it. Icons, texts and ids are
 * parallel lists, so one index reads all three. A press opens the menu, whose result goes to
 * handleMenuResult and, when it is a new row, to changeSelection, which notifies and repaints;
 * setSelectedIndex ends there too, while setSelectedId repaints without notifying.
 */
#include "ui/QL_IconComboBox.h"

#include "ui/ComboPainters.h"
#include "ui/CustomMenuItem.h"

QL_IconComboBox::QL_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

QL_IconComboBox::~QL_IconComboBox() = default;

void QL_IconComboBox::addItem (const juce::DrawablePath& icon, int id, const juce::String& text)
{
    // The box keeps its own copy, so the caller may change or delete the icon it passed in.
    auto copy = std::make_unique<juce::DrawablePath>();
    copy->setPath (icon.getPath());
    copy->setFill (icon.getFill());
    copy->setStrokeFill (icon.getStrokeFill());
    copy->setStrokeType (icon.getStrokeType());
    icons.add (std::move (copy));
    texts.add (text);
    // The icon is already in the list, so its size is the 1-based position: 1 for the first item.
    ids.add (id == -1 ? icons.size() : id);
}

void QL_IconComboBox::clear()
{
    // The selected index stays as it is; paintBackground checks it against the items, so an
    // emptied box draws no item.
    icons.clear();
    ids.clear();
    texts.clear();
    repaint();
}

void QL_IconComboBox::setSelectedIndex (int index)
{
    if (index != selectedIndex)
        changeSelection (index);
}

void QL_IconComboBox::changeSelection (int index)
{
    const juce::Component::SafePointer<QL_IconComboBox> self (this);
    // Stored first, so that onChange and the listeners read the new index.
    selectedIndex = index;
    if (onChange)
        onChange();
    // The callback may have deleted the box.
    if (self == nullptr)
        return;
    sendChangeMessage();
    repaint();
}

void QL_IconComboBox::setSelectedId (int id)
{
    const int index = ids.indexOf (id);
    if (index < 0 || index == selectedIndex)
        return;
    selectedIndex = index;
    repaint();
}

juce::PopupMenu QL_IconComboBox::createMenu() const
{
    juce::PopupMenu menu;
    // Row ids start at 1 because a menu returns 0 when it is dismissed; handleMenuResult takes the
    // 1 off again.
    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*icons[i], texts[i], i == selectedIndex),
                            nullptr, "title");
    return menu;
}

void QL_IconComboBox::handleMenuResult (int result)
{
    if (result == 0 || result - 1 == selectedIndex)
        return;
    changeSelection (result - 1);
}

void QL_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (20, 30, getHeight()));
    // The menu answers later, when the box may already be gone, hence the SafePointer.
    createMenu().showMenuAsync (options, [self = juce::Component::SafePointer<QL_IconComboBox> (this)] (int result)
                                {
                                    if (self != nullptr)
                                        self->handleMenuResult (result);
                                });
}

bool QL_IconComboBox::paintBackground (juce::Graphics& g)
{
    updateColours();
    const int w = getWidth(), h = getHeight();
    if (w < 10 || h < 10)
        return false;

    drawComboBackground (g, *this);
    return ! icons.isEmpty() && w > 9 && h > 5 && juce::isPositiveAndBelow (selectedIndex, icons.size());
}

void QL_IconComboBox::paint (juce::Graphics& g)
{
    if (! paintBackground (g))
        return;

    const int w = getWidth(), h = getHeight();
    const auto& icon = *icons[selectedIndex];
    const auto& text = texts[selectedIndex];
    // The icon's square leaves 4 pixels above and below: a height of 24 gives 16, and the text
    // then starts at x = 24.
    const float s = (float) juce::jmax (h - 8, 0);
    if (text.isNotEmpty() && w > 35)
    {
        if (icon.getPath().getBounds().getWidth() > 0.0f)
            icon.drawWithin (g, { 4.0f, 4.0f, s, s }, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (findColour (10006));
        g.setFont (fontWithKerning (juce::Font (12.0f), 0.075f));
        g.drawText (text, juce::Rectangle<int> (h, 0, w - h, h), juce::Justification::centredLeft, true);
    }
    else
    {
        icon.drawWithin (g, { 4.0f, 4.0f, (float) juce::jmax (w - 8, 0), s },
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
