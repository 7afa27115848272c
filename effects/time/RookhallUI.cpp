/*
 * Drives the editor panel of a convolution reverb: a picture of the space at the back, toggled
 * side panels over it, and two overlays in front. A change message from the processor leads to
 * requestClipInfo; the service's answer comes back as a change message from the adaptor and ends
 * in applyClipAnswer, which chooses the picture. The overlays take their cue from the processor:
 * one polls its feedback flag, the other follows its waiting consent question. The toggle buttons
 * hold the view state, and resized turns it into bounds and visibility, so a changed toggle must
 * be followed by a resized call.
 */
#include "effects/time/RookhallUI.h"

#include <atomic>

#include "effects/time/RookhallProcessor.h"
#include "effects/dynamics/TransferCurve.h"
#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/PresetNames.h"
#include "ui/StyleSheet.h"

namespace
{
// Read once by each panel's constructor, so a maker stored later does not change a panel that is
// already open.
std::atomic<RookhallUI::SearchMaker> searchMaker { nullptr };

// What the panel shows where the search page goes while no browser
// registered one: the page's title and its search field's place.
class SearchStandIn : public ColorShiftingComponent
{
public:
    void paint (juce::Graphics& g) override
    {
        updateColours();
        const auto area = getLocalBounds().toFloat();
        g.setColour (findColour (10001).withAlpha (0.95f));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (findColour (10031));
        g.fillRoundedRectangle (area.withHeight (14.0f).reduced (1.0f), 2.0f);
        g.setColour (findColour (10006).withAlpha (0.8f));
        g.setFont (juce::Font (10.0f, juce::Font::italic));
        g.drawText ("PRESETS", area.withHeight (14.0f), juce::Justification::centred);
        g.setColour (findColour (10034));
        // The field and its hint text share the strip that starts 18 pixels down and is 24 high;
        // the text is inset 12 against the field's 4, which leaves 8 pixels of padding.
        g.fillRoundedRectangle (area.withTrimmedTop (18.0f).withHeight (24.0f).reduced (4.0f, 0.0f), 3.0f);
        g.setColour (findColour (10006).withAlpha (0.5f));
        g.setFont (12.0f);
        g.drawText ("Search presets", area.withTrimmedTop (18.0f).withHeight (24.0f).reduced (12.0f, 0.0f),
                    juce::Justification::centredLeft);
    }
};

bool hasExtensionAmong (const juce::File& file, std::initializer_list<const char*> extensions)
{
    // JUCE returns the extension with its dot, while the wanted ones are written without, hence
    // the substring test. ".WAV" becomes ".wav" and contains "wav"; a file without an extension
    // gives an empty string and matches nothing.
    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto* wanted : extensions)
        if (extension.contains (wanted))
            return true;
    return false;
}
} // namespace

//==============================================================================
RookhallUI::FeedbackAlert::FeedbackAlert (RookhallProcessor& processorToUse) : processor (processorToUse)
{
    // The processor's flag is a bare atomic that notifies nobody, so it is polled about three
    // times a second.
    startTimer (333);
}

void RookhallUI::FeedbackAlert::paint (juce::Graphics& g)
{
    // The flag can be cleared elsewhere while the alert is still visible; it then draws nothing.
    if (! processor.feedbackDetected.load())
        return;
    g.setColour (findColour (10000).withAlpha (0.7f));
    g.fillRect (getLocalBounds());
    g.setColour (juce::Colour (0xffff8c00));
    g.setFont (22.0f);
    g.drawText ("-= Feedback Detected =-", getLocalBounds(), juce::Justification::centred, true);
}

void RookhallUI::FeedbackAlert::mouseDown (const juce::MouseEvent&)
{
    // The flag must be cleared as well as the alert hidden: with it still set, the next timer tick
    // would show the alert again.
    processor.feedbackDetected = false;
    setVisible (false);
}

