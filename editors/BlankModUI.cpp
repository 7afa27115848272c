/*
 * Shows an empty slot as a grid of buttons and passes the chosen kind on to the processor. One
 * constant table drives it: the constructor makes a button per entry, and the entry's kind travels
 * in that button's click handler. A click looks up the enclosing row and the slot's current index
 * afresh, so neither is stored here. The table order, the child order and the selector index have
 * to stay the same.
 */
#include "editors/BlankModUI.h"

#include "framework/InternalPlugin.h"
#include "ui/ModRow.h"
#include "ui/StyleSheet.h"

namespace
{
constexpr int buttonFaceColourId = 10001, accentColourId = 10005, textColourId = 10006;

// `icon` points to a member of IconSet, not to an object, so the table can be constant and exist
// before any sheet does; the constructor applies it to the sheet it found.
struct Choice
{
    const char* label;
    int kind;
    juce::DrawablePath IconSet::*icon;
};

// In child order, which is also the grid's reading order.
const Choice choices[BlankModUI::numSelectors] = {
    { "adsr",    AutoMod::adsrKind,             &IconSet::envelopeIcon },
    { "lfo",     AutoMod::lfoKind,              &IconSet::sineIcon },
    { "Audio",   AutoMod::audioKind,            &IconSet::speakerIcon },
    { "env fol", AutoMod::envelopeFollowerKind, &IconSet::waveformIcon },
    { "Seq",     AutoMod::sequenceKind,         &IconSet::barsIcon },
    { "Curve",   AutoMod::curveKind,            &IconSet::waveformIcon },
};
} // namespace

// The button keeps its own icon, which lets a lent sheet be destroyed as soon as the editor's
// constructor ends.
BlankModUI::ModTypeSelector::ModTypeSelector (const juce::String& label, const juce::DrawablePath& iconToCopy)
    : juce::TextButton (label), icon (iconToCopy)
{
}

void BlankModUI::ModTypeSelector::paintButton (juce::Graphics& g, bool isMouseOver, bool)
{
    // The label takes the top third and the icon box the rest. At 60 by 60 the label is 20 high
    // and the box starts at (6, 26), 48 wide and 28 high.
    const int w = getWidth(), h = getHeight();
    if (w < 20 || h < 20)
        return;

    g.setColour (findColour (buttonFaceColourId));
    g.fillRect (2, 2, juce::jmax (0, w - 4), juce::jmax (0, h - 4));

    g.setColour (findColour (textColourId));
    g.drawText (getButtonText(), 0, 0, w, h / 3, juce::Justification::centred, true);

    const juce::Rectangle<int> iconBox (6, h / 3 + 6, juce::jmax (0, w - 12), juce::jmax (0, h - h / 3 - 12));
    g.setColour (juce::Colour (0xff555555));
    g.fillRect (iconBox);
    if (! iconBox.isEmpty())
        icon.drawWithin (g, iconBox.toFloat(),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    // Drawn last so that the 3-pixel frame covers the 2-pixel margin and the edge of the face.
    if (isMouseOver)
    {
        g.setColour (findColour (accentColourId).withAlpha (0.5f));
        g.drawRect (0, 0, w, h, 3);
    }
}

BlankModUI::BlankModUI (AutoMod::Ptr emptySlot)
    : modulator (std::move (emptySlot))
{
    // The icons come from the program's look and feel; without it (a host
    // that keeps its own) a sheet made here lends them.
    std::unique_ptr<StyleSheet> lent;
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    if (sheet == nullptr)
    {
        lent = std::make_unique<StyleSheet>();
        sheet = lent.get();
    }

    for (const auto& choice : choices)
    {
        auto* selector = selectors.add (new ModTypeSelector (choice.label, sheet->*(choice.icon)));
        // The kind is captured by value; capturing `this` is sound because the editor owns the
        // buttons.
        selector->onClick = [this, kind = choice.kind] { selectorClicked (kind); };
        addAndMakeVisible (selector);
    }
}

BlankModUI::~BlankModUI() = default;

int BlankModUI::getKindOfSelector (int index)
{
    // Index 2 gives the audio kind, while -1 and 6 both give -1.
    return juce::isPositiveAndBelow (index, numSelectors) ? choices[index].kind : -1;
}

void BlankModUI::selectorClicked (int kind)
{
    auto* row = findParentComponentOfClass<ModRow>();
    if (row == nullptr || row->getProcessor() == nullptr)
        return;
    auto& processor = *row->getProcessor();
    // An index of -1 means the processor does not list this modulator, and the click then does
    // nothing.
    const int index = processor.getModulatorIndex (modulator.get());
    if (index != -1)
        processor.setModulatorType (index, kind);
    // The row replaces this editor when the processor's change message comes.
}

void BlankModUI::paint (juce::Graphics&)
{
    updateColours();
}

void BlankModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The tighter direction sets the square cell, with gaps of 4. At 320 by 204 the height allows
    // 100 and the width 104, so the cell is 100 and x0 is 6; button 4 (column 1, row 1) lands at
    // (110, 104).
    const float cell = juce::jmax (0.0f, juce::jmin ((h - 4.0f) / 2.0f, (w - 8.0f) / 3.0f));
    const float x0 = (w - (3.0f * cell + 8.0f)) / 2.0f;
    const float y0 = (h - (2.0f * cell + 4.0f)) / 2.0f;
    for (int k = 0; k < selectors.size(); ++k)
        selectors[k]->setBounds ((int) ((float) (k % 3) * (cell + 4.0f) + x0), (int) ((float) (k / 3) * (cell + 4.0f) + y0),
                                 (int) cell, (int) cell);
}
