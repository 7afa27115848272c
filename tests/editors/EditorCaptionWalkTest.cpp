#include <gtest/gtest.h>

#include "editors/AutoModUI.h"
#include "editors/EffectRowUI.h"
#include "editors/EffectsRackTestSupport.h"
#include "editors/KovaUI.h"
#include "effects/InternalEffectFactory.h"
#include "framework/AutoMod.h"
#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "app/PluginFactory.h"
#include "ui/AP_Editor.h"
#include "ui/AP_Layout.h"
#include "ui/ModContainer.h"
#include "ui/ModRow.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"
#include "../ui/CaptionRecorder.h"

#include <cmath>
#include <memory>
#include <vector>
#include <sstream>

using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
// The deepest showing component under a point of the root, for naming
// what wrote a caption.
juce::Component* writerAt (juce::Component& root, juce::Point<float> point)
{
    juce::Component* found = &root;
    for (bool deeper = true; deeper;)
    {
        deeper = false;
        for (int i = found->getNumChildComponents(); --i >= 0;)
        {
            auto* child = found->getChildComponent (i);
            if (child->isVisible() && child->getAlpha() > 0.0f
                && root.getLocalArea (child, child->getLocalBounds()).toFloat().contains (point))
            {
                found = child;
                deeper = true;
                break;
            }
        }
    }
    return found;
}

juce::String describe (juce::Component* component)
{
    juce::StringArray names;
    for (auto* c = component; c != nullptr && names.size() < 4; c = c->getParentComponent())
        names.insert (0, c->getName().isNotEmpty() ? c->getName() : juce::String (typeid (*c).name()));
    return names.joinIntoString (" > ");
}

void forEachShowing (juce::Component& component, const std::function<void (juce::Component&)>& visit)
{
    if (! component.isVisible() || component.getAlpha() <= 0.0f || component.getWidth() <= 0 || component.getHeight() <= 0)
        return;
    visit (component);
    for (auto* child : component.getChildren())
        forEachShowing (*child, visit);
}

// Everything the editor writes, at the size it shows, fits where it is
// written: nothing shortened with "...", nothing running past its box,
// nothing squeezed narrower than its font; and the switches that are
// pictograms write nothing at all.
std::string captionFaults (juce::Component& root, const juce::String& where)
{
    std::ostringstream faults;
    // Panels that keep their picture would hand the recorder an image
    // instead of their text: they draw afresh while it listens.
    std::vector<juce::Component*> buffered;
    forEachShowing (root, [&] (juce::Component& component)
    {
        if (component.getCachedComponentImage() != nullptr)
        {
            buffered.push_back (&component);
            component.setBufferedToImage (false);
        }
    });
    const auto recorded = kova::test::recordPaint (root);
    for (auto* component : buffered)
        component->setBufferedToImage (true);

    const auto& captions = recorded.captions;
    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& caption = captions[i];
        auto* writer = writerAt (root, caption.inkBounds.getCentre());
        // A button whose text is "..." (the wavetable's file button) writes
        // just that.
        if (auto* button = dynamic_cast<juce::Button*> (writer); button != nullptr && caption.text == "..."
                                                                 && button->getButtonText() == "...")
            continue;
        // The keys' names use a narrow face of their own (JUCE's 0.8).
        const float scale = caption.font.getHorizontalScale();
        const bool squeezed = scale < 0.99f && std::abs (scale - 0.8f) > 0.001f;
        // Two captions of one box closer than a pixel run into each other
        // ("Length1").
        bool crowded = false;
        for (size_t j = 0; j < captions.size(); ++j)
            crowded = crowded || (j != i && captions[j].clip == caption.clip
                                  && captions[j].inkBounds.expanded (1.0f, 0.0f).intersects (caption.inkBounds));
        if (caption.isClipped() || squeezed || crowded)
            faults << where << ": \"" << caption.text << "\" "
                   << (squeezed ? "squeezed" : crowded ? "crowded" : "clipped") << " at "
                   << caption.inkBounds.toString() << " in " << caption.clip.toString() << " by " << describe (writer) << "\n";
    }
    // The power and live switches are the pictograms the look and feel
    // draws for them, never their names.
    forEachShowing (root, [&] (juce::Component& component)
    {
        auto* button = dynamic_cast<QL_Button*> (&component);
        if (button == nullptr || ! juce::StringArray { "enable", "enabled", "Enabled", "Power", "Live" }.contains (button->getName()))
            return;
        for (const auto& caption : kova::test::recordPaint (*button).captions)
            faults << where << ": the switch " << describe (button) << " writes \"" << caption.text
                   << "\" where its pictogram belongs\n";
    });
    return faults.str();
}

