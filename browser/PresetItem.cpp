/*
 * Draws one preset row and starts drags from it. paint lays the tag pills out first, since the
 * leftmost one limits the room for the name. A paint with the mouse over an unselected row resets
 * the fade counter and starts the timer, whose ticks repaint the row a little darker each time
 * once the mouse has left. Presses and drags share dragStarted, so a press starts one drag at
 * most.
 */
#include "browser/PresetItem.h"

#include "ui/PanelPainters.h"
#include "ui/StyleSheet.h"

namespace
{
juce::Font rowFont (float height)
{
    return juce::Font (height).withExtraKerningFactor (0.075f);
}

// Built once, because making an Identifier searches JUCE's string pool while comparing two is only
// a pointer comparison.
const juce::Identifier titleKey ("title"), nameKey ("name"), tagsKey ("tags"), pathKey ("path"),
                       downloadLinkKey ("download_link"), previewLinkKey ("preview_link"), assetType ("asset");
} // namespace

SearchCols::PresetColumn::PresetItem::PresetItem (const juce::ValueTree& recordToShow) : record (recordToShow)
{
    setName ("PresetItem");
}

SearchCols::PresetColumn::PresetItem::~PresetItem() = default;

void SearchCols::PresetColumn::PresetItem::setRecord (const juce::ValueTree& newRecord)
{
    // A ValueTree is a handle, so the row shares the record with its tree instead of holding a
    // copy. paint relies on that when it asks for the record's parent.
    record = newRecord;
    repaint();
}

juce::String SearchCols::PresetColumn::PresetItem::getLabel() const
{
    // Presence decides, not content: a title that is there but empty still wins over the name.
    return record.hasProperty (titleKey) ? record[titleKey].toString() : record[nameKey].toString();
}

juce::String SearchCols::PresetColumn::PresetItem::getDragDescription() const
{
    for (const auto& key : { pathKey, downloadLinkKey, previewLinkKey })
        if (record.hasProperty (key))
            return record[key].toString();
    return {};
}

juce::StringArray SearchCols::PresetColumn::PresetItem::splitTags (const juce::String& tags)
{
    juce::StringArray tokens;
    // Commas inside double quotes do not split, but the quotes stay in the token, hence unquoted
    // below. The second trim removes spaces that stood inside the quotes. The text drum, "kick,
    // deep", gives the two tags drum and kick, deep.
    tokens.addTokens (tags, ",", "\"");
    juce::StringArray result;
    for (auto token : tokens)
    {
        token = token.trim().unquoted().trim();
        if (token.isNotEmpty())
            result.add (token);
    }
    return result;
}

juce::Array<SearchCols::PresetColumn::PresetItem::Pill>
SearchCols::PresetColumn::PresetItem::layOutTags (int width, int height) const
{
    juce::Array<Pill> pills;
    const auto tags = splitTags (record[tagsKey].toString());
    const auto font = rowFont (10.0f);
    // Works from the last tag leftwards, so the last tag sits at the right edge. At width 400 the
    // first pill ends at 396; a text 30 pixels wide makes it 38 wide, so it starts at 358 and the
    // next one ends at 354.
    int x = width - 4;
    for (int i = tags.size(); --i >= 0;)
    {
        // A hostile tag of any length still gives a bounded pill.
        const int w = juce::jmin (width, juce::roundToInt (std::ceil (font.getStringWidthFloat (tags[i].substring (0, 200))))) + 8;
        x -= w;
        if (x < minTagX)
            break;
        pills.add ({ tags[i], { x, (height - 16) / 2, w, 16 } });
        x -= 4;
    }
    return pills;
}

