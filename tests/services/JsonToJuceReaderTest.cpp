/*
 * Checks how JsonToJuceReader turns JSON into a ValueTree and where it gives up. parseInto takes
 * text and either fills the tree or leaves it as it was, while convertObject works on a value
 * already parsed. The first tests fix the mapping of members, elements and nulls; the later ones
 * feed it answers that are too deep, too wide, too numerous or too slow, and read the reason from
 * getError. Large inputs come from generators that place the count exactly on a bound or just past
 * it, and cost is measured in CPU time and heap bytes.
 */
#include <gtest/gtest.h>

#include "services/JsonToJuceReader.h"
#include "support/SanitizerBuild.h"
#include "support/ThreadCpuTime.h"

#include <malloc.h>

namespace
{
// Makes a new tree and reader for each call, so no limit or error carries over. The tree is
// returned even when parsing failed; pass parsed to tell the two outcomes apart.
juce::ValueTree convert (const juce::String& text, bool* parsed = nullptr)
{
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    const bool ok = reader.parseInto (text, tree);
    if (parsed != nullptr)
        *parsed = ok;
    return tree;
}
} // namespace

TEST (JsonToJuceReader, ObjectMembersBecomePropertiesAndChildrenInReverseOrder)
{
    bool ok = false;
    // The scalar a becomes a property, while b and d become child nodes. Members are taken from
    // the last to the first, so d is child 0 and b is child 1.
    const auto tree = convert (R"({"a":1, "b":{"c":2}, "d":[1,2]})", &ok);
    ASSERT_TRUE (ok);

    ASSERT_EQ (tree.getNumProperties(), 1);
    EXPECT_TRUE (tree["a"].isInt() || tree["a"].isInt64());
    EXPECT_EQ ((int) tree["a"], 1);

    ASSERT_EQ (tree.getNumChildren(), 2);
    const auto d = tree.getChild (0);
    EXPECT_EQ (d.getType().toString(), "d");
    // Scalars in an array become text properties named by their index, unlike the object member a,
    // which keeps its number type.
    EXPECT_TRUE (d["0"].isString());
    EXPECT_EQ (d["0"].toString(), "1");
    EXPECT_EQ (d["1"].toString(), "2");

    const auto b = tree.getChild (1);
    EXPECT_EQ (b.getType().toString(), "b");
    EXPECT_EQ ((int) b["c"], 2);
}

TEST (JsonToJuceReader, PropertiesAreSetLastMemberFirst)
{
    // The order in which properties were added can be seen in the tree, so the reversal is part of
    // the result and is checked by position.
    const auto tree = convert (R"({"x":1, "y":"two", "z":true})");
    ASSERT_EQ (tree.getNumProperties(), 3);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "z");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "y");
    EXPECT_EQ (tree.getPropertyName (2).toString(), "x");
    EXPECT_TRUE ((bool) tree["z"]);
    EXPECT_EQ (tree["y"].toString(), "two");
}

TEST (JsonToJuceReader, ArraysGiveObjectAndArrayChildrenAndTextProperties)
{
    juce::var value;
    ASSERT_TRUE (juce::JSON::parse (R"([{"x":1}, 5])", value).wasOk());
    juce::ValueTree tree ("t");
    JsonToJuceReader reader;
    EXPECT_TRUE (reader.convertObject (value, tree, 0));
    ASSERT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "object");
    EXPECT_EQ ((int) tree.getChild (0)["x"], 1);
    // The name is the element's place in the whole array. The object took place 0, so the 5 is
    // found under 1 although it is the only scalar.
    EXPECT_EQ (tree["1"].toString(), "5");
    EXPECT_TRUE (tree["1"].isString());

    // Inner arrays have no name of their own and get the type array. They keep their order, unlike
    // the members of an object.
    const auto nested = convert ("[[1,2],[3]]");
    ASSERT_EQ (nested.getNumChildren(), 2);
    EXPECT_EQ (nested.getChild (0).getType().toString(), "array");
    EXPECT_EQ (nested.getChild (0).getNumProperties(), 2);
    EXPECT_EQ (nested.getChild (0)["1"].toString(), "2");
    EXPECT_EQ (nested.getChild (1).getNumProperties(), 1);
    EXPECT_EQ (nested.getChild (1)["0"].toString(), "3");
}

