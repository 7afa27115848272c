/*
 * Offers a form for a preset's title, pack, tags and comments, filled from the plugin's meta tree,
 * and saves the preset through the plugin. save checks the title, the plugin and the login before
 * it changes anything, then writes the fields into the meta tree, hands that to the plugin and has
 * it store the preset. Only after that come the optional upload and the rescan. The login is read
 * in resized to enable the controls and again in save, because the button's state dates from the
 * last layout.
 */
#include "browser/PresetSavePanel.h"

#include "browser/UserInfoBox.h"
#include "framework/InternalPlugin.h"
#include "framework/PresetFiles.h"
#include "services/API_Adaptor.h"
#include "services/MySharedData.h"
#include "services/PresetNames.h"
#include "ui/DisplayWindow.h"

PresetSavePanel::PresetSavePanel (InternalPlugin* processor) : plugin (processor)
{
    showMessage = [] (const juce::String& text) { showMessageWindow (text); };

    if (plugin != nullptr)
    {
        meta = plugin->getMeta();
        if (! meta.hasProperty ("userId"))
            plugin->requestPresetInfo (false);
    }

    // What belongs in an empty field shows dimmed inside it, never as text
    // that would be saved.
    const auto hint = [this] (juce::TextEditor& field, const juce::String& text)
    {
        field.setTextToShowWhenEmpty (text, findColour (10006).withAlpha (0.35f));
    };
    // Emptiness is tested here, not presence, so a blank preset_name also falls back to name.
    auto title = meta["preset_name"].toString();
    if (title.isEmpty())
        title = meta["name"].toString();
    addAndMakeVisible (titleEditor);
    hint (titleEditor, "name");
    titleEditor.setText (title, true);
    titleEditor.addListener (this);

    addAndMakeVisible (packBox);
    const auto packs = plugin != nullptr ? plugin->getPackNames() : juce::StringArray();
    // Ids start at 1 because a ComboBox uses 0 for no selection. "User" is passed over here and
    // added after the loop, so it is always the last item: Bass, User, Keys gives Bass 1, Keys 3
    // and User 4.
    for (int i = 0; i < packs.size(); ++i)
        if (packs[i].isNotEmpty() && packs[i] != "User")
            packBox.addItem (packs[i], i + 1);
    packBox.addItem ("User", packs.size() + 1);
    // Staff may choose a pack or type a new one; for others the box is locked on "User". save
    // reads the box's text in both cases.
    if (sharedData->isStaffUser())
    {
        packBox.setEditableText (true);
        const auto pack = meta.getProperty ("pack", "User").toString();
        for (int i = 0; i < packBox.getNumItems(); ++i)
            if (packBox.getItemText (i) == pack)
                packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);
        // Id 0 means that no item matched the preset's pack, so its name goes in as free text,
        // which the editable box accepts.
        if (packBox.getSelectedId() == 0)
            packBox.setText (pack, juce::sendNotificationAsync);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        // The last item is "User", whatever packs the plugin listed.
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::sendNotificationAsync);
    }

    addAndMakeVisible (tagsEditor);
    hint (tagsEditor, "tags");
    tagsEditor.setText (meta["tags"].toString(), false);
    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setReturnKeyStartsNewLine (true);
    hint (commentsEditor, "comments");
    commentsEditor.setText (meta["comments"].toString(), false);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    // Off unless the user asks for it: a saved preset leaves the machine
    // only by the user's choice.
    addAndMakeVisible (shareToggle);
    shareToggle.setToggleState (false, juce::dontSendNotification);
    shareToggle.setTooltip ("share online\nAlso upload the saved preset to your online account.");

    userBox = std::make_unique<UserInfoBox> (-1);
    addAndMakeVisible (*userBox);
    userBox->applyUserInfo (sharedData->getUserData());

    // setSize runs resized, which dereferences userBox, so the box must have been made before.
    setSize (panelWidth, panelHeight);
    setRepaintsOnMouseActivity (true);
    setVisible (true);
}

PresetSavePanel::~PresetSavePanel()
{
    saveButton.removeListener (this);
    titleEditor.removeListener (this);
}

