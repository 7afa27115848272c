/*
 * Opens editor frames for the synth and a sample of effects and checks what they paint: pixel by
 * pixel for the power and live switches, caption by caption for the rest of the frame. The switch
 * test subtracts a button's plain background from its rendering and compares what is left with a
 * mask stroked from the expected icon path. The caption test hides the inner panel, shows the
 * optional rows and looks at recorded captions instead of pixels. In both, the data folders are
 * set up before the first processor is made.
 */
#include <gtest/gtest.h>

#include "effects/InternalEffectFactory.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/ParameterValueObject.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"
#include "ui/AP_Editor.h"
#include "ui/CaptionRecorder.h"
#include "ui/PanelPainters.h"
#include "ui/QL_Button.h"
#include "ui/StyleSheet.h"

#include <memory>
#include <vector>

namespace
{
StyleSheet& defaultSheet()
{
    // As the program's entry points do before the first editor (a test run
    // on its own has made nothing that would install it yet).
    ensureStyleSheet();
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_NE (sheet, nullptr) << "the program's look and feel is the default one";
    return *sheet;
}

// The synth and a few built-in effects spread over the factory's table:
// each shows its panel in the same frame.
std::vector<std::unique_ptr<juce::AudioProcessor>> someProcessors()
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
    processors.emplace_back (createPluginFilter());
    const auto types = getInternalEffectTypes();
    // Takes indices 0, 5, 10 and so on, so a table of 12 types would add three effects to the
    // synth.
    for (size_t i = 0; i < types.size(); i += 5)
        processors.push_back (createInternalEffect (types[i]));
    return processors;
}

// Where the button's own drawing differs from its background alone.
std::vector<bool> inkOf (QL_Button& button, bool lit)
{
    const auto drawn = kova::test::render (button);
    juce::Image background (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    {
        juce::Graphics g (background);
        // The lit flag must match the state the button was rendered in, or the background itself
        // would differ and count as ink.
        drawParameterButtonBackground (g, button, false, false, lit);
    }
    // One flag per pixel, row by row: in a button 21 wide, pixel (3, 2) is entry 2 * 21 + 3 = 45.
    std::vector<bool> ink ((size_t) (button.getWidth() * button.getHeight()));
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x)
        {
            const auto a = drawn.getPixelAt (x, y), b = background.getPixelAt (x, y);
            // The four channel differences are summed, so faint rounding or smoothing stays out:
            // 15 in each channel gives 60 and is no ink, 16 in each gives 64 and is.
            ink[(size_t) (y * button.getWidth() + x)] = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                                                            + std::abs (a.getBlue() - b.getBlue()) + std::abs (a.getAlpha() - b.getAlpha()) > 60;
        }
    return ink;
}

// The icon's outline, stroked one pixel wide in the button's icon box.
juce::Image iconMask (const juce::Path& icon, juce::Rectangle<int> size)
{
    juce::Image mask (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (mask);
    juce::DrawablePath drawable;
    drawable.setPath (icon);
    // A clear fill leaves just the outline in the mask; a filled shape would demand ink inside the
    // icon too.
    drawable.setFill (juce::Colours::transparentBlack);
    drawable.setStrokeFill (juce::Colours::white);
    drawable.setStrokeType (juce::PathStrokeType (1.0f));
    // The margin is a fifth of the shorter side: 21 pixels give 4.2 on each side and a box of
    // 12.6.
    const float m = (float) juce::jmin (size.getWidth(), size.getHeight()) / 5.0f;
    drawable.drawWithin (g, size.toFloat().reduced (m), juce::RectanglePlacement::centred, 1.0f);
    return mask;
}

// Most of the icon's strokes are inked, and next to nothing beside them.
void expectDrawsIcon (QL_Button& button, const juce::Path& icon, bool lit, const std::string& what)
{
    const auto ink = inkOf (button, lit);
    const auto mask = iconMask (icon, button.getLocalBounds());
    int onStroke = 0, strokeInked = 0, inked = 0, inkedAway = 0;
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x)
        {
            const bool isInk = ink[(size_t) (y * button.getWidth() + x)];
            bool nearStroke = false;
            // Looks at the pixel and its eight neighbours with a low threshold, so the soft edge
            // of a stroke, or one shifted by a pixel, is not held against the button.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    nearStroke = nearStroke || (mask.getBounds().contains (x + dx, y + dy) && mask.getPixelAt (x + dx, y + dy).getAlpha() > 40);
            // Just the solid core of a stroke has to be inked. Alphas from 41 to 160 are tolerated
            // as ink but not required.
            if (mask.getPixelAt (x, y).getAlpha() > 160)
            {
                ++onStroke;
                strokeInked += isInk ? 1 : 0;
            }
            inked += isInk ? 1 : 0;
            inkedAway += isInk && ! nearStroke ? 1 : 0;
        }
    // With an empty mask the next check would pass as 0 >= 0. The assertion leaves this helper,
    // not the calling test.
    ASSERT_GT (onStroke, 8) << what;
    // Four fifths in whole numbers: 40 stroke pixels need 32 inked.
    EXPECT_GE (strokeInked, onStroke * 8 / 10) << what << ": the icon's strokes are drawn";
    // Allows a twentieth of the ink, but at least two pixels: 100 inked pixels allow 5, and 30
    // allow 2.
    EXPECT_LE (inkedAway, juce::jmax (2, inked / 20)) << what << ": nothing but the icon is drawn";
}
} // namespace

