/*
 * Draws one pack record as a tile and drives what can be done with it: listing its contents,
 * downloading it, replacing its picture. refresh() posts updateState() to the message thread,
 * which looks for the artwork and finishes in resized(), where the visibility of the buttons is
 * settled. While a picture or a pack is still on its way, the timer repeats updateState(), and it
 * stops once nothing is awaited. Records with a "producer" property take the clip and sample
 * route, others the preset route. Library lists are read under the library's lock, the shared
 * query is changed under the results lock.
 */
#include "browser/PackItem.h"

#include "framework/PresetFiles.h"
#include "services/API_Adaptor.h"
#include "services/AnswerNumbers.h"
#include "services/DownloadCache.h"
#include "services/ImageFileCheck.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/SearchResults.h"
#include "ui/GraphBackground.h"
#include "ui/StyleSheet.h"

namespace
{
const juce::String allPack ("All"), userPack ("User");

juce::Font tileFont (float height, int styleFlags)
{
    return juce::Font (height, styleFlags).withExtraKerningFactor (0.075f);
}

// Null when another look-and-feel is the default; the icons are then left out.
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

std::unique_ptr<juce::Drawable> copyOf (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* sheet = styleSheet())
        return (sheet->*icon).createCopy();
    return {};
}

// A pack folder under root, named by a name that may come from an answer:
// only a legal single name that stays inside root counts.
juce::File packFolderIn (const juce::File& root, const juce::String& product, const juce::String& name)
{
    const auto productName = PresetFiles::toFileName (product);
    const auto packName = PresetFiles::toFileName (name);
    // An empty part would drop out of the path, so that root or the product folder itself would
    // pass for the pack's folder.
    if (productName.isEmpty() || packName.isEmpty())
        return {};
    const auto folder = root.getChildFile (productName).getChildFile (packName);
    return folder.isDirectory() && isInsideFolder (folder, root) ? folder : juce::File();
}
} // namespace

SearchCols::PackColumn::PackItem::PackItem (const juce::ValueTree& recordToShow, PackColumn* owner)
    : record (recordToShow), column (owner)
{
    setName ("PackItem");
    storeClient = &sharedData->getLibraryManager().getApi();

    exploreButton.setImages (copyOf (&StyleSheet::globeIcon).get(), nullptr, nullptr, nullptr,
                             copyOf (&StyleSheet::globeOnIcon).get());
    exploreButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    exploreButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xffb8860b));
    exploreButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xffffd700));
    exploreButton.setColour (10020, juce::Colour (0xffffd700));
    unlockButton.setImages (copyOf (&StyleSheet::lockIcon).get(), copyOf (&StyleSheet::lockIcon).get());
    unlockButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    unlockButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff008000));
    unlockButton.setColour (10020, juce::Colour (0xff008000));
    downloadButton.setImages (copyOf (&StyleSheet::downloadIcon).get(), nullptr, nullptr, nullptr,
                              copyOf (&StyleSheet::stopIcon).get());
    exploreButton.setTooltip ("Explore");
    unlockButton.setTooltip ("Unlock");
    downloadButton.setTooltip ("Download");
    for (auto* button : { &exploreButton, &unlockButton, &downloadButton })
        addAndMakeVisible (button);

    // A component under construction has no width yet, so this gives 0 and the fallback of 100
    // applies until the column's timer eases the height to its target.
    tileHeight = (float) juce::jmin (getWidth() / 2, 200);
    if (tileHeight == 0.0f)
        tileHeight = 100.0f;

    exploreButton.onClick = [this] { explore(); refresh(); };
    unlockButton.onClick = [this]
    {
        storeClient->purchasePack (answerInt (record["id"], -1));
        refresh();
    };
    downloadButton.onClick = [this] { toggleDownload(); refresh(); };
    refresh();
}

SearchCols::PackColumn::PackItem::~PackItem()
{
    // Updates posted by refresh() may still be queued; with the weak references cleared they find
    // no tile and do nothing.
    stopTimer();
    masterReference.clear();
}

juce::String SearchCols::PackColumn::PackItem::getPackName() const
{
    const auto name = record["name"].toString();
    return name.isNotEmpty() ? name : record["pack_name"].toString();
}

bool SearchCols::PackColumn::PackItem::isPseudoPack() const
{
    const auto name = record["name"].toString();
    return name == allPack || name == userPack;
}

int SearchCols::PackColumn::PackItem::getPresetCount() const
{
    const int count = answerInt (record.getProperty ("preset_count", 0), 0);
    return count != 0 ? count : SearchResults::countRows (record);
}