void RookhallUI::FeedbackAlert::timerCallback()
{
    // Acts only on the step from hidden to shown, so a visible alert is not repainted on each
    // tick. Hiding is left to mouseDown.
    if (! isVisible() && processor.feedbackDetected.load())
    {
        setVisible (true);
        repaint();
    }
}

//==============================================================================
RookhallUI::ConsentPrompt::ConsentPrompt (RookhallProcessor& processorToUse) : processor (processorToUse)
{
    setName ("ConsentPrompt");
    addAndMakeVisible (share);
    addAndMakeVisible (keepPrivate);
    // Both answers go to the processor first. update then reads the question's state again instead
    // of simply hiding, so the prompt stays in step with the processor.
    share.onClick = [this] { processor.setUploadConsent (true); update(); };
    keepPrivate.onClick = [this] { processor.setUploadConsent (false); update(); };
}

void RookhallUI::ConsentPrompt::update()
{
    setVisible (processor.isConsentQuestionWaiting());
    if (isVisible())
    {
        // Raised above its siblings without taking the keyboard focus.
        toFront (false);
        repaint();
    }
}

void RookhallUI::ConsentPrompt::paint (juce::Graphics& g)
{
    updateColours();
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (10000).withAlpha (0.95f));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (findColour (10001).brighter (0.3f));
    g.drawRoundedRectangle (area, 6.0f, 1.0f);

    // The 40 pixels kept free at the bottom are the 30 of the button row in resized plus a gap of
    // 10. At a height of 170, the insets leave 146, this leaves 106, and the title takes 26 of
    // those, so 80 remain for the explanation.
    auto text = getLocalBounds().reduced (16, 12).withTrimmedBottom (40);
    g.setColour (findColour (10006));
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawText ("Share your impulse response?", text.removeFromTop (26), juce::Justification::centredLeft, true);
    // Read on each paint, so the question names the impulse file the engine holds at that moment.
    const auto file = processor.convolution.getImpulseFile().getFileName();
    g.setColour (findColour (10006).withAlpha (0.85f));
    g.setFont (14.0f);
    g.drawFittedText ("Saving this preset online can upload \"" + file + "\" to the preset service, so that others who load "
                      "the preset hear the same space. Nothing is uploaded unless you choose Share.",
                      text, juce::Justification::topLeft, 4);
}

void RookhallUI::ConsentPrompt::resized()
{
    // Laid out from the right edge inwards. In a prompt 440 wide, "Share" spans x 314 to 424 and
    // "Keep Private" 194 to 304.
    auto buttons = getLocalBounds().reduced (16, 12).removeFromBottom (30);
    share.setBounds (buttons.removeFromRight (110));
    buttons.removeFromRight (10);
    keepPrivate.setBounds (buttons.removeFromRight (110));
}

//==============================================================================
RookhallUI::ParamPanel::ParamPanel (RookhallProcessor& processorToUse) : processor (processorToUse)
{
    // A knob is made for the last parameter too, though it is never added to the panel, so that a
    // knob's index equals its parameter's index. resized relies on that order and stops before the
    // last one.
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (processor.getExistingParam (i)));
        if (auto* p = processor.getExistingParam (i); p != nullptr && p->getDisplayName().isNotEmpty())
            knob->setSliderName (p->getDisplayName());
        // The last ("Out") is the meter's fader.
        if (i < processor.getNumParams() - 1)
            addAndMakeVisible (knob);
    }
}

void RookhallUI::ParamPanel::paint (juce::Graphics& g)
{
    updateColours();
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (10000).withAlpha (0.9f));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (10001).brighter (0.2f).withAlpha (0.6f));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

