#pragma once

#include <optional>

#include "browser/UserImageBox.h"
#include "services/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

class LoginLayout;

// The "MY ACCOUNT" page: the sign-in pages while nobody is logged in, else
// the user's picture, name and a "Logout" button. It follows the shared
// "userData" tree, merges the user's info from the online service into it
// and sends an edited name back; no request waits on the message thread.
// The account window owns the page: nothing else deletes it.
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    void updateLoginState();

    UserImageBox& getPicture() { return picture; }
    juce::TextEditor& getNameField() { return nameField; }
    juce::TextButton& getLoginButton() { return loginButton; }
    LoginLayout& getLoginLayout() { return *loginLayout; }
    API_Adaptor& getAdaptor() { return adaptor; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    static constexpr int minHeight = 200;
    // A longer text in a user-info answer is not kept: no profile field is near it.
    static constexpr int maxMergedLength = 1024;

private:
    void applyInfoAnswers();
    void commitName();
    juce::Rectangle<int> nameFieldArea() const;

    API_Adaptor adaptor;
    UserImageBox picture;
    juce::TextButton loginButton { "Login" };
    juce::ValueTree sharedUserData;
    std::unique_ptr<LoginLayout> loginLayout;
    juce::TextEditor nameField { "userName" };
    // A name the user typed that the service has not yet answered with:
    // older answers must not bring the old one back.
    std::optional<juce::String> pendingName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