bool SearchCols::PackColumn::PackItem::isDownloading() const
{
    return sharedData->getLibraryManager().isDownloadingPack (answerInt (record.getProperty ("id", -1), -1));
}

juce::String SearchCols::PackColumn::PackItem::productForPack() const
{
    const auto plugin = record["plugin"].toString();
    if (plugin.isNotEmpty())
        return plugin;
    return column != nullptr ? column->getProductName() : juce::String();
}

void SearchCols::PackColumn::PackItem::refresh()
{
    juce::WeakReference<PackItem> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* tile = weak.get())
            tile->updateState();
    });
}

// Looks for the artwork in the download cache first, requesting it when it is absent, then in the
// installed folder. A pass does not wait for a download but leaves the rest to the timer, so this
// has to bear being called over and over.
void SearchCols::PackColumn::PackItem::updateState()
{
    const bool downloading = isDownloading();
    exploreButton.setVisible (! downloading);
    unlockButton.setVisible (! downloading);
    downloadButton.setToggleState (downloading, juce::dontSendNotification);

    auto link = record["image_link"].toString();
    if (link.isEmpty())
        link = record["artwork_link"].toString();
    if (link.isNotEmpty())
    {
        const auto file = getLocalFileForURL (juce::URL (link), false);
        // Only a file of the download cache is ever deleted here.
        const bool ours = file != juce::File() && isInsideFolder (file, userDownloadsFolder());
        if (ours && file.existsAsFile() && ! isImageFileComplete (file))
            file.deleteFile();
        if (ours && file.existsAsFile())
        {
            if (storeClient->isDownloading (file))
                startTimer (500);
            else if (artworkFile != file || ! artwork.isValid())
            {
                // A picture already decoded from this file is not decoded again on later passes.
                // The request flag is cleared so that it can be fetched anew if the cached file
                // disappears.
                artworkRequested = false;
                artworkFile = file;
                artwork = juce::ImageFileFormat::loadFrom (file);
                if (! artwork.isValid() && file.getSize() > 0)
                {
                    // Content that does not decode is thrown away, and with the flag cleared the
                    // next tick asks the store again.
                    file.deleteFile();
                    artworkRequested = false;
                    startTimer (500);
                }
            }
        }
        else if (ours)
        {
            // Passes come every half second while the file is absent; the flag keeps them to one
            // request.
            if (! artworkRequested)
            {
                storeClient->downloadUrl (juce::URL (link));
                artworkRequested = true;
            }
            startTimer (500);
        }
    }

    if (! artwork.isValid())
    {
        // The installed folder also serves while a download is pending. The downloaded picture
        // still replaces it later, because artworkFile then differs from the cache file.
        const auto folder = findInstalledFolder();
        if (folder.isDirectory())
        {
            const auto images = folder.findChildFiles (juce::File::findFiles, false, "*.png;*.jpg;*.jpeg");
            if (! images.isEmpty())
                if (auto image = juce::ImageFileFormat::loadFrom (images.getFirst()); image.isValid())
                {
                    artworkFile = images.getFirst();
                    artwork = image;
                }
        }
    }
    resized();
    repaint();
}