// The switches of every frame show the look and feel's pictograms, drawn in
// their 21-pixel squares, and no name at all.
TEST (FrameSwitches, PowerAndLiveDrawTheirIconsAndNoText)
{
    // Declared first so that it is destroyed last, after the processors and editors made below.
    kova::test::ScopedDataFolders folders;
    auto& sheet = defaultSheet();
    for (auto& processor : someProcessors())
    {
        auto* plugin = dynamic_cast<InternalPlugin*> (processor.get());
        ASSERT_NE (plugin, nullptr);
        const std::string name = plugin->getName().toStdString();
        auto* enabled = plugin->enabledParam.getValueObject();
        auto* live = plugin->liveParam.getValueObject();
        EXPECT_EQ (enabled->firstIcon, sheet.powerOffIcon.getPath()) << name;
        EXPECT_EQ (enabled->secondIcon, sheet.powerOnIcon.getPath()) << name;
        EXPECT_EQ (live->firstIcon, sheet.liveIcon.getPath()) << name;

        // Owned inside the loop body, so the editor is deleted while its processor is still alive
        // in the list.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto* frame = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (frame, nullptr) << name;
        auto& power = *frame->getLayout().getPowerButton();
        auto& liveButton = *frame->getLayout().getLiveButton();
        for (const bool on : { true, false })
        {
            plugin->enabledParam.setValueNormalised (on ? 1.0f : 0.0f, false);
            plugin->liveParam.setValueNormalised (on ? 1.0f : 0.0f, false);
            for (auto* button : { &power, &liveButton })
                EXPECT_TRUE (kova::test::recordPaint (*button).captions.empty())
                    << name << " " << button->getName() << (on ? " on" : " off") << " writes a caption";
            expectDrawsIcon (power, on ? sheet.powerOnIcon.getPath() : sheet.powerOffIcon.getPath(), on,
                             name + (on ? " power on" : " power off"));
            // The live switch has one icon for both states; what changes is the lit background
            // that gets subtracted.
            expectDrawsIcon (liveButton, sheet.liveIcon.getPath(), on, name + (on ? " live on" : " live off"));
        }
        // The loop above ends with both switches off, so the synth is powered again before its
        // snapshot is taken.
        plugin->liveParam.setValueNormalised (0.0f, false);
        plugin->enabledParam.setValueNormalised (1.0f, false);
        if (plugin->effectType == KovaAP::effectTypeNumber)
            kova::test::snapshot (frame->getLayout(), "synth");
    }
}

// Everything the frame itself writes (top bar, favourites, the modulation
// row) fits where it is drawn: no caption cut short or running out of its box.
TEST (FrameSwitches, NothingInTheFrameDrawsAClippedCaption)
{
    kova::test::ScopedDataFolders folders;
    for (auto& processor : someProcessors())
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto* frame = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (frame, nullptr);
        auto& layout = frame->getLayout();
        layout.setAutomationToolsShown (true);
        // The synchronous notification lets listeners react before the call returns, so what the
        // toggle opens is there when painting is recorded.
        layout.getFavouritesToggle().setToggleState (true, juce::sendNotificationSync);
        if (auto* panel = layout.getPanel())
            panel->setVisible (false); // the panels are their editors' own business

        const auto recorded = kova::test::recordPaint (layout);
        // Without any caption the loop below would check nothing and still pass.
        EXPECT_FALSE (recorded.captions.empty()) << "the frame writes something (the preset's name at least)";
        for (const auto& caption : recorded.captions)
            EXPECT_FALSE (caption.isClipped())
                << processor->getName() << ": \"" << caption.text << "\" at " << caption.inkBounds.toString()
                << " in " << caption.clip.toString();
    }
}