void RookhallUI::ParamPanel::resized()
{
    const int n = knobs.size();
    // Below four knobs the layout has no meaning: two would make the divisor n - 2 zero, and
    // knobs[2] is used without a check.
    if (n < 4)
        return;
    const int w = getWidth(), h = getHeight();
    // With the eight parameters and a height of 423, b is 415 / 6 = 69, so the first three knobs
    // are wide rows at y 0, 69 and 138, each 65 high. The lower limit of 1 keeps the steps
    // positive in a panel not yet given a size.
    const int b = juce::jmax (1, (h - 8) / (n - 2));
    for (int i = 0; i < 3; ++i)
        knobs[i]->setBounds (4, i * b, w - 8, b - 4);
    // The other four knobs are squares stacked in the space left. Continuing the example, d is 138
    // + 65 + 4 = 207 and e is (423 - 207 - 8) / 4 = 52, which puts them at y 207, 259, 311 and
    // 363, centred across the width. The divisor 4 is fixed, so another parameter would need a new
    // layout here.
    const int d = knobs[2]->getBottom() + 4;
    const int e = juce::jmax (1, (h - d - 8) / 4);
    for (int i = 3; i < n - 1; ++i)
        knobs[i]->setBounds (w / 2 - e / 2, d + (i - 3) * e, e, e);
}

//==============================================================================
RookhallUI::RookhallUI (RookhallProcessor& processorToUse)
    : processor (processorToUse),
      meter (&processorToUse.outNode, "Volume"),
      adaptor (std::make_unique<API_Adaptor>()),
      feedbackAlert (processorToUse),
      consentPrompt (processorToUse),
      paramPanel (processorToUse)
{
    // The staff status is read here once for these two panels; they stay null for the panel's
    // lifetime otherwise, and resized checks for that.
    if (sharedData != nullptr && sharedData->isStaffUser())
    {
        transferCurve.reset (processor.compressor.createTransferCurve());
        if (transferCurve != nullptr)
            addChildComponent (*transferCurve);
        impulsePanel.reset (processor.convolution.createInternalEditor());
        if (impulsePanel != nullptr)
            addChildComponent (*impulsePanel);
    }

    addAndMakeVisible (meter);
    meter.setParameter (&processor.out, false);
    if (auto* fader = meter.getGainSlider(); fader != nullptr)
        fader->setSliderName ("V");
    meter.setShowSlider (true);

    addChildComponent (paramPanel);
    paramPanel.setAlpha (0.85f);
    spaceImage.vignette = true;
    addAndMakeVisible (spaceImage);
    auto* maker = searchMaker.load();
    search.reset (maker != nullptr ? maker (processor) : nullptr);
    if (search == nullptr)
        search = std::make_unique<SearchStandIn>();
    addChildComponent (*search);
    search->setAlpha (0.9f);

    // The panel has no parent yet, so this is JUCE's default look-and-feel. If that is not a
    // StyleSheet, the buttons are still set up, only without icons.
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    setUpButton (loadButton, sheet != nullptr ? &sheet->folderIcon : nullptr, "Load IR\nLoad your own impulse responses!", false);
    loadButton.setColour (0x1000100, juce::Colours::black);
    setUpButton (imageButton, sheet != nullptr ? &sheet->cameraIcon : nullptr, "Image\nAdd an image of the space", false);
    imageButton.setColour (0x1000100, juce::Colour (0xff008000));
    setUpButton (controlsButton, sheet != nullptr ? &sheet->slidersIcon : nullptr, "Show Controls", true);
    setUpButton (browserButton, sheet != nullptr ? &sheet->searchIcon : nullptr, "Show Browser", true);

    addChildComponent (feedbackAlert);
    addChildComponent (consentPrompt);
    // Registered before requestClipInfo below, so that its answer finds a listener.
    adaptor->addChangeListener (this);
    processor.addChangeListener (this);
    // Setting the size calls resized, which uses search and the other children, so they must all
    // exist by now.
    setSize (920, 460);
    requestClipInfo();
    // A question asked while the editor was closed is shown now.
    consentPrompt.update();
}

RookhallUI::~RookhallUI()
{
    // Listeners are removed while all members are still alive, so no change message can reach a
    // partly destroyed panel.
    processor.removeChangeListener (this);
    adaptor->removeChangeListener (this);
    fileChooser.reset();
}

