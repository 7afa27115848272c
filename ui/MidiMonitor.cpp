/*
 * Shows the shared MIDI history newest first and remembers the message the user clicks. Painting
 * and row lookup both start from receivedMessages(), which takes the history and strips the
 * start-up fillers, so they count rows alike. A click goes from rowAt() through getRowMessage()
 * into selectedMessage, and paint() then highlights the rows that sameControl() matches to it.
 */
#include "ui/MidiMonitor.h"

#include "services/MySharedData.h"

MidiMonitor::MidiMonitor()
    : sharedData (getSharedData())
{
}

namespace
{
// The history, oldest first, without the start-up place holders (which all
// come before the first real message).
juce::Array<juce::MidiMessage> receivedMessages (const MySharedData& shared)
{
    auto history = shared.getRecentMidiMessages();
    history.removeIf ([] (const juce::MidiMessage& message) { return MidiMonitor::isStartUpFiller (message); });
    return history;
}
} // namespace

bool MidiMonitor::isStartUpFiller (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    // The size is tested first, so that the three bytes exist before they are read.
    return message.getRawDataSize() == 3 && data[0] == 0x90 && data[1] == 1 && data[2] == 127;
}

juce::Optional<juce::MidiMessage> MidiMonitor::getRowMessage (int row) const
{
    const auto history = receivedMessages (*sharedData);
    // Also turns away the -1 that rowAt() gives for a click outside the rows.
    if (row < 0 || row >= juce::jmin (numRows, history.size()))
        return {};
    return history[history.size() - 1 - row]; // oldest first: the newest is last
}

juce::String MidiMonitor::getRowText (int row) const
{
    if (const auto message = getRowMessage (row))
        return message->getDescription();
    return {};
}

int MidiMonitor::rowAt (float y)
{
    // The same step as the paint, so a click hits the row drawn under it.
    const int row = (int) std::floor (y / (float) rowHeight);
    // floor() takes y = -5 to -1, where a plain cast would give row 0; y = 45 gives row 2.
    return row >= 0 && row < numRows ? row : -1;
}

bool MidiMonitor::sameControl (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    if (a.getChannel() != b.getChannel())
        return false;
    if (a.isController() && b.isController())
        return a.getControllerNumber() == b.getControllerNumber();
    // A note-on matches the note-off of the same key, so both are highlighted. Kinds other than
    // notes and controllers match nothing, even on the same channel.
    if (a.isNoteOnOrOff() && b.isNoteOnOrOff())
        return a.getNoteNumber() == b.getNoteNumber();
    return false;
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // A click on an empty row keeps the earlier selection.
    if (auto message = getRowMessage (rowAt (e.position.y)))
        selectedMessage = *message;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (10034, true));

    const auto history = receivedMessages (*sharedData);
    const auto text = findColour (10006, true);
    if (history.isEmpty())
    {
        // A hint, fainter than a message, yet still easy to read.
        g.setColour (text.withAlpha (0.65f));
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawFittedText ("last message received", getLocalBounds(), juce::Justification::centred, 1);
    }
    else if (h < listHeight)
    {
        g.setColour (text);
        g.drawFittedText (history.getLast().getDescription(), getLocalBounds(), juce::Justification::centred, 1);
    }
    else
    {
        const auto highlight = findColour (10005, true);
        for (int k = 0; k < juce::jmin (numRows, history.size()); ++k)
        {
            // With 12 messages, row 0 is index 11 and row 9 is index 2.
            const auto& message = history.getReference (history.size() - 1 - k);
            g.setColour (sameControl (message, selectedMessage) ? highlight : text);
            g.drawFittedText (message.getDescription(), 4, rowHeight * k, w - 8, 22,
                              juce::Justification::centredLeft, 1);
        }
    }

    g.setColour (findColour (10020, true));
    g.drawRect (0, 0, w, h, 2);
}
