/*
 * Checks a JSON text against limits in one pass over its characters, parses it, and copies the
 * parsed value into a juce::ValueTree. checkBounds runs before the parser, so a text past a limit
 * never reaches it. parseInto then walks the result through convertObject and convertArray, which
 * call each other one depth further down for nested values. Both draw on one shared budget of
 * values and time; once it is spent, the stopped flag makes the open levels return early, and
 * parseInto puts the tree's old contents back.
 */
#include "services/JsonToJuceReader.h"

#include "services/JsonParser.h"

#include <limits>
#include <vector>

JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader() = default;

juce::Result JsonToJuceReader::checkBounds (const juce::String& text, int depthLimit, int nodeLimit, int entryLimit)
{
    // Entries of the containers still open, innermost last.
    std::vector<int> entries;
    entries.reserve ((size_t) juce::jlimit (0, 1024, depthLimit) + 1);
    // The outermost value counts as one, and countEntry adds the rest: [1,2,3] gives 4, for the
    // array, its first entry and the two commas. 64 bits let the count pass a nodeLimit of
    // INT_MAX, which isSafeToParse uses.
    juce::int64 nodes = 1;
    bool inString = false, justOpened = false;
    int stringLength = 0;
    bool emptyStringJustClosed = false;

    const auto countEntry = [&]
    {
        ++nodes;
        return ++entries.back() <= entryLimit && nodes <= nodeLimit;
    };
    const auto tooMany = [&]
    {
        return juce::Result::fail (nodes > nodeLimit ? "JSON holds more than " + juce::String (nodeLimit) + " values"
                                                     : "a JSON object or array holds more than " + juce::String (entryLimit) + " entries");
    };

    // Every character that matters is ASCII, and no byte of a longer UTF-8
    // sequence is, so the bytes are scanned as they are.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (inString)
        {
            // Most of an answer is text: run through it in one go.
            const auto* start = p;
            while (*p != 0 && *p != '"' && *p != '\\')
                ++p;
            stringLength += (int) (p - start);
            // The loop's own step would otherwise move past the terminator of an unclosed string.
            if (*p == 0)
                break;
            if (*p == '\\')
            {
                // The escaped character is skipped by the loop's step.
                if (*++p == 0)
                    break;
                stringLength += 2;
                continue;
            }
            inString = false;
            emptyStringJustClosed = stringLength == 0;
            continue;
        }

        const auto c = *p;

        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;

        // An empty member name cannot become an identifier: JUCE asserts on
        // it and refuses the text, so refuse it here first.
        if (c == ':' && emptyStringJustClosed)
            return juce::Result::fail ("JSON has an empty member name");
        emptyStringJustClosed = false;

        // The first entry has no comma before it, so the first character that is not a closing
        // bracket counts it; [] stays at 0. This runs before the bracket test below, so in [[1]]
        // the inner array is counted as an entry of the outer one before its own level is pushed.
        if (justOpened)
        {
            justOpened = false;
            if (c != ']' && c != '}' && ! countEntry())
                return tooMany();
        }

        if (c == '"')
        {
            inString = true;
            stringLength = 0;
        }
        else if (c == '[' || c == '{')
        {
            // With depthLimit 2, [[[ fails at the third bracket, when two levels are already open.
            if ((int) entries.size() >= depthLimit)
                return juce::Result::fail ("JSON nests deeper than " + juce::String (depthLimit) + " levels");
            entries.push_back (0);
            justOpened = true;
        }
        else if (c == ']' || c == '}')
        {
            if (! entries.empty())
                entries.pop_back();
        }
        else if (c == ',' && ! entries.empty() && ! countEntry())
        {
            return tooMany();
        }
    }
    return juce::Result::ok();
}

bool JsonToJuceReader::isSafeToParse (const juce::String& text, int depthLimit)
{
    return checkBounds (text, depthLimit, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()).wasOk();
}

juce::Result JsonToJuceReader::parse (const juce::String& text, juce::var& result)
{
    // The parser recurses once per level (a million brackets would overflow
    // the stack), keeps every value (a 16 MiB answer of empty objects took a
    // gigabyte) and looks every member up one by one (a huge object takes
    // quadratic time): all three are bounded before it starts.
    if (const auto bounds = checkBounds (text, maxDepth, maxNodes, maxEntries); bounds.failed())
        return bounds;
    return JsonParser::parse (text, result, maxDepth);
}

