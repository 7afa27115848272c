#pragma once

#include "framework/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class MidiParam;
class ModSlider;
class QL_Slider;

// The floating list of modulation links: either every modulator of one
// parameter (a depth slider and a kind icon each), or every parameter of one
// modulator (a knob and a depth slider each). A temporary desktop window that
// deletes itself when it loses the keyboard focus or when the mouse has
// stayed away from it for about three seconds. Message thread only.
class ModLinkViewer : public ColorShiftingComponent,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    ModLinkViewer (InternalPlugin* processor, MidiParam* parameter);
    ModLinkViewer (InternalPlugin* processor, AutoMod::Ptr modulator);
    ~ModLinkViewer() override;

    MidiParam* getParameter() const { return parameter.get(); }
    AutoMod* getModulator() const { return modulator.get(); }
    InternalPlugin* getProcessor() const { return processor; }

    // Only while the viewer is on screen: the lists are built anew.
    void rebuild();
    void showAddModMenu();
    void showAddParamMenu();
    // What choosing an item of the add menus does (ids from 1; 0 is a dismissal).
    void chooseModulator (int itemId);
    void chooseParameter (int itemId);

    int getNumDepthSliders() const { return depthSliders.size(); }
    ModSlider* getDepthSlider (int index) const { return depthSliders[index]; }
    int getNumKnobs() const { return knobs.size(); }
    QL_Slider* getKnob (int index) const { return knobs[index]; }
    juce::DrawableButton& getAddButton() { return addButton; }
    const juce::Label& getTitle() const { return title; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void focusLost (FocusChangeType cause) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

private:
    void timerCallback() override;
    void setUp();
    void buildParamCentric();
    void buildModCentric();
    void clearLists();
    // The parameter whose links are shown: the viewed one's master, when it forwards.
    MidiParam* getTarget() const;
    // The modulators the add menu lists, in its order.
    std::vector<AutoMod::Ptr> listModulatorCandidates() const;
    std::vector<MidiParam*> listParameterCandidates() const;
    void closeNow();

    bool closing = false;
    int outsideTicks = 0;
    InternalPlugin* processor = nullptr;
    juce::WeakReference<MidiParam> parameter;
    AutoMod::Ptr modulator;
    juce::OwnedArray<ModSlider> depthSliders;
    juce::OwnedArray<juce::DrawableButton> icons;
    juce::OwnedArray<QL_Slider> knobs;
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::Label title { {}, "MODS" };
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
