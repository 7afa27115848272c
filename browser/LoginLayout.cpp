/*
 * Runs the sign-in pages from the first click to the stored account. A click changes the page,
 * starts the Google manager or calls submit, which checks the form on the message thread and hands
 * copies of its values to runRequest. The call then runs on the single worker thread, and its
 * answer is posted back to the message thread, where one of the finish methods stores the user
 * before sending a change message. The Google path joins in later, when the manager reports a code
 * to exchange. The requestRunning flag spans both paths, while closing tells the worker that the
 * layout is going away.
 */
#include "browser/LoginLayout.h"

#include "services/API_Adaptor.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"
#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"

namespace
{
// The user id of an answer that signs somebody in, else -1: a whole positive
// number (or the digits of one) within an int; anything else signs nobody in.
int signedInUserId (const juce::ValueTree& answer)
{
    if (! answer.isValid() || ! answer.hasProperty ("id"))
        return -1;
    const auto id = answer["id"];
    // The empty check is needed because containsOnly is true for an empty string. "42" passes,
    // while "-5", "4.0" and " 7" are refused for characters that are not digits.
    if (id.isString() && (id.toString().isEmpty() || ! id.toString().containsOnly ("0123456789")))
        return -1;
    // A boolean, an array or an object is refused here, so an id of true is not taken for a
    // number.
    if (! (id.isString() || id.isInt() || id.isInt64() || id.isDouble()))
        return -1;
    return OutsideInt::within (id, -1, 1);
}

// The answer as the account takes it, its id a plain number.
juce::ValueTree withPlainId (const juce::ValueTree& answer, int id)
{
    // A ValueTree is a shared reference, so setting the id directly would also change the tree the
    // caller holds. The deep copy keeps the answer as it arrived.
    auto copy = answer.createCopy();
    copy.setProperty ("id", id, nullptr);
    return copy;
}

// The identity provider's mark: a four-coloured "G" ring with its bar.
juce::Image makeGoogleMark()
{
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> ring (16.0f, 16.0f, 64.0f, 64.0f);
    const float thickness = 13.0f;
    const auto pi = juce::MathConstants<float>::pi;
    struct Arc { float from, to; juce::uint32 colour; };
    // Angles run clockwise from twelve o'clock. The four arcs span 0.5, 0.45, 0.35 and 0.7 pi,
    // together 2 pi, and the last ends at 2.25 pi, which is where the first began. Changing one
    // limit means changing its neighbour's too, or a gap or overlap appears.
    for (const auto& arc : { Arc { 0.25f * pi, 0.75f * pi, 0xff4285f4 }, Arc { 0.75f * pi, 1.2f * pi, 0xff34a853 },
                             Arc { 1.2f * pi, 1.55f * pi, 0xfffbbc05 }, Arc { 1.55f * pi, 2.25f * pi, 0xffea4335 } })
    {
        juce::Path path;
        path.addCentredArc (ring.getCentreX(), ring.getCentreY(), ring.getWidth() / 2.0f, ring.getHeight() / 2.0f,
                            0.0f, arc.from, arc.to, true);
        g.setColour (juce::Colour (arc.colour));
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    g.setColour (juce::Colour (0xff4285f4));
    // The bar runs from the centre to the outer edge of the ring: radius 32 plus half the stroke,
    // 6.5, gives 38.5. Its top is moved up by half the thickness so that it is centred on y 48.
    g.fillRect (juce::Rectangle<float> (48.0f, 48.0f - thickness / 2.0f, 38.5f, thickness));
    return image;
}

// The service's mark: a quill over a ring, in the warm light of the brand.
juce::Image makeServiceMark()
{
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffffe27a));
    g.drawEllipse (14.0f, 14.0f, 68.0f, 68.0f, 7.0f);
    juce::Path quill;
    quill.startNewSubPath (30.0f, 70.0f);
    quill.cubicTo (40.0f, 46.0f, 56.0f, 28.0f, 76.0f, 18.0f);
    quill.cubicTo (70.0f, 40.0f, 56.0f, 58.0f, 34.0f, 68.0f);
    quill.closeSubPath();
    g.fillPath (quill);
    // Starts at the quill's first point and extends it down to the left, forming the nib.
    g.drawLine (30.0f, 70.0f, 22.0f, 80.0f, 4.0f);
    return image;
}
} // namespace

//==============================================================================
LoginLayout::PartnerContainer::PartnerContainer()
{
    googleButton.setMark (makeGoogleMark());
    accountButton.setMark (makeServiceMark());
    addAndMakeVisible (accountButton);
    addAndMakeVisible (googleButton);
}

