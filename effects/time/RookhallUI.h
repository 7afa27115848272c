#pragma once

#include <memory>

#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"
#include "ui/QL_Slider.h"

class API_Adaptor;
class InternalPlugin;
class RookhallProcessor;

// The convolution reverb's panel: a full-size picture of the space whose
// impulse is loaded, with two toggles that show a column of knobs with the
// output meter (left) and the preset browser (right), a button to load the
// user's own impulse file, and the feedback alert over everything.
class RookhallUI : public ColorShiftingComponent,
                   public juce::Button::Listener,
                   public juce::ChangeListener
{
public:
    explicit RookhallUI (RookhallProcessor& processor);
    ~RookhallUI() override;

    // The preset search page comes from the browser, a layer above this one,
    // through a maker it registers at start; without one the panel shows a
    // plain stand-in page.
    using SearchMaker = juce::Component* (*) (InternalPlugin&);
    static void setSearchMaker (SearchMaker maker);

    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // Nothing for the empty file or an extension other than wav, aif, aiff
    // or mp3 (any case). Otherwise the processor loads it (into the cache),
    // the picture is cleared and the loaded preset becomes one named after
    // the file. For staff that preset is saved and, with the user's consent
    // to share the impulse, uploaded with it.
    void loadImpulseResponseFile (const juce::File& file);
    // A png or jpeg picture of the space; others are ignored.
    void loadSpaceImage (const juce::File& file);
    // The picture of the loaded preset: its asset's thumbnail from the cache
    // or the service, or a picture cached under the preset's name.
    void requestClipInfo();

    juce::DrawableButton& getControlsButton() { return controlsButton; }
    juce::DrawableButton& getBrowserButton() { return browserButton; }
    juce::DrawableButton& getLoadButton() { return loadButton; }
    ImageBox& getSpaceImage() { return spaceImage; }
    AudioLevelIndicator& getMeter() { return meter; }
    juce::Component& getSearch() { return *search; }
    juce::Component& getParamPanel() { return paramPanel; }
    juce::Component& getFeedbackAlert() { return feedbackAlert; }
    juce::Component* getTransferCurve() const { return transferCurve.get(); }
    juce::Component* getImpulsePanel() const { return impulsePanel.get(); }

    // Shown while the processor waits for the user's answer to uploading the
    // impulse file; nothing is uploaded unless "Share" is chosen.
    juce::Component& getConsentPrompt() { return consentPrompt; }
    juce::Button& getShareButton() { return consentPrompt.share; }
    juce::Button& getKeepPrivateButton() { return consentPrompt.keepPrivate; }

    // Where a picture cached under a preset's name may be, in the order tried.
    static juce::Array<juce::File> pictureCandidates (const juce::String& presetName);

private:
    class FeedbackAlert : public juce::Component,
                          private juce::Timer
    {
    public:
        explicit FeedbackAlert (RookhallProcessor& processorToUse);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent&) override;

    private:
        void timerCallback() override;
        RookhallProcessor& processor;
    };

    class ConsentPrompt : public ColorShiftingComponent
    {
    public:
        explicit ConsentPrompt (RookhallProcessor& processorToUse);
        void paint (juce::Graphics& g) override;
        void resized() override;
        // Shows itself while the processor's question waits.
        void update();

        juce::TextButton share { "Share" }, keepPrivate { "Keep Private" };

    private:
        RookhallProcessor& processor;
    };

    class ParamPanel : public ColorShiftingComponent
    {
    public:
        explicit ParamPanel (RookhallProcessor& processorToUse);
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        RookhallProcessor& processor;
        juce::OwnedArray<QL_Slider> knobs;
    };

    void setUpButton (juce::DrawableButton& button, juce::DrawablePath* icon, const juce::String& tooltip, bool toggles);
    void applyClipAnswer (const juce::ValueTree& answer);

    RookhallProcessor& processor;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    juce::DrawableButton imageButton { "art", juce::DrawableButton::ImageFitted };
    AudioLevelIndicator meter;
    juce::DrawableButton controlsButton { "controls", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browserButton { "controls", juce::DrawableButton::ImageFitted };
    ImageBox spaceImage;
    std::unique_ptr<API_Adaptor> adaptor;
    std::unique_ptr<juce::Component> search;
    // The compressor's curve and the engine's own panel, for staff (shown
    // while the debug view is on); null for anyone else.
    std::unique_ptr<juce::Component> transferCurve;
    std::unique_ptr<juce::Component> impulsePanel;
    FeedbackAlert feedbackAlert;
    ConsentPrompt consentPrompt;
    ParamPanel paramPanel;
    juce::GlowEffect glow;
    std::unique_ptr<juce::FileChooser> fileChooser;
    int requestedClip = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RookhallUI)
};
