#include "effects/time/FIRImpulseFilterUI.h"

#include "effects/time/ConvolutionProcessor.h"
#include "ui/StyleSheet.h"

FIRImpulseFilterUI::FIRImpulseFilterUI (ConvolutionProcessor& processorToUse)
    : processor (processorToUse), histogram (processorToUse)
{
    setName ("Impulse Tester");
    addAndMakeVisible (histogram);
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (processor.getExistingParam (i)));
        addAndMakeVisible (knob);
    }

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        loadButton.setImages (&sheet->folderIcon, nullptr, nullptr, nullptr, &sheet->folderIcon);
    loadButton.addListener (this);
    loadButton.setColour (0x1000100, juce::Colours::black);
    loadButton.setWantsKeyboardFocus (false);
    loadButton.setTooltip ("Load IR\nLoad an impulse response file");
    addAndMakeVisible (loadButton);

    onImpulseChosen = [this] (const juce::File& file) { processor.loadImpulseResponse (file); };
    launchChooser = [this] (std::function<void (const juce::File&)> done)
    {
        chooser = std::make_unique<juce::FileChooser> ("Load Impulse Response", juce::File(), "*.wav;*.aif;*.aiff;*.mp3", true);
        juce::WeakReference<FIRImpulseFilterUI> weak (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [weak, done = std::move (done)] (const juce::FileChooser& fc)
                              {
                                  // The panel may have gone while the dialog was open.
                                  if (weak.get() != nullptr)
                                      done (fc.getResult());
                              });
    };
    setSize (300, 120);
}

FIRImpulseFilterUI::~FIRImpulseFilterUI()
{
    loadButton.removeListener (this);
    chooser.reset();
}

void FIRImpulseFilterUI::buttonClicked (juce::Button* button)
{
    if (button != &loadButton || ! launchChooser)
        return;
    launchChooser ([this] (const juce::File& file) { impulseFileChosen (file); });
}

void FIRImpulseFilterUI::impulseFileChosen (const juce::File& file)
{
    if (file == juce::File() || ! onImpulseChosen)
        return;
    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto* known : { ".wav", ".aif", ".aiff", ".mp3" })
        if (extension == known)
        {
            onImpulseChosen (file);
            return;
        }
}

void FIRImpulseFilterUI::changeListenerCallback (juce::ChangeBroadcaster*) {}

void FIRImpulseFilterUI::paint (juce::Graphics& g)
{
    updateColours();
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (10000).withAlpha (0.92f));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (10001).brighter (0.2f).withAlpha (0.6f));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);

    // The engine's name over the display, beside its knob.
    const int left = histogram.getX();
    g.setColour (findColour (10006).withAlpha (0.8f));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText ("IMPULSE TESTER", left, 10, loadButton.getX() - left - 6, 16, juce::Justification::centredLeft, true);
    g.setColour (findColour (10006).withAlpha (0.5f));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("Impulse response, peak level per column", left, 26, loadButton.getX() - left - 6, 14,
                juce::Justification::centredLeft, true);
}

void FIRImpulseFilterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    loadButton.setBounds (w - 42, 2, 40, 40);
    if (! knobs.isEmpty())
        knobs[0]->setBounds (10, 10, 20, 100);
    for (int i = 1; i < knobs.size(); ++i)
        knobs[i]->setBounds ({});
    // The display begins right of the knob, so the knob never hides the
    // impulse's start, and takes the height below the button.
    const int left = knobs.isEmpty() ? 10 : knobs[0]->getRight() + 6;
    histogram.setBounds (left, 48, w - 10 - left, juce::jmax (0, h - 50));
}
