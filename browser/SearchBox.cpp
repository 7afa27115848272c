/*
 * A label that paints itself and uses its own text as its state: the placeholder word means that
 * nothing is searched. A press swaps the placeholder for a space, or clears the text at the right
 * end, before the click opens the editor, which editorShown then empties and styles. Whenever the
 * text becomes empty, textWasChanged puts the placeholder back and notifies listeners. While the
 * editor is open, paint leaves the text to it and draws only the pill and its outline.
 */
#include "browser/SearchBox.h"

#include "ui/StyleSheet.h"

SearchBox::SearchBox() : juce::Label ("search", "search")
{
    setJustificationType (juce::Justification::centred);
    // A single click opens the editor, and losing the focus keeps what was typed.
    setEditable (true, false, false);
    setBorderSize (juce::BorderSize<int> (4));
    setColour (juce::Label::textColourId, findColour (10006));
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SearchBox::~SearchBox()
{
    // The desktop keeps a plain pointer to its listeners, so this has to match the registration in
    // the constructor.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool SearchBox::showsPlaceholder() const
{
    const auto text = getText();
    return text.isEmpty() || text.containsIgnoreCase ("search") || text.trim().isEmpty();
}

void SearchBox::startTyping (juce::juce_wchar character)
{
    // A space is used because an empty text would make textWasChanged restore the placeholder at
    // once; the label calls that method even for silent changes.
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);
    showEditor();
    if (auto* editor = getCurrentTextEditor())
    {
        // showEditor has already run editorShown, so the character replaces whatever is left in
        // the editor. The caret moves behind it so that the next key continues the word.
        editor->setText (juce::String::charToString (character), false);
        editor->moveCaretToEnd();
    }
}

void SearchBox::mouseDown (const juce::MouseEvent& event)
{
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);
    // The clearing zone is a square at the right end: in a box of 200 x 30 it starts past x = 170.
    // Listeners are told before the call returns.
    if (event.x > getWidth() - getHeight())
        setText ("", juce::sendNotificationSync);
    juce::Label::mouseDown (event);
}

void SearchBox::textWasChanged()
{
    // This setText enters the method a second time, but with a text that is not empty, so the
    // recursion ends there.
    if (getText().isEmpty())
        setText (placeholder, juce::sendNotificationSync);
}

void SearchBox::editorShown (juce::TextEditor* editor)
{
    if (editor == nullptr)
        return;
    // The editor opens with the label's text; the placeholder is removed so that the user need not
    // delete it.
    if (editor->getText().containsIgnoreCase ("search"))
        editor->setText ("", false);
    const auto text = findColour (10006);
    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::textColourId, text);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    const int height = getHeight();
    // The left indent matches the one in paint, so text stays in place when editing starts. A
    // height of 30 with a font height of 15 gives indents of 12 and 7.
    editor->setIndents ((int) ((float) height * 0.4f),
                        juce::jmax (0, (int) (((float) height - editor->getFont().getHeight()) / 2.0f)));
}

void SearchBox::paint (juce::Graphics& g)
{
    // Colours are looked up at each paint so that the label and its editor follow a change of the
    // colour scheme.
    setColour (juce::Label::textColourId, findColour (10006));
    setColour (juce::TextEditor::textColourId, findColour (10006));
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    if (w < 1.0f || h < 1.0f)
        return;

    g.setColour (findColour (10034));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), h / 2.0f);
    g.setColour (findColour (10000).withBrightness (0.8f));

    if (! isBeingEdited())
    {
        const float indent = h * 0.4f;
        g.setFont (getFont());
        if (showsPlaceholder())
        {
            // At a height of 30 the icon is 15 pixels wide and ends 12 pixels before the right
            // edge. Under a look-and-feel other than StyleSheet it is left out and only the word
            // is drawn.
            const float side = juce::jmax (4.0f, h - 15.0f);
            const juce::Rectangle<float> square (w - side - indent, (h - side) / 2.0f, side, side);
            if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            {
                auto icon = sheet->searchIcon.getPath();
                if (! icon.isEmpty())
                {
                    icon.applyTransform (icon.getTransformToScaleToFit (square, true));
                    g.strokePath (icon, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
                }
            }
            g.drawText ("Search", juce::Rectangle<float> (indent, 2.0f, w - indent - side, h - 4.0f),
                        juce::Justification::centredLeft, false);
        }
        else
        {
            // At a height of 30 this is 22, so the "X" covers w - 26 to w - 4, inside the zone
            // that mouseDown treats as clearing.
            const float m = juce::jmax (20.0f, h - 8.0f);
            g.drawText (getText(), juce::Rectangle<float> (indent, 2.0f, w - indent - m, h - 4.0f),
                        juce::Justification::centredLeft, false);
            g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
            g.setColour (juce::Colour (0xff8b0000).interpolatedWith (juce::Colour (0xff555555), 0.66f));
            g.drawText ("X", juce::Rectangle<float> (w - m - 4.0f, h / 2.0f - m / 2.0f, m, m), juce::Justification::centred,
                        false);
        }
    }

    if (w >= 8.0f && h >= 8.0f)
    {
        auto first = findColour (10020);
        first = first.withBrightness (first.getBrightness() * 0.5f);
        auto second = findColour (10001).withRotatedHue (w / 15000.0f);
        // Passing true counts the editor child as part of the box. A pressed box is also hovered,
        // so both steps multiply: the second colour gets 1.25 * 1.5 = 1.875 times its brightness.
        if (isMouseOverOrDragging (true))
        {
            first = first.withMultipliedBrightness (1.2f);
            second = second.withMultipliedBrightness (1.25f);
        }
        if (isMouseButtonDown (true))
        {
            second = second.withMultipliedBrightness (1.5f);
            first = first.withMultipliedBrightness (1.4f);
        }
        g.setGradientFill (juce::ColourGradient::vertical (first, 0.0f, second, h));
        // The half-pixel inset keeps the one-pixel outline inside the component's bounds.
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, h / 2.0f, 1.0f);
    }
}
