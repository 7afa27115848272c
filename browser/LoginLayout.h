#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

#include "browser/LoginImageButton.h"
#include "browser/PartnerLoginManager.h"

class API_Adaptor;
class MySharedData;

// The sign-in pages the profile page shows while nobody is logged in: a
// choice page (the service's own account or Google) and a form page (log in
// or sign up) that slide sideways. Requests run on a worker thread, never on
// the message thread; a finished sign-in lands in the shared account data and
// is announced with a change message.
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    LoginLayout();
    ~LoginLayout() override;

    class PartnerContainer : public juce::Component
    {
    public:
        PartnerContainer();
        void paint (juce::Graphics& g) override;
        void resized() override;

        LoginImageButton googleButton { "Google" };
        LoginImageButton accountButton { "Quillon" };
    };

    class LoginFormContainer : public juce::Component
    {
    public:
        LoginFormContainer();
        void resized() override;
        void lookAndFeelChanged() override;
        void paintOverChildren (juce::Graphics& g) override;

        bool isSignUpMode() const { return signUpToggle.getToggleState(); }
        // What the user typed in a field (never a placeholder, never a mask).
        juce::String valueOf (const juce::Label& field) const;
        // Sets a field's value and what it shows (a secret as stars only).
        void setValue (juce::Label& field, const juce::String& value);
        juce::String placeholderFor (const juce::Label& field) const;
        bool isSecret (const juce::Label& field) const { return &field == &passwordField || &field == &confirmField; }
        void clearAll();

        juce::Label emailField, userField, passwordField { "password" }, confirmField { "password confirm" };
        juce::TextButton signUpToggle { "Sign Up" }, loginToggle { "Login" }, submitButton { "Login" }, backButton { "< Back" };
        // Under the submit button: what the last request is doing or why it
        // failed, so the outcome stays on screen after the message fades.
        juce::Label statusLine { "status" };
        void setStatus (const juce::String& text, bool isFailure);

    private:
        juce::String email, user, password, confirm;
        juce::String& storeFor (const juce::Label& field);
    };

    void layoutPages (bool animate);
    void resized() override;
    void visibilityChanged() override;

    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void labelTextChanged (juce::Label* field) override;
    void editorShown (juce::Label* field, juce::TextEditor& editor) override;

    // The account request of the form; false when it was refused before
    // anything was sent (a field missing, the confirmation differing, a
    // request already running).
    bool submit();
    bool isRequestRunning() const { return requestRunning.load(); }

    int getCurrentPage() const { return currentPage; }
    PartnerContainer& getChoicePage() { return choicePage; }
    LoginFormContainer& getFormPage() { return formPage; }
    PartnerLoginManager* getSsoManager() const { return ssoManager.get(); }

    // Injectable for tests: the user-facing texts and the sign-in listener.
    std::function<void (const juce::String&)> showMessage;
    std::function<PartnerLoginManager*()> makeSsoManager;

private:
    // Runs `call` on the worker with this layout's client; `done` gets the
    // answer on the message thread while the layout still exists.
    void runRequest (std::function<juce::ValueTree (API_Adaptor&)> call, std::function<void (juce::ValueTree)> done);
    void finishAccountRequest (const juce::ValueTree& answer);
    void finishExchange (const juce::ValueTree& answer);
    void setRequestRunning (bool running);

    std::shared_ptr<MySharedData> sharedData;
    PartnerContainer choicePage;
    LoginFormContainer formPage;
    // Made on the first "Google" click and deleted at shutdown, not here.
    juce::WeakReference<PartnerLoginManager> ssoManager;
    int currentPage = 0;

    std::unique_ptr<API_Adaptor> client;
    juce::ThreadPool worker { 1 };
    std::atomic<bool> requestRunning { false };
    std::atomic<bool> closing { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoginLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