void RookhallUI::setSearchMaker (SearchMaker maker)
{
    searchMaker.store (maker);
}

void RookhallUI::setUpButton (juce::DrawableButton& button, juce::DrawablePath* icon, const juce::String& tooltip, bool toggles)
{
    addAndMakeVisible (button);
    button.addListener (this);
    button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // The second use of the icon is the image for the toggled-on state, so a toggle looks the same
    // icon-wise in both states.
    if (icon != nullptr)
        button.setImages (icon, nullptr, nullptr, nullptr, icon);
    button.setTooltip (tooltip);
    button.setClickingTogglesState (toggles);
}

void RookhallUI::buttonClicked (juce::Button* button)
{
    if (button == &loadButton)
    {
        // Kept in a member because the chooser has to outlive this call: launchAsync returns at
        // once. The user may close the panel before choosing, so the callback holds a SafePointer,
        // which becomes null then. Cancelling yields an empty file, which loadImpulseResponseFile
        // ignores.
        fileChooser = std::make_unique<juce::FileChooser> ("Load Impulse Response", juce::File(), "*.wav;*.aif;*.aiff;*.mp3", true);
        juce::Component::SafePointer<RookhallUI> safe (this);
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::canSelectDirectories,
                                  [safe] (const juce::FileChooser& chooser)
                                  {
                                      if (safe != nullptr)
                                          safe->loadImpulseResponseFile (chooser.getResult());
                                  });
    }
    else if (button == &imageButton)
    {
        fileChooser = std::make_unique<juce::FileChooser> ("Load Impulse Response", juce::File(), "*.png;*.jpeg;*.jpg", true);
        juce::Component::SafePointer<RookhallUI> safe (this);
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [safe] (const juce::FileChooser& chooser)
                                  {
                                      if (safe != nullptr)
                                          safe->loadSpaceImage (chooser.getResult());
                                  });
    }
    else if (button == &controlsButton || button == &browserButton)
    {
        // The button has already flipped its own toggle state when this runs; resized reads it and
        // shows or hides the matching parts.
        resized();
    }
}

void RookhallUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The message does not say what changed, a preset or the consent question, so both are
    // refreshed. An answer from the adaptor is dropped when the current preset has no asset, since
    // requestClipInfo has already settled the picture.
    if (source == &processor)
    {
        requestClipInfo();
        consentPrompt.update();
    }
    else if (source == adaptor.get() && requestedClip != -1)
        applyClipAnswer (adaptor->findResponseFor (API_Adaptor::endpoint ("clip/get_audio_info/")).tree);
}

void RookhallUI::loadImpulseResponseFile (const juce::File& file)
{
    if (file == juce::File() || ! hasExtensionAmong (file, { "wav", "aif", "mp3", "aiff" }))
        return;
    // On failure the picture, the preset and its metadata stay as they were.
    if (! processor.loadImpulseFile (file))
        return;

    spaceImage.setImageURL ({});
    // The preset is cleared before the metadata is fetched and renamed. A ValueTree is a handle to
    // shared data, so writing to the local meta changes the processor's own tree. "Big Hall.wav"
    // gives the name "Big Hall".
    processor.clearLoadedPreset();
    auto meta = processor.meta;
    meta.setProperty ("product_name", processor.getName(), nullptr);
    meta.setProperty ("product_version", processor.getVersion(), nullptr);
    meta.setProperty ("name", file.getFileNameWithoutExtension(), nullptr);
    meta.setProperty ("preset_name", file.getFileNameWithoutExtension(), nullptr);
    // The id belongs to the preset loaded before; left in place, the newly named one would still
    // carry it.
    meta.removeProperty ("id", nullptr);
    // Comes last because the preset saved here is named after the file, and that name is set just
    // above.
    if (sharedData != nullptr && sharedData->isStaffUser())
        processor.saveAndShareImpulsePreset();
    repaint();
}