void LoginLayout::PartnerContainer::paint (juce::Graphics& g)
{
    // The heading and the rule hang off the button's position, so they follow it when resized
    // moves it. With the button at y 42 the text starts at 17 and the rule lies at 34.
    const int by = accountButton.getY();
    g.setColour (findColour (10006, true).withAlpha (0.7f));
    g.setFont (juce::Font (15.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    g.drawText ("Login", juce::Rectangle<int> (20, by - 25, getWidth() - 40, 15), juce::Justification::centred, true);
    g.setColour (findColour (10020, true).withAlpha (0.4f));
    g.drawLine (20.0f, (float) (by - 8), (float) (getWidth() - 20), (float) (by - 8), 1.0f);
}

void LoginLayout::PartnerContainer::resized()
{
    // The width is split into three columns, with 60 covering two margins of 20 and two gaps of
    // 10. At a width of 400 each is 113 wide, so the buttons start at 20 and 143 and the third
    // column stays empty.
    const int d = (getWidth() - 60) / 3;
    accountButton.setBounds (20, 42, d, 40);
    googleButton.setBounds (d + 30, 42, d, 40);
}

//==============================================================================
LoginLayout::LoginFormContainer::LoginFormContainer()
{
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
    {
        // One click or a double click opens the editor. The last argument makes a loss of focus
        // keep the typed text instead of discarding it, so moving to another field or button does
        // not lose it.
        field->setEditable (true, true, false);
        field->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*field);
    }
    // The form starts in login mode. The toggles are not a radio group: isSignUpMode reads only
    // signUpToggle, and buttonClicked keeps the other one opposite.
    loginToggle.setToggleState (true, juce::dontSendNotification);
    backButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    for (auto* button : { &signUpToggle, &loginToggle, &submitButton, &backButton })
        addAndMakeVisible (*button);
    signUpToggle.setConnectedEdges (juce::Button::ConnectedOnRight);
    loginToggle.setConnectedEdges (juce::Button::ConnectedOnLeft);
    statusLine.setJustificationType (juce::Justification::centred);
    statusLine.setFont (juce::Font (13.0f));
    statusLine.setMinimumHorizontalScale (0.8f);
    addAndMakeVisible (statusLine);
    // Called by hand so that the fields get their background colour without waiting for a
    // look-and-feel change.
    lookAndFeelChanged();
}

void LoginLayout::LoginFormContainer::setStatus (const juce::String& text, bool isFailure)
{
    statusLine.setText (text, juce::dontSendNotification);
    // A failure in a muted red, progress in the field text's colour.
    statusLine.setColour (juce::Label::textColourId,
                          isFailure ? juce::Colour (0xffe06666) : findColour (10006, true).withAlpha (0.7f));
}

// Fields are told apart by address, and whatever is not one of the first three gets the
// confirmation's store. Pass only the four input fields, or another label's text would overwrite
// the confirmation.
juce::String& LoginLayout::LoginFormContainer::storeFor (const juce::Label& field)
{
    if (&field == &emailField)
        return email;
    if (&field == &userField)
        return user;
    if (&field == &passwordField)
        return password;
    return confirm;
}

juce::String LoginLayout::LoginFormContainer::valueOf (const juce::Label& field) const
{
    // The cast only reuses the lookup in storeFor. The string is returned by value, so a caller of
    // this const method gets no way to change the store.
    return const_cast<LoginFormContainer*> (this)->storeFor (field);
}

void LoginLayout::LoginFormContainer::setValue (juce::Label& field, const juce::String& value)
{
    // The store takes the real text while the label gets the masked one, so "abcd" is kept as
    // typed and shown as four stars. The label is set without notification, otherwise
    // labelTextChanged would come back with the stars and store them as the password.
    storeFor (field) = value;
    // A secret never sits in the label, not even for its look and feel to mask.
    field.setText (isSecret (field) ? juce::String::repeatedString ("*", value.length()) : value,
                   juce::dontSendNotification);
    repaint();
}

void LoginLayout::LoginFormContainer::clearAll()
{
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        setValue (*field, {});
}

juce::String LoginLayout::LoginFormContainer::placeholderFor (const juce::Label& field) const
{
    if (&field == &emailField)
        return "email";
    if (&field == &userField)
        return isSignUpMode() ? "username" : "username or email";
    if (&field == &passwordField)
        return "password";
    return "password (confirm)";
}

void LoginLayout::LoginFormContainer::paintOverChildren (juce::Graphics& g)
{
    // An empty field shows what belongs in it, dimmed, until something is typed.
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
    {
        // Emptiness is judged by the stored value, not by the label's text. The methods that
        // change one of these three conditions ask for a repaint of the form, because the
        // placeholder is drawn by the form and not by the field.
        if (! field->isVisible() || field->isBeingEdited() || valueOf (*field).isNotEmpty())
            continue;
        g.setColour (field->findColour (juce::Label::textColourId).withMultipliedAlpha (0.45f));
        g.setFont (field->getFont());
        g.drawFittedText (placeholderFor (*field), field->getBounds().reduced (3), juce::Justification::centredLeft, 1);
    }
}

// Also called directly when the mode changes, since that alters the layout without altering the
// size. Hiding a field leaves its stored value alone, so switching modes back and forth loses
// nothing.
void LoginLayout::LoginFormContainer::resized()
{
    const int w = getWidth();
    backButton.setBounds (10, 10, 60, 25);
    // At a width of 400 the form is 320 wide and starts at 40, each half being 160.
    const int fw = juce::jmin (w - 60, 320);
    const int x0 = (w - fw) / 2;
    const int half = fw / 2;
    signUpToggle.setBounds (x0, 35, half, 25);
    loginToggle.setBounds (x0 + half, 35, half, 25);

    if (isSignUpMode())
    {
        // Taking 5 from each half leaves a gap of 10 between the columns. With halves of 160 the
        // fields are 155 wide, and the right one runs from 205 to 360, flush with the submit
        // button.
        const int hw = half - 5;
        emailField.setVisible (true);
        emailField.setBounds (x0, 70, hw, 25);
        userField.setBounds (emailField.getRight() + 10, 70, hw, 25);
        passwordField.setBounds (x0, 105, hw, 25);
        confirmField.setVisible (true);
        confirmField.setBounds (passwordField.getRight() + 10, 105, hw, 25);
        submitButton.setButtonText ("Register");
    }
    else
    {
        emailField.setVisible (false);
        userField.setBounds (x0, 70, fw, 25);
        passwordField.setBounds (x0, 105, fw, 25);
        confirmField.setVisible (false);
        submitButton.setButtonText ("Login");
    }
    submitButton.setBounds (x0, 150, fw, 25);
    statusLine.setBounds (x0, 177, fw, 20);
    repaint();
}

void LoginLayout::LoginFormContainer::lookAndFeelChanged()
{
    // A colour set on a label overrides its look and feel, so it has to be copied again whenever
    // the theme changes.
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        field->setColour (juce::Label::backgroundColourId, findColour (10034, true));
}

//==============================================================================
LoginLayout::LoginLayout() : sharedData (getSharedData()), client (std::make_unique<API_Adaptor>())
{
    showMessage = [] (const juce::String& text) { showMessageWindow (text); };
    // The new manager goes into a weak reference only, so this class does not own it and must not
    // count on it still being there.
    makeSsoManager = [] { return new PartnerLoginManager(); };

    addAndMakeVisible (choicePage);
    addAndMakeVisible (formPage);
    // The casts give the list one element type, as it mixes image buttons and text buttons.
    for (auto* button : { (juce::Button*) &choicePage.googleButton, (juce::Button*) &choicePage.accountButton,
                          (juce::Button*) &formPage.signUpToggle, (juce::Button*) &formPage.loginToggle,
                          (juce::Button*) &formPage.submitButton, (juce::Button*) &formPage.backButton })
        button->addListener (this);
    for (auto* field : { &formPage.emailField, &formPage.userField, &formPage.passwordField, &formPage.confirmField })
        field->addListener (this);

    setSize (400, 200);
    layoutPages (false);
}

LoginLayout::~LoginLayout()
{
    // Set before the waiting starts, so a queued job returns at once and a running one drops its
    // answer. The worker uses this object and the client through plain pointers, so neither may go
    // until the pool is empty.
    closing = true;
    // A request may be just about to start when the first cancel goes out.
    while (! worker.removeAllJobs (true, 50))
        client->cancelTransfers();
    // The manager can outlive this layout and would otherwise call a deleted listener.
    if (auto* manager = ssoManager.get())
        manager->removeChangeListener (this);
}

void LoginLayout::layoutPages (bool animate)
{
    // Positions follow from currentPage alone, so set it before calling. With a width of 400, page
    // 0 puts the choice at 0 and the form at 400, and page 1 puts them at -400 and 0.
    const auto b = getLocalBounds();
    const auto left = b.translated (-b.getWidth(), 0);
    const auto right = b.translated (b.getWidth(), 0);
    const auto choiceTarget = currentPage == 0 ? b : left;
    const auto formTarget = currentPage == 1 ? b : right;

    if (animate)
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        // Both pages must be visible during the slide, or the leaving one would vanish at once. It
        // ends transparent and outside the bounds, and this branch does not hide it.
        choicePage.setVisible (true);
        formPage.setVisible (true);
        animator.animateComponent (&choicePage, choiceTarget, currentPage == 0 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        animator.animateComponent (&formPage, formTarget, currentPage == 1 ? 1.0f : 0.0f, 400, false, 1.0, 0.5);
        return;
    }

    auto& animator = juce::Desktop::getInstance().getAnimator();
    // A slide still running would keep moving the pages away from the bounds set below. Passing
    // false stops it where it is instead of jumping to its end.
    animator.cancelAnimation (&choicePage, false);
    animator.cancelAnimation (&formPage, false);
    choicePage.setBounds (choiceTarget);
    formPage.setBounds (formTarget);
    choicePage.setAlpha (currentPage == 0 ? 1.0f : 0.0f);
    formPage.setAlpha (currentPage == 1 ? 1.0f : 0.0f);
    choicePage.setVisible (currentPage == 0);
    formPage.setVisible (currentPage == 1);
}

void LoginLayout::resized()
{
    layoutPages (false);
}

void LoginLayout::visibilityChanged()
{
    choicePage.repaint();
    // Typed values, passwords included, are dropped whenever the layout is shown or hidden with
    // nobody logged in.
    if (! sharedData->isLoggedIn())
        formPage.clearAll();
    // Laying out without animation also settles a slide that was interrupted halfway.
    resized();
}

void LoginLayout::buttonClicked (juce::Button* button)
{
    if (button == &choicePage.accountButton)
    {
        currentPage = 1;
        layoutPages (true);
    }
    else if (button == &formPage.backButton)
    {
        currentPage = 0;
        layoutPages (true);
    }
    else if (button == &choicePage.googleButton)
    {
        // The listener is added only together with a new manager, so repeated clicks reuse the
        // living one. If it has been deleted, the weak reference reads null and another is made.
        if (ssoManager == nullptr)
        {
            ssoManager = makeSsoManager();
            if (ssoManager != nullptr)
                ssoManager->addChangeListener (this);
        }
        // The factory can be replaced from outside and may return null, in which case the click
        // does nothing more.
        if (ssoManager == nullptr)
            return;

        if (auto* window = findParentComponentOfClass<SettingsWindow>())
        {
            SettingsWindow::moveToDesktop (*window);
            window->setVisible (false);
        }
        if (! ssoManager->startGoogleLogin())
            showMessage ("Sign-in could not start: no free port");
    }
    else if (button == &formPage.signUpToggle || button == &formPage.loginToggle)
    {
        // Both states are set from the button clicked, so clicking the active toggle leaves it
        // active instead of switching both off.
        const bool signUp = button == &formPage.signUpToggle;
        formPage.signUpToggle.setToggleState (signUp, juce::dontSendNotification);
        formPage.loginToggle.setToggleState (! signUp, juce::dontSendNotification);
        formPage.resized();
    }
    else if (button == &formPage.submitButton)
    {
        submit();
    }
}

bool LoginLayout::submit()
{
    // The flag is also set while a Google code is being exchanged, so the form cannot send during
    // that either.
    if (requestRunning)
        return false;

    const bool signUp = formPage.isSignUpMode();
    // Spaces around the email and name are dropped, but the password is taken exactly as typed
    // because they may belong to it.
    const auto email = formPage.valueOf (formPage.emailField).trim();
    const auto user = formPage.valueOf (formPage.userField).trim();
    const auto password = formPage.valueOf (formPage.passwordField);

    // The email counts only for sign-up, since its field is hidden in login mode.
    if (user.isEmpty() || password.isEmpty() || (signUp && email.isEmpty()))
    {
        showMessage ("Please fill in every field");
        formPage.setStatus ("Please fill in every field", true);
        return false;
    }
    if (signUp && password != formPage.valueOf (formPage.confirmField))
    {
        showMessage ("The passwords do not match");
        formPage.setStatus ("The passwords do not match", true);
        return false;
    }

    // The account stays as it is until an answer replaces it: a failed
    // sign-in does not log anybody out.
    formPage.setStatus (signUp ? "Creating the account..." : "Signing in...", false);
    // The calls capture copies of the values because they run on the worker after this method has
    // returned, and components must not be read from there.
    if (signUp)
        runRequest ([email, user, password] (API_Adaptor& api) { return api.registerCustomer (email, user, password); },
                    [this] (juce::ValueTree answer) { finishAccountRequest (answer); });
    else
        runRequest ([user, password] (API_Adaptor& api) { return api.login (user, password); },
                    [this] (juce::ValueTree answer) { finishAccountRequest (answer); });
    return true;
}

void LoginLayout::setRequestRunning (bool running)
{
    // The flag and the button change together, and both callers are on the message thread, as
    // enabling a component requires.
    requestRunning = running;
    formPage.submitButton.setEnabled (! running);
}

void LoginLayout::runRequest (std::function<juce::ValueTree (API_Adaptor&)> call, std::function<void (juce::ValueTree)> done)
{
    setRequestRunning (true);
    // The weak reference decides later whether the answer still has a receiver. The plain pointers
    // in the job are good enough while it runs, because the destructor waits for it.
    juce::WeakReference<LoginLayout> self (this);
    auto* api = client.get();
    worker.addJob ([self, api, call = std::move (call), done = std::move (done), this]
    {
        if (closing)
            return;
        auto answer = call (*api);
        // Checked again because the call may have ended through the destructor's cancelling, and
        // its result is then of no use.
        if (closing)
            return;
        juce::MessageManager::callAsync ([self, answer, done]
        {
            if (auto* layout = self.get())
            {
                // Released before done runs, so that done could itself start another request.
                layout->setRequestRunning (false);
                done (answer);
            }
        });
    });
}

void LoginLayout::finishAccountRequest (const juce::ValueTree& answer)
{
    const int id = signedInUserId (answer);
    if (id == -1)
    {
        showMessage ("Login Failed");
        // No answer at all (offline, refused, timed out) parses to nothing.
        const bool unanswered = ! answer.isValid() || (answer.getNumProperties() == 0 && answer.getNumChildren() == 0);
        const auto what = formPage.isSignUpMode() ? juce::String ("Sign-up failed: ") : juce::String ("Login failed: ");
        formPage.setStatus (what + (unanswered ? "could not reach the server"
                                               : formPage.isSignUpMode() ? "the account was not created"
                                                                         : "wrong name or password"),
                            true);
        return;
    }
    formPage.setStatus ({}, false);
    // Stored before the change message goes out, so listeners find the new user in place.
    sharedData->setUserData (withPlainId (answer, id));
    // Secrets are not kept once used.
    formPage.setValue (formPage.passwordField, {});
    formPage.setValue (formPage.confirmField, {});
    sendChangeMessage();
}

void LoginLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* manager = ssoManager.get();
    if (manager == nullptr || source != manager)
        return;

    const auto code = manager->takeCode();
    // Without a code there is nothing to exchange, but the manager's change is still passed on
    // when somebody is logged in.
    if (code.isEmpty())
    {
        if (sharedData->isLoggedIn())
            sendChangeMessage();
        return;
    }
    // An OAuth code exchange must name the same redirect address as the sign-in request, hence the
    // manager's port. These values are read here so that the worker does not touch the manager.
    const auto redirect = "http://127.0.0.1:" + juce::String (manager->getPort());
    const auto verifier = manager->getCodeVerifier();
    runRequest ([code, redirect, verifier] (API_Adaptor& api) { return api.googleLogin (code, redirect, verifier); },
                [this] (juce::ValueTree answer) { finishExchange (answer); });
}

void LoginLayout::finishExchange (const juce::ValueTree& answer)
{
    if (const int id = signedInUserId (answer); id != -1)
        sharedData->setUserData (withPlainId (answer, id));
    // The token is handled apart from the id, so an answer may bring either one alone. The manager
    // is looked up again because it may have been deleted during the request. An invalid answer
    // yields an empty token and changes nothing.
    if (const auto token = answer["sso_token"].toString(); token.isNotEmpty())
        if (auto* manager = ssoManager.get())
            manager->setToken (token);
    if (sharedData->isLoggedIn())
        sendChangeMessage();
}

void LoginLayout::labelTextChanged (juce::Label* field)
{
    // A secret arrives here in plain text from the editor. setValue stores it and puts the stars
    // back into the label.
    formPage.setValue (*field, field->getText());
}

void LoginLayout::editorShown (juce::Label* field, juce::TextEditor& editor)
{
    if (formPage.isSecret (*field))
    {
        // The editor opens with the label's text, which is only stars, so the real value is put
        // in; otherwise leaving the field would store the stars. The password character is set
        // first, so the value does not show in plain.
        editor.setPasswordCharacter ((juce::juce_wchar) '*');
        editor.setText (formPage.valueOf (*field), false);
    }
    formPage.repaint();
}
