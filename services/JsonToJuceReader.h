#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

// Turns a JSON answer of the online service into a value tree. An object's
// members become properties, or children named after the member when they are
// objects or arrays; an array's scalars become properties "0", "1", ... holding
// text, its objects and arrays children "object" and "array". Members are
// visited from the last to the first, array elements from the first.
//
// Answers come from the network: a text nesting deeper than maxDepth, or with
// an empty member name (which can name neither a property nor a tree), is
// refused as not JSON before JUCE's recursive parser sees it; conversion of
// an already parsed value stops at maxDepth and skips unnamed members.
//
// Made for one conversion on the caller's thread; the thread base is never
// started by the program.
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    JsonToJuceReader();
    ~JsonToJuceReader() override;

    // Parses `text` and converts it into `tree`; false, with the tree left as
    // it was, when the text is not JSON (or nests too deeply). An empty text
    // parses as nothing and gives true.
    bool parseInto (const juce::String& text, juce::ValueTree tree);

    // False, changing nothing, when `value` is neither an object nor an array.
    bool convertObject (const juce::var& value, juce::ValueTree tree, int depth);
    bool convertArray (const juce::var& value, juce::ValueTree tree, int depth);

    // juce::JSON::parse behind isSafeToParse.
    static juce::Result parse (const juce::String& text, juce::var& result);
    // False when brackets nest deeper than depthLimit or a member name is empty.
    static bool isSafeToParse (const juce::String& text, int depthLimit);

    void run() override;

    static constexpr int maxDepth = 64;

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    juce::var parsed;
};