TEST (JsonToJuceReader, NullsGiveVoidPropertiesAndEmptyTexts)
{
    const auto tree = convert (R"({"n":null, "list":[null]})");
    ASSERT_TRUE (tree.hasProperty ("n"));
    // A null member is present but void, so hasProperty still tells it from a missing one. A null
    // in an array becomes an empty text instead.
    EXPECT_TRUE (tree["n"].isVoid());
    const auto list = tree.getChildWithName ("list");
    ASSERT_TRUE (list.isValid());
    ASSERT_TRUE (list.hasProperty ("0"));
    EXPECT_EQ (list["0"].toString(), "");
}

TEST (JsonToJuceReader, NonJsonLeavesTheTreeUntouched)
{
    struct Case { const char* what; const char* text; bool parses; };
    // Text that is empty or blank counts as parsed and adds nothing, while a bare number is
    // refused.
    const Case cases[] = {
        { "broken object", R"({"a":1,)", false },
        { "html error page", "<html><body>500</body></html>", false },
        { "bare number", "42", false },
        { "empty text", "", true },
        { "blanks only", "   \n ", true },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response");
        // A property set beforehand shows whether a refused text clears or changes the tree.
        tree.setProperty ("kept", 7, nullptr);
        JsonToJuceReader reader;
        EXPECT_EQ (reader.parseInto (c.text, tree), c.parses) << c.what;
        EXPECT_EQ (tree.getNumProperties(), 1) << c.what;
        EXPECT_EQ ((int) tree["kept"], 7) << c.what;
        EXPECT_EQ (tree.getNumChildren(), 0) << c.what;
    }
}

TEST (JsonToJuceReader, ScalarValuesAreRefusedByConvertObject)
{
    juce::ValueTree tree ("t");
    JsonToJuceReader reader;
    // Only an object or an array can fill a tree; a scalar has no name to be stored under.
    EXPECT_FALSE (reader.convertObject (juce::var (3), tree, 0));
    EXPECT_FALSE (reader.convertObject (juce::var ("text"), tree, 0));
    EXPECT_EQ (tree.getNumProperties(), 0);
}

// Answers come from the network: none of these may crash, hang or build a
// tree deeper than the cap.
TEST (JsonToJuceReader, HostileAnswersAreRefusedOrCapped)
{
    const auto deep = [] (int levels, const char* open, const char* close)
    {
        return juce::String::repeatedString (open, levels) + juce::String::repeatedString (close, levels);
    };

    bool ok = true;
    // A million levels would overflow the parser's stack.
    convert (deep (1000000, "[", "]"), &ok);
    EXPECT_FALSE (ok);
    convert (deep (200000, "{\"a\":", "}"), &ok);
    EXPECT_FALSE (ok);

    // Just within the cap still parses, and brackets inside texts do not count.
    convert (deep (JsonToJuceReader::maxDepth, "[", "]"), &ok);
    EXPECT_TRUE (ok);
    // The text holds 10000 opening brackets and then an escaped quote followed by a closing
    // bracket. A depth check that counted inside texts, or took the escaped quote for the end,
    // would get this wrong.
    const auto inText = convert (R"({"s":")" + juce::String::repeatedString ("[{", 5000) + R"(\"]"})", &ok);
    EXPECT_TRUE (ok);
    EXPECT_TRUE (inText["s"].toString().startsWith ("[{[{"));

    // An empty member name can name neither a property nor a child.
    for (const char* text : { R"({"":1})", R"({"a":{"" : [1]}})", R"({"ok":1, "":{}})" })
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        EXPECT_FALSE (reader.parseInto (text, tree)) << text;
        // In the third text the member ok is valid by itself, yet it must not appear either: the
        // answer is taken whole or not at all.
        EXPECT_EQ (tree.getNumProperties() + tree.getNumChildren(), 0) << text;
    }
    // An empty text value is fine.
    const auto emptyValue = convert (R"({"name":""})", &ok);
    EXPECT_TRUE (ok);
    EXPECT_TRUE (emptyValue.hasProperty ("name"));
}

