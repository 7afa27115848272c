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
// Answers come from the network and are bounded before the parser sees
// them: a text nesting deeper than maxDepth, holding more than maxNodes values
// in all or more than maxEntries in one object or array (whose members JUCE
// and the tree look up one by one), or with an empty member name (which can
// name neither a property nor a tree), is refused with a clear error. The
// conversion of an already parsed value stops at maxDepth, after maxNodes
// values or after timeLimitMs, and skips unnamed members.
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
    // it was and the reason in getError(), when the text is not JSON, is past
    // a bound, or its conversion ran out of time or values. An empty text
    // parses as nothing and gives true.
    bool parseInto (const juce::String& text, juce::ValueTree tree);

    // False, changing nothing, when `value` is neither an object nor an array.
    // A call with depth 0 starts a new count of values and time; a conversion
    // cut short by them leaves what it made so far and sets getError().
    bool convertObject (const juce::var& value, juce::ValueTree tree, int depth);
    bool convertArray (const juce::var& value, juce::ValueTree tree, int depth);

    // Why the last parseInto or conversion failed or stopped; empty if it did not.
    juce::String getError() const { return error; }

    // JsonParser behind checkBounds.
    static juce::Result parse (const juce::String& text, juce::var& result);
    // Fails, saying which, when brackets nest deeper than depthLimit, the text
    // holds more than nodeLimit values or one container more than entryLimit
    // entries, or a member name is empty.
    static juce::Result checkBounds (const juce::String& text, int depthLimit, int nodeLimit, int entryLimit);
    static bool isSafeToParse (const juce::String& text, int depthLimit);

    void run() override;

    static constexpr int maxDepth = 64;
    static constexpr int maxNodes = 200000;
    static constexpr int maxEntries = 10000;
    // A conversion taking longer is stopped; tests make it small.
    int timeLimitMs = 2000;

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    juce::var parsed;

private:
    bool withinBudget();
    void startBudget();

    int nodesLeft = maxNodes;
    juce::uint32 startedAt = 0;
    bool stopped = false;
    juce::String error;
};