void PresetSavePanel::resized()
{
    const int w = getWidth();
    titleEditor.setBounds (10, 30, w - 20, 20);
    packBox.setBounds (10, 75, w - 20, 20);
    tagsEditor.setBounds (10, 120, w - 20, 20);
    commentsEditor.setBounds (10, 165, w - 20, 60);

    const bool loggedIn = sharedData->isLoggedIn();
    // The controls from here on hang on the one above: comments ending at 225 put the toggle at
    // 229 and the button at 255. The user box is placed from the bottom edge instead.
    shareToggle.setBounds (10, commentsEditor.getBottom() + 4, w - 20, 20);
    shareToggle.setEnabled (loggedIn);
    // Saving needs a signed-in user: the disabled button says so.
    saveButton.setEnabled (loggedIn);
    saveButton.setButtonText (loggedIn ? "save" : signInText);
    // Drawn at half strength while disabled: in full white it still reads.
    if (loggedIn)
        saveButton.removeColour (juce::TextButton::textColourOffId);
    else
        saveButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    saveButton.setTooltip (loggedIn ? juce::String() : juce::String (signInText) + "\nOpen \"My Account\" in the main menu to sign in.");
    saveButton.setBounds (10, shareToggle.getBottom() + 6, w - 20, 30);
    userBox->setBounds (10, getHeight() - 104, w - 20, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));

    g.setColour (findColour (10006).withAlpha (0.4f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    const int x = titleEditor.getX() + 10, width = juce::jmax (0, titleEditor.getWidth() - 20);
    // Labels take their height from the fields' bounds, so a field moved in resized takes its
    // label along.
    const auto label = [&] (const juce::String& text, int y)
    {
        g.drawText (text, x, y, width, 15, juce::Justification::centredLeft, true);
    };
    label ("Title ", titleEditor.getY() - 17);
    label ("Pack", packBox.getY() - 15);
    label ("Tags", tagsEditor.getY() - 15);
    label ("Comments ", commentsEditor.getY() - 15);
    label ("Preset by ", userBox->getY() - 16);
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetSavePanel::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // Return in the title field does not save; only the button does.
    repaint();
}

void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        save();
}

juce::String PresetSavePanel::cleanTags (const juce::String& text)
{
    juce::StringArray tokens;
    // Quotes keep a comma inside a tag and, unlike in the row's splitTags, stay in the token, so
    // the joined text can be split the same way again. Tokens of fewer than two characters after
    // trimming are dropped: a, bass ,"kick, deep" becomes bass,"kick, deep".
    tokens.addTokens (text, ",", "\"");
    juce::StringArray kept;
    for (auto token : tokens)
        if (token = token.trim(); token.length() >= 2)
            kept.add (token);
    return kept.joinIntoString (",");
}

// Returns true only once the preset is stored and the panel has hidden itself; a false return
// leaves the panel open with its fields as typed.
bool PresetSavePanel::save()
{
    // The hint's own word, typed as a title, counts as no name.
    if (titleEditor.getText() == "name")
    {
        showMessage ("You must name the preset");
        return false;
    }
    // The constructor accepts a null plugin, so it is tested here before the first use below.
    if (plugin == nullptr || plugin->isBusy() || ! sharedData->isLoggedIn())
        return false;

    const auto name = formatPresetName (titleEditor.getText());
    // The formatted name is the one saved, so the blank test is made on it and not on the typed
    // text.
    if (name.trim().isEmpty())
    {
        showMessage ("You must name the preset");
        return false;
    }

    auto tree = plugin->getMeta();
    // A preset saved under another name must not carry the ids of the one it came from. The
    // comparison needs the old name, so it has to come before name is overwritten below.
    if (name != tree["name"].toString())
        for (auto key : { "id", "AssetId", "userId", "pack_id" })
            tree.removeProperty (key, nullptr);
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("preset_name", name, nullptr);
    tree.setProperty ("tags", cleanTags (tagsEditor.getText()), nullptr);
    tree.setProperty ("group", juce::String(), nullptr);
    tree.setProperty ("comments", commentsEditor.getText(), nullptr);
    tree.setProperty ("pack", packBox.getText(), nullptr);
    tree.setProperty ("product_name", plugin->getName(), nullptr);
    // Two decimals, so a version of 1.5 is stored as 1.50.
    tree.setProperty ("product_version", juce::String (plugin->getVersion(), 2), nullptr);

    // The save writes the processor's own meta tree: the edited copy becomes it.
    plugin->setMeta (tree);
    plugin->refreshAsset (false);
    // The merge gets a deep copy, so it holds no handle on the tree being saved.
    plugin->mergePresetInfo (tree.createCopy(), true);
    if (! plugin->savePreset())
    {
        showMessage ("The preset \"" + name + "\" could not be saved");
        return false;
    }

    // Looked up after the save and under the formatted name. If no file is found, the upload and
    // addPresetFile are skipped, but the rescan still runs and the save counts as done.
    const auto file = PresetFiles::findPresetFile (plugin->getName(), name);
    // The login was tested above, so the toggle alone expresses the user's choice here.
    if (shareToggle.getToggleState() && file.existsAsFile())
        plugin->getApi().uploadPreset (tree.createCopy(), file, false);
    if (file.existsAsFile())
        plugin->addPresetFile (file);
    plugin->rescanPresets();

    setVisible (false);
    return true;
}