std::string describeRow (ModRow& row)
{
    std::ostringstream text;
    for (int i = 0; i < row.getNumFrames(); ++i)
        if (auto* frame = row.getFrame (i))
            text << "[" << (frame->getModulator() != nullptr ? frame->getModulator()->getModType() : -1) << " "
                 << frame->getBounds().toString() << (frame->getEditor() != nullptr ? " editor" : "") << "] ";
    return text.str();
}

// The frame's editor of a processor, on screen at its own size: the views
// that refresh only while they are really shown do so.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioProcessor& processor)
        : editor (processor.createEditor())
    {
        frame = dynamic_cast<AP_Editor*> (editor.get());
        if (frame == nullptr)
            return;
        frame->addToDesktop (0);
        frame->setVisible (true);
        shared->editorPainting = true;
        runMessageLoopUntil ([&] { return frame->getPeer() != nullptr && juce::Time::getApproximateMillisecondCounter() > 500; });
        settle();
    }
    ~ShownEditor()
    {
        if (frame != nullptr)
            frame->removeFromDesktop();
        editor.reset();
        shared->editorPainting = paintingBefore;
    }

    // The views follow their processors through messages and the panels
    // move in over 300 ms.
    void settle()
    {
        if (frame == nullptr)
            return;
        auto* layout = &frame->getLayout();
        layout->resized();
        runMessageLoop (1200); // past the second a changed knob shows its value
        for (auto* c : layout->getChildren())
            c->resized();
        runMessageLoop (100);
    }

    juce::Component& root() { return frame->getLayout(); }

    std::shared_ptr<MySharedData> shared { getSharedData() };
    const bool paintingBefore = shared->editorPainting.load();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    AP_Editor* frame = nullptr;
};

struct EffectRackCaptionWalk : kova::test::RackOnScreen
{
    void SetUp() override
    {
        RackOnScreen::SetUp();
        ensureStyleSheet();
        window.setSize (1000, 500);
    }
};
} // namespace