juce::File SearchCols::PackColumn::PackItem::findInstalledFolder() const
{
    const auto name = getPackName();
    if (name.isEmpty())
        return {};
    auto& library = sharedData->getLibraryManager();

    if (record.hasProperty ("producer"))
    {
        // Clip packs are looked for under "Samples"; failing that, the first library sample of
        // this pack whose file exists gives its parent folder. A clip pack never falls through to
        // the presets folders, where an unrelated pack could bear the same name.
        if (auto folder = packFolderIn (userDataFolder(), "Samples", name); folder != juce::File())
            return folder;
        const juce::ScopedLock sl (library.getLock());
        for (const auto& sample : library.getSamples())
        {
            const auto path = sample["path"].toString();
            if (sample["pack"].toString() == name && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                return juce::File (path).getParentDirectory();
        }
        return {};
    }

    const auto product = productForPack();
    if (product.isEmpty())
        return {};
    if (auto folder = packFolderIn (commonPresetsFolder(), product, name); folder != juce::File())
        return folder;
    if (auto folder = packFolderIn (userPresetsFolder(), product, name); folder != juce::File())
        return folder;
    return {};
}

bool SearchCols::PackColumn::PackItem::isAvailableLocally() const
{
    if (isPseudoPack())
        return true;
    if (findInstalledFolder() != juce::File())
        return true;
    // A pack without a folder of its own still counts when a preset or sample in the library
    // carries its exact name.
    const auto name = getPackName();
    auto& library = sharedData->getLibraryManager();
    const juce::ScopedLock sl (library.getLock());
    if (const auto product = productForPack(); product.isNotEmpty())
        for (const auto& preset : library.getPresetsFor (product))
            if (preset["pack"].toString() == name)
                return true;
    for (const auto& sample : library.getSamples())
        if (sample["pack"].toString() == name)
            return true;
    return false;
}

void SearchCols::PackColumn::PackItem::explore()
{
    // The shared query is changed under the results lock only.
    const juce::ScopedLock sl (SearchResults::getLock());
    // The page is set back before the request goes out. A record with neither "producer" nor "id"
    // resets it too but requests nothing.
    storeClient->currentQuery.page = 1;
    storeClient->currentQuery.pageCount = 1;
    if (record.hasProperty ("producer"))
        storeClient->requestPackClips (answerInt (record.getProperty ("id", -1), -1), 1);
    else if (record.hasProperty ("id"))
        storeClient->requestPackPresets (answerInt (record["id"], -1));
}

void SearchCols::PackColumn::PackItem::toggleDownload()
{
    auto& library = sharedData->getLibraryManager();
    const int id = answerInt (record.getProperty ("id", -1), -1);
    if (library.isDownloadingPack (id))
        library.stopPackDownload();
    else
        library.downloadPack (record["plugin"].toString(), id);
    resized();
    // Quick ticks keep the progress display moving; timerCallback() ends them when neither the
    // pack nor a picture is awaited.
    startTimer (100);
}

void SearchCols::PackColumn::PackItem::resized()
{
    const int width = getWidth(), height = getHeight();
    const bool downloading = isDownloading();
    // Two squares with a gap of 4 around the centre: at width 180, s is 30, Explore starts at 58
    // and Download at 92. During a download the one button left is 20 wide and centred, from 80 to
    // 100.
    const int s = juce::jmin (width / 6, 30);
    exploreButton.setBounds (width / 2 - s - 2, height - s - 4, s, s);
    const int d = downloading ? 20 : s;
    downloadButton.setBounds (downloading ? width / 2 - 10 : width / 2 + 2, height - s - 4, d, d);
    // updateState() ends here, so what it made visible before is overruled: this button is hidden
    // in each layout, and the other two follow the rules below.
    unlockButton.setVisible (false);

    if (isPseudoPack())
    {
        exploreButton.setVisible (false);
        downloadButton.setVisible (false);
        return;
    }
    // Compares the record's identity with the column's selection, not the tile's selected flag;
    // selectPack() sets both before it lays out the column.
    const bool isSelected = column != nullptr && column->selectedPack == record;
    exploreButton.setVisible (isSelected && ! downloading);
    downloadButton.setVisible (isSelected);
}

void SearchCols::PackColumn::PackItem::timerCallback()
{
    bool missing = false;
    for (const auto* key : { "image_link", "artwork_link" })
        if (const auto link = record[key].toString(); link.isNotEmpty())
        {
            const auto file = getLocalFileForURL (juce::URL (link), false);
            missing = missing || (file != juce::File() && ! file.existsAsFile());
        }
    // Stopped before the update, not after it: updateState() may start the timer again, and that
    // start must last.
    if (! isDownloading() && ! missing)
        stopTimer();
    updateState();
}

bool SearchCols::PackColumn::PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return sharedData->isStaffUser();
}

void SearchCols::PackColumn::PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    // Checked again: a drop may arrive without the question being asked.
    if (files.isEmpty() || ! sharedData->isStaffUser())
        return;
    // Only the first of several dropped files is used. The ending is compared with its case, so
    // "cover.PNG" is ignored.
    const auto path = files[0];
    if (! (path.endsWith ("png") || path.endsWith ("jpeg") || path.endsWith ("jpg")))
        return;
    const juce::File image (path);
    if (! juce::File::isAbsolutePath (path) || ! image.existsAsFile())
        return;

    const bool clipPack = record.hasProperty ("producer");
    const int id = answerInt (record.getProperty ("id", -1), -1);
    // The kind of pack decides the endpoint here and the info request below, which asks for the
    // pack's data again after the upload has been queued.
    const auto url = API_Adaptor::endpoint (clipPack ? "clips/pack/update/" : "presets/pack/update/")
                         .withParameter ("id", juce::String (id));
    HttpPost::Attachments attachments;
    attachments.add ({ "pack_image", image, "image" });
    storeClient->enqueue (url, ApiRequest::post, {}, attachments);
    if (clipPack)
        storeClient->requestClipPackInfoById (id);
    else
        storeClient->requestPresetPackById (id);
}