void RookhallUI::loadSpaceImage (const juce::File& file)
{
    if (file == juce::File() || ! hasExtensionAmong (file, { "png", "jpg", "jpeg" }))
        return;
    spaceImage.setImageURL (file.getFullPathName());
}

juce::Array<juce::File> RookhallUI::pictureCandidates (const juce::String& presetName)
{
    juce::Array<juce::File> files;
    // Spaces are dropped first: "Big Hall" is looked up as "BigHall.png", then ".jpeg" and so on.
    // An empty name returns no candidates, as it would otherwise stand for a file called just
    // ".png".
    const auto name = toLegalFileName (presetName.removeCharacters (" "));
    if (name.isEmpty())
        return files;
    const auto folder = apiMediaFolder().getChildFile ("30").getChildFile ("Rookhall");
    for (const auto* extension : { ".png", ".jpeg", ".jpg", ".JPG" })
        files.add (folder.getChildFile (name + extension));
    return files;
}

void RookhallUI::requestClipInfo()
{
    const int id = processor.getAssetId();
    // Recorded before anything else, as changeListenerCallback uses it to tell whether an answer
    // is still wanted.
    requestedClip = id;
    if (id == -1)
    {
        // An empty tree has no thumbnail link, so this goes straight to the pictures cached under
        // the preset's name.
        applyClipAnswer ({});
        return;
    }
    // The answer arrives as a change message of the panel's own client: the
    // message thread never waits for the service.
    adaptor->requestClipInfo (id, false, false);
}

void RookhallUI::applyClipAnswer (const juce::ValueTree& answer)
{
    if (const auto link = answer["thumb_link"].toString(); link.isNotEmpty())
    {
        // The link's path, one legal name per folder, inside the downloads.
        auto file = userDownloadsFolder();
        // The path is split before its escapes are removed, so an escaped slash does not count as
        // a separator. "a//b%20c.png" gives the folder "a" and the file "b c.png"; the empty part
        // is skipped.
        for (const auto& part : juce::StringArray::fromTokens (juce::URL (link).getSubPath (false), "/", {}))
            if (const auto legal = toLegalFileName (juce::URL::removeEscapeChars (part)); legal.isNotEmpty())
                file = file.getChildFile (legal);
        // A downloaded copy is preferred to the link, and only then is its file name noted in the
        // metadata. Either way the search by preset name is not tried.
        if (file.existsAsFile())
        {
            spaceImage.setImageFromFile (file);
            processor.meta.setProperty ("thumb_fileName", file.getFileName(), nullptr);
        }
        else
        {
            spaceImage.setImageURL (link);
        }
        return;
    }

    for (const auto& candidate : pictureCandidates (processor.meta["preset_name"].toString()))
        if (candidate.existsAsFile())
        {
            spaceImage.setImageFromFile (candidate);
            return;
        }
    // Without this the picture of the preceding preset would stay on show.
    spaceImage.setImageURL ({});
}

void RookhallUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.setColour (findColour (10000).withAlpha (0.5f));
    g.fillRect (0, 0, 70, getHeight());
}