void SearchCols::PresetColumn::PresetItem::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    if (width < 30 || height <= 9)
        return;
    updateColours();

    auto colour = findColour (10001).withMultipliedLightness (0.75f);
    if (selected)
        colour = colour.withMultipliedBrightness (2.0f);
    else if (isMouseOver (false))
    {
        // Each paint under the mouse sets the count back to 0, so the glow holds at full strength
        // until the mouse leaves.
        fadeCounter = 0;
        startTimer (10);
        colour = colour.withMultipliedBrightness (1.5f);
    }
    else if (fadeCounter < 50)
        colour = colour.withMultipliedBrightness (1.5f - (float) fadeCounter * 0.5f / 50.0f);
    // The stripe follows the record's index in its parent, not the row's position, so siblings
    // left out can bring two equal shades together. A record without a parent gets no stripe.
    if (const auto parent = record.getParent(); parent.isValid() && parent.indexOf (record) % 2 == 0)
        colour = colour.withMultipliedBrightness (0.75f);
    g.fillAll (colour);

    g.setColour (findColour (10006));
    g.setFont (rowFont (12.0f));
    juce::Rectangle<int> textBox (4, 0, width - 134, height);
    const auto asset = record.getChildWithName (assetType);
    // The speaker marks a record that has neither a path nor a preview link of its own but whose
    // asset child has a preview link. Without such a child the last test is false, as an invalid
    // tree has no properties.
    if (! record.hasProperty (pathKey) && ! record.hasProperty (previewLinkKey) && asset.hasProperty (previewLinkKey))
    {
        if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        {
            const auto square = juce::Rectangle<float> (4.0f, 4.0f, (float) height - 8.0f, (float) height - 8.0f);
            auto icon = sheet->speakerIcon.createCopy();
            const auto iconBounds = icon->getDrawableBounds();
            // The icon is only ever shrunk: one that fits the square keeps its own size and is
            // centred in it.
            const auto fitted = iconBounds.getWidth() > square.getWidth() || iconBounds.getHeight() > square.getHeight()
                                    ? square : iconBounds.withCentre (square.getCentre());
            icon->drawWithin (g, fitted, juce::RectanglePlacement::centred, 0.5f);
        }
        // The text starts further right to clear the icon, but its right edge stays at width -
        // 130, as in the plain case.
        textBox = { height, 0, width - 130 - height, height };
    }
    // A long name is elided before the first tag rather than run under it.
    const auto pills = layOutTags (width, height);
    // Pills are stored right to left, so the last is the leftmost. It starts at minTagX or later,
    // so the pills never push the name's right edge below 114.
    if (! pills.isEmpty())
        textBox.setRight (juce::jmin (textBox.getRight(), pills.getLast().bounds.getX() - 6));
    g.setColour (findColour (10006));
    g.drawText (getLabel(), textBox, juce::Justification::centredLeft, true);

    g.setFont (rowFont (10.0f));
    for (const auto& pill : pills)
    {
        const auto box = pill.bounds.toFloat();
        g.setColour (findColour (10020).withAlpha (0.6f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (findColour (10006).withAlpha (0.2f));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        g.setColour (findColour (10006).withAlpha (0.8f));
        g.drawText (pill.text, pill.bounds, juce::Justification::centred, true);
    }
}

void SearchCols::PresetColumn::PresetItem::mouseDown (const juce::MouseEvent&)
{
    dragStarted = false;
    repaint();
}

juce::Image SearchCols::PresetColumn::PresetItem::createDragImage() const
{
    juce::Image image (juce::Image::RGB, 200, 20, true);
    juce::Graphics g (image);
    paintPanelBackground (g, image.getBounds().toFloat(), findColour (10001));
    g.setColour (findColour (10006));
    g.setFont (rowFont (12.0f));
    g.drawText (getLabel(), juce::Rectangle<int> (4, 4, 192, 12), juce::Justification::centredLeft, true);
    g.setColour (findColour (10020));
    g.drawRect (image.getBounds(), 1);
    return image;
}

void SearchCols::PresetColumn::PresetItem::mouseDrag (const juce::MouseEvent& event)
{
    // The threshold itself still counts as a click: 9 pixels do nothing, 10 start the drag.
    if (dragStarted || event.getDistanceFromDragStart() <= dragThreshold)
        return;
    // Set before startDragging, so the further drag events of this press return above.
    dragStarted = true;
    lastDragDescription = getDragDescription();
    startDragging (lastDragDescription, this, juce::ScaledImage (createDragImage(), 1.0), true);
}

void SearchCols::PresetColumn::PresetItem::timerCallback()
{
    // 50 ticks of 10 ms take the brightness factor from 1.5 to 1.0 in about half a second; at
    // count 25 it is 1.25.
    if (fadeCounter >= 50)
    {
        stopTimer();
        return;
    }
    ++fadeCounter;
    repaint();
}