// Paints from back to front: panel or artwork, name and count, download progress, graph, shade
// behind the buttons, and last the selection frame or the dimming. The buttons are child
// components and are drawn on top afterwards.
void SearchCols::PackColumn::PackItem::paint (juce::Graphics& g)
{
    updateColours();
    const int width = getWidth(), height = getHeight();
    const auto name = getPackName();
    const bool pseudo = isPseudoPack();

    if (pseudo || ! artwork.isValid())
    {
        const auto panel = findColour (10001);
        g.setGradientFill (juce::ColourGradient (panel.withAlpha (0.8f), (float) width / 2.0f, (float) height / 2.0f,
                                                 panel.withAlpha (0.4f), (float) width, (float) height, true));
        g.fillAll();
        if (! pseudo)
            if (auto icon = copyOf (isAvailableLocally() ? &StyleSheet::folderIcon : &StyleSheet::cloudIcon))
            {
                const float side = 0.45f * (float) juce::jmin (width, height);
                // copyOf() accepts nothing but DrawablePath members and a copy keeps its type, so
                // the cast to a reference cannot fail.
                auto outline = dynamic_cast<juce::DrawablePath&> (*icon).getPath();
                const auto square = juce::Rectangle<float> (side, side).withCentre ({ (float) width / 2.0f, (float) height / 2.0f });
                outline.applyTransform (outline.getTransformToScaleToFit (square, true));
                g.setColour (findColour (10006).withAlpha (0.15f));
                g.strokePath (outline, juce::PathStrokeType (1.2f));
            }
    }
    if (artwork.isValid() && ! pseudo)
    {
        g.setOpacity (selected ? 0.9f : 0.66f);
        // The picture gets a square as wide as the tile, centred in height: at 180 by 90 the
        // square starts at -45 and only its middle band shows; at 180 by 180 it is seen whole.
        g.drawImageWithin (artwork, 0, (height - width) / 2, width, width,
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity (1.0f);
    }

    g.setColour (findColour (10006));
    g.setFont (tileFont (18.0f, juce::Font::bold));
    g.drawFittedText (name, getLocalBounds().reduced (6, 0), juce::Justification::centred, 1);

    if (! pseudo)
    {
        // The count sits at the top of the artwork square. At 180 by 90 that is y = -41, outside
        // the tile; grown to 180 by 180 it is y = 4 and comes into view.
        g.setFont (tileFont (10.0f, juce::Font::italic));
        g.drawText (juce::String (getPresetCount()) + " presets",
                    juce::Rectangle<int> (4, height / 2 - width / 2 + 4, width / 2, 10),
                    juce::Justification::centredLeft, true);
    }

    if (isDownloading())
    {
        const float p = juce::jlimit (0.0f, 1.0f, sharedData->getLibraryManager().getPackDownloadProgress());
        g.fillAll (findColour (10034).withAlpha (0.85f));
        g.setColour (findColour (10006));
        g.setFont (tileFont (14.0f, juce::Font::italic));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, true);
        const auto colour = findColour (10006).withBrightness (0.3f + 0.6f * p);
        g.setColour (colour);
        g.drawRect (juce::Rectangle<float> (10.0f, (float) height / 2.0f + 10.0f, (float) width - 20.0f, 15.0f), 1.5f);
        // The bar keeps 3 pixels of margin within the frame: at width 180 and p = 0.5 it is 80 - 6
        // = 74 wide, at p = 1 it is 154 in a frame of 160. Near zero the result would be negative,
        // so it is cut off at 0.
        g.fillRect (juce::Rectangle<float> (13.0f, (float) height / 2.0f + 13.0f,
                                            juce::jmax (0.0f, juce::jmax (0.0f, ((float) width - 20.0f) * p) - 6.0f), 9.0f));
    }

    paintGraphBackground (g, *this);

    if (downloadButton.isVisible())
    {
        const float y = (float) downloadButton.getY();
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, y - 10.0f,
                                                 juce::Colours::black.withAlpha (0.66f), 0.0f, y + 10.0f, false));
        g.fillRect (juce::Rectangle<float> (0.0f, y - 10.0f, (float) width, (float) height - (y - 10.0f)));
    }

    if (selected)
    {
        g.setColour (findColour (10006).withAlpha (0.33f));
        g.drawRect (1, 1, juce::jmax (0, width - 2), juce::jmax (0, height - 2), 1);
    }
    else
        g.fillAll (juce::Colours::black.withAlpha (0.3f));
}
