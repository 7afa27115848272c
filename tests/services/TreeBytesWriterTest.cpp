#include <gtest/gtest.h>

#include "services/SafeValueTreeReader.h"
#include "services/TreeBytesWriter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock juceBytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock writtenBytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block ("left over from before", 21);
    TreeBytesWriter::write (tree, block);
    return block;
}

struct Method
{
    juce::var operator() (const juce::var::NativeFunctionArgs&) const { return {}; }
};
} // namespace

TEST (TreeBytesWriter, WritesEveryKindOfValueAsJuceDoes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto* object = new juce::DynamicObject();
    object->setProperty ("inner", 3);

    const std::vector<std::pair<const char*, juce::var>> values {
        { "int", 7 }, { "negative", -123456 }, { "lowest", std::numeric_limits<int>::min() },
        { "highest", std::numeric_limits<int>::max() }, { "zero", 0 },
        { "int64", (juce::int64) 1 << 40 }, { "negative64", -((juce::int64) 1 << 50) },
        { "double", 0.1 }, { "minusZero", -0.0 }, { "nan", nan }, { "inf", inf }, { "minusInf", -inf },
        { "denormal", std::numeric_limits<double>::denorm_min() },
        { "on", true }, { "off", false }, { "void", juce::var() }, { "undefined", juce::var::undefined() },
        { "text", "plain text" }, { "empty", juce::String() }, { "accented", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x82\xac")) },
        { "emoji", juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9")) },
        { "list", juce::Array<juce::var> { 1, "two", 3.0, juce::Array<juce::var> { false } } },
        { "binary", juce::MemoryBlock ("\x00\x01\xff", 3) }, { "object", juce::var (object) },
        { "method", juce::var (juce::var::NativeFunction (Method {})) },
    };

    juce::ValueTree tree ("state");
    for (const auto& [name, value] : values)
        tree.setProperty (name, value, nullptr);
    tree.appendChild (juce::ValueTree ("child").setProperty ("x", 1, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("empty"), nullptr);

    EXPECT_EQ (writtenBytesOf (tree), juceBytesOf (tree));
    for (const auto& [name, value] : values)
    {
        juce::ValueTree single ("one");
        single.setProperty (name, value, nullptr);
        EXPECT_EQ (writtenBytesOf (single), juceBytesOf (single)) << name;
    }
}

TEST (TreeBytesWriter, WritesDeepWideAndLongTreesAsJuceDoes)
{
    juce::ValueTree root ("root");
    auto level = root;
    for (int depth = 0; depth < SafeValueTreeReader::maxDepth; ++depth)
    {
        juce::ValueTree child ("level" + juce::String (depth));
        child.setProperty ("depth", depth, nullptr);
        level.appendChild (child, nullptr);
        level = child;
    }
    juce::ValueTree wide ("wide");
    for (int i = 0; i < 5000; ++i)
        wide.appendChild (juce::ValueTree ("pt" + juce::String (i)).setProperty ("x", i * 0.25, nullptr), nullptr);
    root.appendChild (wide, nullptr);
    // Counts and sizes past one, two and three bytes.
    root.setProperty ("long", juce::String::repeatedString ("0123456789abcdef", 70000), nullptr);
    root.setProperty ("bytes300", juce::String::repeatedString ("x", 300), nullptr);

    const auto written = writtenBytesOf (root);
    EXPECT_EQ (written, juceBytesOf (root));
    EXPECT_TRUE (SafeValueTreeReader::readFromData (written.getData(), written.getSize()).isEquivalentTo (root));
}

TEST (TreeBytesWriter, WritesAnInvalidTreeAsJuceDoes)
{
    EXPECT_EQ (writtenBytesOf (juce::ValueTree()), juceBytesOf (juce::ValueTree()));
    EXPECT_EQ (writtenBytesOf (juce::ValueTree()).getSize(), 3u);
}

TEST (TreeBytesWriter, ThreadsWritingAtOnceAndAHugeStateInBetweenEachGetTheirOwnBytes)
{
    auto treeOf = [] (int seed)
    {
        juce::ValueTree tree ("state");
        for (int i = 0; i < 2000; ++i)
            tree.appendChild (juce::ValueTree ("pt" + juce::String (i)).setProperty ("x", seed * 1000 + i, nullptr), nullptr);
        return tree;
    };

    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            const auto tree = treeOf (t);
            const auto expected = juceBytesOf (tree);
            for (int round = 0; round < 20; ++round)
                if (writtenBytesOf (tree) != expected)
                    ++mismatches;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);

    // Past what the writer keeps between states: written whole all the same,
    // and a small state after it is written as it should be.
    juce::ValueTree huge ("huge");
    huge.setProperty ("text", juce::String::repeatedString ("0123456789abcdef", 1 << 20) + "tail", nullptr);
    const auto hugeBytes = writtenBytesOf (huge);
    EXPECT_GT (hugeBytes.getSize(), (size_t) (16 << 20));
    EXPECT_EQ (hugeBytes, juceBytesOf (huge));
    EXPECT_EQ (writtenBytesOf (treeOf (9)), juceBytesOf (treeOf (9)));
}
