#include "services/JsonToJuceReader.h"

JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader() = default;

bool JsonToJuceReader::isSafeToParse (const juce::String& text, int depthLimit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    int stringLength = 0;
    bool emptyStringJustClosed = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
            {
                inString = false;
                emptyStringJustClosed = stringLength == 0;
                continue;
            }
            ++stringLength;
            continue;
        }

        if (juce::CharacterFunctions::isWhitespace (c))
            continue;

        // An empty member name cannot become an identifier: JUCE asserts on
        // it and refuses the text, so refuse it here first.
        if (c == ':' && emptyStringJustClosed)
            return false;
        emptyStringJustClosed = false;

        if (c == '"')
        {
            inString = true;
            stringLength = 0;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > depthLimit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return true;
}

juce::Result JsonToJuceReader::parse (const juce::String& text, juce::var& result)
{
    // JUCE's parser recurses once per level: a hostile answer of a million
    // brackets would overflow the stack before any later depth check ran.
    if (! isSafeToParse (text, maxDepth))
        return juce::Result::fail ("JSON nests too deeply or has an empty member name");
    return juce::JSON::parse (text, result);
}

bool JsonToJuceReader::parseInto (const juce::String& text, juce::ValueTree tree)
{
    target = tree;
    if (parse (text, parsed).failed())
        return false;
    convertObject (parsed, target, 0);
    return true;
}

bool JsonToJuceReader::convertObject (const juce::var& value, juce::ValueTree tree, int depth)
{
    if (! value.isObject() || depth > maxDepth)
        return false;

    if (auto* object = value.getDynamicObject())
    {
        const auto properties = object->getProperties();
        for (int i = properties.size(); --i >= 0;)
        {
            const auto name = properties.getName (i);
            if (name.isNull())
                continue;
            const auto& member = *properties.getVarPointerAt (i);

            if (member.isArray())
            {
                juce::ValueTree child (name);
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

    for (int i = 0; i < elements->size(); ++i)
    {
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
            tree.setProperty (juce::String (i), element.toString(), nullptr);
        }
    }
    return true;
}

void JsonToJuceReader::run()
{
    if (lock != nullptr)
        lock->enter();
    convertObject (parsed, target, 0);
    if (lock != nullptr)
        lock->exit();
}