// The synth's editor at its real size, with each modulator kind open in the
// modulation row, the controls panel and the browser in turn.
TEST (EditorCaptionWalk, TheSynthEditorWritesEveryCaptionWhole)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    kova::test::ScopedDataFolders folders;
    ensureStyleSheet();
    AutoModUI::registerMaker();

    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    auto* plugin = dynamic_cast<InternalPlugin*> (synth.get());
    ASSERT_NE (plugin, nullptr);
    ShownEditor shown (*synth);
    ASSERT_NE (shown.frame, nullptr);
    auto* ui = dynamic_cast<KovaUI*> (shown.frame->getLayout().getPanel());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds().withZeroOrigin(), juce::Rectangle<int> (1078, 715));

    std::string faults = captionFaults (shown.root(), "browser shown");
    kova::test::snapshot (shown.root(), "browser");

    // The controls panel in the centre.
    ui->getPanelButton (KovaUI::browseButton).setToggleState (false, juce::dontSendNotification);
    ui->handlePanelButton (KovaUI::browseButton);
    shown.settle();

    const std::pair<int, const char*> kinds[] = { { AutoMod::emptyKind, "empty" }, { AutoMod::lfoKind, "lfo" },
                                                  { AutoMod::envelopeFollowerKind, "env" }, { AutoMod::adsrKind, "adsr" },
                                                  { AutoMod::sequenceKind, "seq" }, { AutoMod::curveKind, "curve" },
                                                  { AutoMod::audioKind, "audio" } };
    // The synth's own envelope and LFO hold the first two slots; a user's
    // added slot takes each kind in turn beside them.
    auto& row = ui->getModRow();
    const int slot = plugin->getModulatorIndex (plugin->addModulator (AutoMod::emptyKind).get());
    ASSERT_GE (slot, 0);
    for (const auto& entry : kinds)
    {
        // Named copies: lambdas may not capture structured bindings before C++20.
        const int kind = entry.first;
        const auto* name = entry.second;
        plugin->setModulatorType (slot, kind);
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            auto* frame = row.getNumFrames() > slot ? row.getFrame (slot) : nullptr;
            return frame != nullptr && frame->getModulator() != nullptr && frame->getModulator()->getModType() == kind
                   && frame->getEditor() != nullptr && frame->getWidth() >= 250;
        })) << name << ": " << describeRow (row);
        shown.settle();
        faults += captionFaults (shown.root(), juce::String ("controls, ") + name);

        // The LFO's and the sequencer's Sync and Range show in the places the
        // row gives them, as their pictograms.
        if (kind == AutoMod::lfoKind || kind == AutoMod::sequenceKind)
        {
            auto* modulator = row.getFrame (slot)->getModulator();
            for (auto* param : { &modulator->getSyncParam(), &modulator->getRangeParam() })
            {
                QL_Slider* knob = nullptr;
                forEachShowing (*row.getFrame (slot)->getEditor(), [&] (juce::Component& c)
                {
                    if (auto* slider = dynamic_cast<QL_Slider*> (&c); slider != nullptr && slider->getParameter() == param)
                        knob = slider;
                });
                ASSERT_NE (knob, nullptr) << name << " " << param->getName (20) << " is not showing";
                EXPECT_GE (knob->getWidth(), 10) << name;
                EXPECT_GE (knob->getHeight(), 10) << name;
                EXPECT_TRUE (kova::test::anyPixelDrawn (kova::test::render (*knob))) << name << " " << param->getName (20) << " draws nothing";
            }
        }
        kova::test::snapshot (shown.root(), name);
    }
    EXPECT_TRUE (faults.empty()) << faults;
}

// Every built-in effect's editor at the size its window opens with, and its
// panel as the synth's effect rack shows it in a row.
TEST (EditorCaptionWalk, EveryEffectEditorWritesEveryCaptionWhole)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    kova::test::ScopedDataFolders folders;
    ensureStyleSheet();

    std::string faults;
    int walked = 0;
    for (const int type : getInternalEffectTypes())
    {
        auto effect = createInternalEffect (type);
        ASSERT_NE (effect, nullptr) << type;
        effect->prepareToPlay (44100.0, 512);
        const juce::String name = effect->getName();
        {
            ShownEditor shown (*effect);
            ASSERT_NE (shown.frame, nullptr) << name;
            faults += captionFaults (shown.root(), name + " window");
            kova::test::snapshot (shown.root(), "fx_" + name.removeCharacters (" "));
        }
        ++walked;
    }
    EXPECT_EQ (walked, (int) getInternalEffectTypes().size());
    EXPECT_TRUE (faults.empty()) << faults;
}

// The same panels as the synth's effect rack shows them, each in a row of
// the size the row gives itself for it.
TEST_F (EffectRackCaptionWalk, EveryEffectPanelWritesEveryCaptionWholeInItsRackRow)
{
    chain->getSlot (0);
    auto controls = chain->createControls();
    auto* row = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2));
    ASSERT_NE (row, nullptr);
    window.addAndMakeVisible (row);

    std::string faults;
    int shown = 0;
    for (const int type : getInternalEffectTypes())
    {
        const auto name = createInternalEffect (type)->getName();
        load (0, builtIn (name.toRawUTF8(), type));
        row->refreshFromEffect();
        runMessageLoop (1200); // past the second a changed knob shows its value
        // An effect without a panel of its own shows knobs on its parameters.
        EXPECT_EQ (row->getName(), name);
        EXPECT_LE (row->getWidth(), window.getWidth()) << name;
        faults += captionFaults (*row, name + " in the rack");
        kova::test::snapshot (*row, "rack_" + name.removeCharacters (" "));
        ++shown;
    }
    EXPECT_EQ (shown, (int) getInternalEffectTypes().size());
    EXPECT_TRUE (faults.empty()) << faults;
}