TEST (JsonToJuceReader, ConversionOfADeepValueStopsAtTheCap)
{
    // Built by hand, because the parser would refuse this depth before the conversion's own cap
    // could be tested.
    juce::var value (new juce::DynamicObject());
    auto* inner = value.getDynamicObject();
    for (int i = 0; i < JsonToJuceReader::maxDepth + 20; ++i)
    {
        juce::var next (new juce::DynamicObject());
        inner->setProperty ("k", next);
        // The raw pointer stays valid after next goes out of scope, because the property just set
        // shares ownership of the same object.
        inner = next.getDynamicObject();
    }

    juce::ValueTree tree ("t");
    JsonToJuceReader reader;
    // Running into the cap is no failure here: the call returns true and the levels below the cap
    // are missing.
    EXPECT_TRUE (reader.convertObject (value, tree, 0));
    int depth = 0;
    for (auto node = tree; node.getNumChildren() > 0; node = node.getChild (0))
        ++depth;
    EXPECT_LE (depth, JsonToJuceReader::maxDepth + 1);
    EXPECT_GE (depth, JsonToJuceReader::maxDepth);
}

namespace
{
// Bytes the main heap hands out now (the test's own thread allocates there).
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Exactly `total` values: an array of arrays of empty objects, none wider
// than the entry bound.
juce::String emptyObjects (int total)
{
    juce::MemoryOutputStream text;
    text << "[";
    // Each round spends one value on the inner array and one on each object in it. For 200000
    // values with at most 10000 entries, the outer array leaves 199999. Nineteen full arrays take
    // 10001 each, and the last takes the remaining 9980 with 9979 objects.
    for (int left = total - 1; left > 0;)
    {
        const int inner = juce::jmin (left - 1, JsonToJuceReader::maxEntries);
        // Just the opening bracket has been written before the first inner array, so a size above
        // one means a comma is due.
        text << (text.getDataSize() > 1 ? "," : "") << "[";
        for (int i = 0; i < inner; ++i)
            text << (i > 0 ? ",{}" : "{}");
        text << "]";
        left -= inner + 1;
    }
    text << "]";
    return text.toUTF8();
}

// An object of `count` distinct members.
juce::String wideObject (int count)
{
    juce::MemoryOutputStream text;
    text << "{";
    // The names must differ, since repeated ones would fall together into one property.
    for (int i = 0; i < count; ++i)
        text << (i > 0 ? "," : "") << "\"m" << i << "\":1";
    text << "}";
    return text.toUTF8();
}

int countNodes (const juce::ValueTree& tree)
{
    // Counts properties and child nodes at all levels but not the root itself. A converted text
    // therefore gives one less than its number of values.
    int count = tree.getNumProperties();
    for (const auto& child : tree)
        count += 1 + countNodes (child);
    return count;
}
} // namespace

// Every value costs JUCE's parser an object and the tree a node: an answer of
// 16 MiB of empty objects once built 5.6 million of them (a gigabyte, 21 s).
// The array itself counts as one value.
TEST (JsonToJuceReader, AnAnswerAtTheValueBoundConvertsInBoundedTimeAndMemory)
{
    const auto atBound = emptyObjects (JsonToJuceReader::maxNodes);
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    // Instrumented, building the tree alone outlasts the release build's limit.
    const double allowedMs = kova::test::sanitizedBuild ? 30000.0 : 2000.0;
    // The reader's own limit is wall time, which a loaded machine stretches
    // past any bound; the work itself is held to the bound in CPU time.
    reader.timeLimitMs = 120000;

    // Taken after the input text was built, so that its size is not counted as growth.
    const auto before = heapInUse();
    const auto start = kova::test::threadCpuMs();
    ASSERT_TRUE (reader.parseInto (atBound, tree)) << reader.getError();
    const auto elapsed = kova::test::threadCpuMs() - start;
    const auto grown = heapInUse() - before; // the parsed value and the tree, both still held

    EXPECT_EQ (countNodes (tree), JsonToJuceReader::maxNodes - 1);
    EXPECT_TRUE (reader.getError().isEmpty());
    EXPECT_LT (elapsed, allowedMs);
    // For 200000 values this allows about 629 bytes each, for the parsed value and its tree node
    // together.
    EXPECT_LT (grown, (size_t) 120 * 1024 * 1024) << grown / (1024 * 1024) << " MiB";
}

