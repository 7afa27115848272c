#pragma once

#include "browser/UserImageBox.h"
#include "services/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

// A user's public profile: the picture beside the name, the headline and the
// web address. The fields can be edited only in the logged-in user's own
// box; an edited field is kept in the account data and sent to the service.
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    // Shows a user-info answer (or the account data, which has the same keys).
    void applyUserInfo (const juce::ValueTree& tree);
    void updateEditable();

    juce::ValueTree getInfo() const { return info; }
    UserImageBox& getPicture() { return picture; }
    juce::TextEditor& getNameField() { return nameField; }
    juce::TextEditor& getHeadlineField() { return headlineField; }
    juce::TextEditor& getUrlField() { return urlField; }
    API_Adaptor& getAdaptor() { return adaptor; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    // Longer texts from an answer are cut: no profile field is near it.
    static constexpr int maxShownLength = 256;

private:
    void commit (juce::TextEditor& editor);

    API_Adaptor adaptor;
    int requestedUserId;
    juce::ValueTree info;
    UserImageBox picture;
    juce::TextEditor nameField { "userName" }, headlineField { "userHeadline" }, urlField { "userURL" };
    // The texts last shown or sent, so that a focus change alone sends nothing.
    juce::StringArray committedTexts { "", "", "" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
