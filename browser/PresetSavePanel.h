#pragma once

#include <functional>
#include <memory>

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_ComboBox.h"

class InternalPlugin;
class UserInfoBox;

// The small page in which the user names and files the current preset of a
// processor (title, pack, tags, comments) and saves it. Sharing the preset
// with the online service is the user's choice: the "share online" toggle is
// off unless the user turns it on. The opener's Screen owns the panel; the
// panel hides itself after a save, and the Screen then deletes it.
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener
{
public:
    explicit PresetSavePanel (InternalPlugin* processor);
    ~PresetSavePanel() override;

    InternalPlugin* getProcessor() const { return plugin; }

    // Saves with what the fields hold; false when nothing was saved.
    bool save();

    // The tags text as stored: tokens split at "," (double quotes group one),
    // trimmed, those shorter than 2 characters dropped.
    static juce::String cleanTags (const juce::String& text);

    juce::TextEditor& getTitleEditor() { return titleEditor; }
    juce::TextEditor& getTagsEditor() { return tagsEditor; }
    juce::TextEditor& getCommentsEditor() { return commentsEditor; }
    QL_ComboBox& getPackBox() { return packBox; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::ToggleButton& getShareToggle() { return shareToggle; }
    UserInfoBox& getUserBox() { return *userBox; }

    // Where the panel's messages go; a transient message window unless a
    // test replaces it.
    std::function<void (const juce::String&)> showMessage;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    static constexpr int panelWidth = 300, panelHeight = 420;
    // What the save button reads while nobody is signed in.
    static constexpr const char* signInText = "Sign in to save presets";

private:
    QL_ComboBox packBox { "pack" };
    juce::TextEditor titleEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" };
    juce::ToggleButton shareToggle { "share online" };
    juce::ValueTree meta;
    InternalPlugin* plugin;
    std::unique_ptr<UserInfoBox> userBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