TEST (JsonToJuceReader, PastABoundTheAnswerIsRefusedQuicklyWithAClearError)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* error;
    };
    const auto manyMembers = wideObject (JsonToJuceReader::maxEntries + 1);
    // Each text is meant to hit one particular bound. The flat list of scalars breaks both the
    // total and the width, and the width is reported because it is passed first, at entry 10001.
    // Two of the texts are never closed, yet the bound is named and not the missing bracket.
    const Case cases[] = {
        { "one value too many", emptyObjects (JsonToJuceReader::maxNodes + 1), "JSON holds more than 200000 values" },
        { "16 MiB of empty objects", "[" + juce::String::repeatedString ("{},", 5600000), "a JSON object or array holds more than 10000 entries" },
        { "16 MiB of nested empty objects", emptyObjects (1500000), "JSON holds more than 200000 values" },
        { "scalars", "[" + juce::String::repeatedString ("1,", JsonToJuceReader::maxNodes) + "1]", "a JSON object or array holds more than 10000 entries" },
        { "one object too wide", manyMembers, "a JSON object or array holds more than 10000 entries" },
        { "too deep", juce::String::repeatedString ("[", JsonToJuceReader::maxDepth + 1), "JSON nests deeper than 64 levels" },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response");
        tree.setProperty ("kept", 1, nullptr);
        JsonToJuceReader reader;
        const auto start = kova::test::threadCpuMs();
        EXPECT_FALSE (reader.parseInto (c.text, tree)) << c.what;
        // Refusing must be cheap even for 16 MiB of text, so the bounds have to act before the
        // costly objects are built.
        EXPECT_LT (kova::test::threadCpuMs() - start, 1000.0) << c.what;
        EXPECT_EQ (reader.getError(), c.error) << c.what;
        EXPECT_EQ (tree.getNumChildren(), 0) << c.what;
        EXPECT_EQ ((int) tree["kept"], 1) << c.what;
    }

    // Just within the width bound is fine.
    const auto widest = wideObject (JsonToJuceReader::maxEntries);
    // Exactly 10000 members pass, so the bound is the largest width allowed and not the first one
    // refused.
    JsonToJuceReader reader;
    juce::ValueTree tree ("response");
    EXPECT_TRUE (reader.parseInto (widest, tree)) << reader.getError();
    EXPECT_EQ (tree.getNumProperties(), JsonToJuceReader::maxEntries);
}

TEST (JsonToJuceReader, AConversionOutOfTimeStopsAndLeavesTheTreeAsItWas)
{
    juce::ValueTree tree ("response");
    tree.setProperty ("kept", 1, nullptr);
    JsonToJuceReader reader;
    // With no time allowed, the conversion has to stop at its first look at the clock.
    reader.timeLimitMs = 0;
    EXPECT_FALSE (reader.parseInto (emptyObjects (5000), tree));
    EXPECT_EQ (reader.getError(), "converting the answer took longer than 0 ms");
    EXPECT_EQ (tree.getNumChildren(), 0);
    EXPECT_EQ ((int) tree["kept"], 1);

    // A direct conversion stops too, and says so.
    juce::var parsed;
    // Parsing is done apart from the reader, so its zero time limit affects just the conversion
    // that follows.
    ASSERT_TRUE (JsonToJuceReader::parse (emptyObjects (5000), parsed).wasOk());
    juce::ValueTree direct ("response");
    reader.convertObject (parsed, direct, 0);
    // Unlike parseInto, a direct conversion may leave a partial tree. Up to 257 nodes are accepted
    // before the time limit takes hold, out of the 4999 that a full run gives.
    EXPECT_LE (countNodes (direct), 257);
    EXPECT_FALSE (reader.getError().isEmpty());

    // The same reader is used again with enough time. The error from the run before must be gone,
    // and the tree must be complete: one inner array and its 4998 objects.
    reader.timeLimitMs = 2000;
    juce::ValueTree again ("response");
    reader.convertObject (parsed, again, 0);
    EXPECT_EQ (countNodes (again), 4999);
    EXPECT_TRUE (reader.getError().isEmpty());
}