void RookhallUI::paintOverChildren (juce::Graphics& g)
{
    const auto impulse = processor.convolution.getImpulseFile();
    // An empty file means that no impulse is set, which is no error; the notice is for a named
    // file that is not on the disk.
    if (impulse != juce::File() && ! impulse.existsAsFile())
    {
        const juce::Rectangle<int> box (getWidth() / 2 - 200, getHeight() / 2 - 20, 400, 40);
        g.setColour (findColour (10000).withAlpha (0.7f));
        g.fillRect (box);
        g.setColour (juce::Colour (0xffff8c00));
        g.setFont (22.0f);
        g.drawText ("-= Not Loaded =-", box, juce::Justification::centred, true);
    }

    const bool feedback = processor.feedbackDetected.load();
    if (feedback)
    {
        glow.setGlowProperties (3.0f, juce::Colour (0xffffa500));
        // The meter keeps only a pointer to the effect, so glow is a member. JUCE repaints a
        // component when its effect pointer changes, so setting the same one on each paint does
        // not start an endless chain of repaints.
        meter.setComponentEffect (&glow);
        g.setColour (juce::Colour (0xffffa500));
        g.drawText ("Volume lowered", meter.getRight() + 4, meter.getBottom() - 20, 100, 20, juce::Justification::centredLeft);
    }
    else
    {
        meter.setComponentEffect (nullptr);
    }

    if (meter.isVisible())
    {
        // "Gain" along the meter, reading upwards.
        juce::Graphics::ScopedSaveState saved (g);
        // A quarter turn anticlockwise about the meter's bottom left corner: x now runs up the
        // meter and y to the right. The text box from 16 to 2 pixels above that corner therefore
        // lands 16 to 2 pixels left of the meter, and its width is the meter's height.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                         (float) meter.getX(), (float) meter.getBottom()));
        g.setColour (findColour (10006).withAlpha (0.6f));
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawText ("Gain", meter.getX(), meter.getBottom() - 16, meter.getHeight(), 14, juce::Justification::centred, true);
    }
}

void RookhallUI::resized()
{
    const int w = getWidth(), h = getHeight();
    spaceImage.setBounds (0, 0, w, h);
    spaceImage.toBack();
    // An opaque child that fills the panel lets JUCE leave out painting what lies behind it.
    spaceImage.setOpaque (true);

    controlsButton.setBounds (4, 4, 25, 25);
    const bool controls = controlsButton.getToggleState();
    paramPanel.setBounds (4, 33, w / 8, h - 37);
    paramPanel.setVisible (controls);
    meter.setVisible (controls);

    browserButton.setBounds (w - 24, 4, 20, 20);
    // JUCE keeps such a child in front of its ordinary siblings even after their toFront calls
    // below, so the button stays within reach over the search page and the full-size alert.
    browserButton.setAlwaysOnTop (true);
    const bool browser = browserButton.getToggleState();
    // At 920 by 460 the page starts at x 644 and is 276 wide. Its bounds are set before the load
    // button's, which are derived from them: 24 above its top, at y 4.
    search->setBounds ((int) (w * 0.7), 28, (int) (w * 0.3), h - 32);
    loadButton.setBounds (search->getX(), search->getY() - 24, 20, 20);
    loadButton.setAlwaysOnTop (true);
    search->setVisible (browser);
    loadButton.setVisible (browser);

    // Debug mode is read only here, so a change to it shows at the next layout.
    const bool staffDebug = sharedData != nullptr && sharedData->isStaffUser() && sharedData->debugMode.load();
    imageButton.setBounds (w / 2 - 140, h - 34, 30, 30);
    imageButton.setVisible (staffDebug);
    if (staffDebug)
        imageButton.toFront (false);
    if (transferCurve != nullptr)
    {
        transferCurve->setBounds (100, h - 100, 100, 100);
        transferCurve->setVisible (staffDebug);
    }
    if (impulsePanel != nullptr)
    {
        impulsePanel->setBounds (300, 50, 300, 300);
        impulsePanel->setVisible (staffDebug);
    }

    feedbackAlert.setBounds (0, 0, w, h);
    // Needs paramPanel's bounds from above, which are set even while it is hidden. At 920 by 460
    // the meter is at x 4 + 115 + 4 = 123 and y 306, 149 high.
    meter.setBounds (paramPanel.getRight() + 4, 2 * h / 3, 25, h / 3 - 4);
    meter.toFront (false);
    // The order of these calls sets the stacking: the alert covers the meter, and a visible
    // consent prompt ends up above the alert, where its buttons can be clicked.
    feedbackAlert.toFront (false);
    consentPrompt.setBounds (getLocalBounds().withSizeKeepingCentre (juce::jmin (w - 20, 440), 170));
    if (consentPrompt.isVisible())
        consentPrompt.toFront (false);
}