bool JsonToJuceReader::parseInto (const juce::String& text, juce::ValueTree tree)
{
    error = {};
    target = tree;
    if (const auto result = parse (text, parsed); result.failed())
    {
        error = result.getErrorMessage();
        return false;
    }
    // The conversion writes straight into the caller's tree, so a cut-off run is undone from this
    // copy.
    const auto before = tree.createCopy();
    // convertObject returns before starting a budget when the parsed value is neither object nor
    // array; without this call, stopped could still be true from an earlier conversion.
    startBudget();
    convertObject (parsed, target, 0);
    if (stopped)
    {
        tree.copyPropertiesAndChildrenFrom (before, nullptr);
        return false;
    }
    return true;
}

void JsonToJuceReader::startBudget()
{
    nodesLeft = maxNodes;
    startedAt = juce::Time::getMillisecondCounter();
    stopped = false;
    error = {};
}

bool JsonToJuceReader::withinBudget()
{
    if (stopped)
        return false;
    // nodesLeft starts at 200000, so call 200001 fails. The clock is read when the low eight bits
    // are zero: first with 199936 left, after 64 values, then every 256. The unsigned subtraction
    // stays right when the millisecond counter wraps.
    if (--nodesLeft < 0)
        error = "the answer holds more than " + juce::String (maxNodes) + " values";
    else if ((nodesLeft & 255) == 0 && (int) (juce::Time::getMillisecondCounter() - startedAt) >= timeLimitMs)
        error = "converting the answer took longer than " + juce::String (timeLimitMs) + " ms";
    else
        return true;
    stopped = true;
    return false;
}

bool JsonToJuceReader::convertObject (const juce::var& value, juce::ValueTree tree, int depth)
{
    if (! value.isObject() || depth > maxDepth)
        return false;
    if (depth == 0)
        startBudget();

    if (auto* object = value.getDynamicObject())
    {
        const auto properties = object->getProperties();
        for (int i = properties.size(); --i >= 0;)
        {
            const auto name = properties.getName (i);
            if (name.isNull())
                continue;
            if (! withinBudget())
                return true;
            const auto& member = *properties.getVarPointerAt (i);

            if (member.isArray())
            {
                juce::ValueTree child (name);
                // Appended before it is filled: the handle shares its node, and a container past
                // maxDepth still leaves an empty child.
                tree.appendChild (child, nullptr);
                convertArray (member, child, depth + 1);
            }
            else if (member.isObject())
            {
                juce::ValueTree child (name);
                tree.appendChild (child, nullptr);
                convertObject (member, child, depth + 1);
            }
            else
            {
                tree.setProperty (name, member, nullptr);
            }
        }
        return true;
    }

    // An array also passes isObject() but has no DynamicObject, so it gets here.
    if (value.isArray())
    {
        convertArray (value, tree, depth);
        return true;
    }
    return false;
}

bool JsonToJuceReader::convertArray (const juce::var& value, juce::ValueTree tree, int depth)
{
    const auto* elements = value.getArray();
    if (elements == nullptr || depth > maxDepth)
        return true;
    if (depth == 0)
        startBudget();

    for (int i = 0; i < elements->size(); ++i)
    {
        if (! withinBudget())
            return true;
        const auto& element = elements->getReference (i);
        if (element.isArray())
        {
            juce::ValueTree child ("array");
            tree.appendChild (child, nullptr);
            convertArray (element, child, depth + 1);
        }
        else if (element.isObject())
        {
            juce::ValueTree child ("object");
            tree.appendChild (child, nullptr);
            convertObject (element, child, depth + 1);
        }
        else
        {
            // The index counts containers too: [5,{},"x"] gives property 0 = "5", a child, and
            // property 2 = "x".
            tree.setProperty (juce::String (i), element.toString(), nullptr);
        }
    }
    return true;
}

// Converts parsed into target, so both must be set before the thread starts. A lock, when given,
// is held for the whole conversion.
void JsonToJuceReader::run()
{
    if (lock != nullptr)
        lock->enter();
    convertObject (parsed, target, 0);
    if (lock != nullptr)
        lock->exit();
}
