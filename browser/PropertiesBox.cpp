/*
 * Draws one line of text about a record and acts on that record when the button is clicked.
 * setRecord keeps a handle to the tree, decides whether the button shows and asks for a repaint;
 * the text is built anew from the record at each paint. A click first reads the kind of the
 * current query, then either loads a preset by name or fetches a clip's missing file.
 */
#include "browser/PropertiesBox.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/SearchCols.h"
#include "framework/InternalPlugin.h"
#include "services/API_Adaptor.h"
#include "services/DownloadCache.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/SearchResults.h"

namespace
{
// The first key that exists wins even when its value is empty, unlike in firstNonEmpty, where an
// empty value lets the next key have its turn.
juce::String firstPresent (const juce::ValueTree& tree, std::initializer_list<const char*> keys)
{
    for (const auto* key : keys)
        if (tree.hasProperty (key))
            return tree[key].toString();
    return {};
}

// A missing property reads as empty text, so absent and empty keys are skipped alike. Loading
// relies on this: an empty "preset_name" must not hide a usable "name".
juce::String firstNonEmpty (const juce::ValueTree& tree, std::initializer_list<const char*> keys)
{
    for (const auto* key : keys)
        if (const auto text = tree[key].toString(); text.isNotEmpty())
            return text;
    return {};
}
} // namespace

PropertiesBox::PropertiesBox (InternalPlugin* owner) : plugin (owner)
{
    setName ("details");
    addChildComponent (loadButton);
    loadButton.addListener (this);
}

PropertiesBox::~PropertiesBox()
{
    loadButton.removeListener (this);
}

void PropertiesBox::setRecord (const juce::ValueTree& tree)
{
    record = tree;
    loadButton.setVisible (record.isValid()
                           && (record.hasProperty ("preset_name") || record.hasProperty ("presetName")
                               || record.hasProperty ("title") || record.hasType ("preset")));
    resized();
    repaint();
}

juce::String PropertiesBox::getSummary() const
{
    if (! record.isValid() || record.getNumProperties() == 0)
        return {};
    const auto title = firstPresent (record, { "preset_name", "presetName", "title", "name", "pack_name" });
    // The parent's name stands in only when the record has no "pack" property; one that is present
    // but empty leaves the pack out of the line.
    auto pack = record["pack"].toString();
    if (! record.hasProperty ("pack") && record.getParent().isValid())
        pack = record.getParent()["name"].toString();
    const auto author = firstPresent (record, { "producer", "artist", "user" });
    auto text = title;
    if (pack.isNotEmpty())
        text << "     Pack: " << pack;
    if (author.isNotEmpty())
        text << "     By: " << author;
    // A record's texts come from answers: one line of sane length is drawn.
    return text.substring (0, 400).replaceCharacters ("\r\n\t", "   ");
}

void PropertiesBox::resized()
{
    loadButton.setBounds (getWidth() - 110, 5, 100, juce::jmax (0, getHeight() - 10));
}

void PropertiesBox::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000).brighter (0.04f));
    g.setColour (findColour (10006).withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());
    const auto text = getSummary();
    if (text.isEmpty())
        return;
    g.setColour (findColour (10006));
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    // Text starts at x = 15. With the button shown it ends at width - 115, 5 pixels short of the
    // button's left edge at width - 110; without it, 15 pixels stay free on each side.
    const int width = getWidth() - (loadButton.isVisible() ? 130 : 30);
    g.drawText (text, 15, 0, juce::jmax (0, width), getHeight(), juce::Justification::centredLeft, true);
}

void PropertiesBox::buttonClicked (juce::Button* button)
{
    if (button != &loadButton || plugin == nullptr || ! record.isValid())
        return;
    auto& client = sharedData->getLibraryManager().getApi();
    int kind = 0;
    {
        // The lock is held just long enough to copy the kind, so the loading and downloading below
        // run without it.
        const juce::ScopedLock sl (SearchResults::getLock());
        kind = client.currentQuery.kind;
    }
    if (kind == 2)
    {
        const auto name = firstNonEmpty (record, { "preset_name", "presetName", "name" });
        // A blank or overlong name stops here, which also leaves the browser open.
        if (name.trim().isEmpty() || name.length() > 512)
            return;
        plugin->loadPreset (name, false);
        if (auto* browser = findParentBrowser (this))
            browser->setVisible (false);
    }
    else if (kind == 0 && (record.hasProperty ("download_link") || record.hasProperty ("preview_link")))
    {
        // Clips: the processor has no clip player; a missing file is fetched.
        const auto link = (bool) record.getProperty ("owned", false) ? record["download_link"].toString()
                                                                     : record["preview_link"].toString();
        // The branch needs only one of the two links to exist, while "owned" decides which is
        // read, so the chosen one can be empty.
        if (link.isEmpty())
            return;
        const juce::URL url (link);
        const auto file = getLocalFileForURL (url, false);
        // An empty File means there is no local place for this link, and a file already on disk is
        // not fetched again.
        if (file != juce::File() && ! file.existsAsFile())
            plugin->getApi().downloadUrl (url);
    }
}
