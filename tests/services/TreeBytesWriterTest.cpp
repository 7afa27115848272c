/*
 * Holds TreeBytesWriter to the bytes that JUCE's own ValueTree::writeToStream gives for the same
 * tree. The plain tests write one tree both ways and compare the blocks. The deferral tests build
 * a tree twice with curveHolder(), once with real point nodes and once with the points handed over
 * as bytes, and expect Deferral::write() to give what JUCE writes for the first. The last tests
 * cover which deferral is current on a thread and when a write is refused.
 */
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

// The block starts with 21 old bytes, so a writer that appended to them or left a tail behind
// would fail the comparison. An invalid tree takes only 3 bytes, fewer than were there.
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

    // The two 64-bit values lie outside the range of int, so they cannot pass as one. Comparing
    // bytes instead of values lets NaN, which is not equal to itself, and the sign of -0.0 be
    // checked too.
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
    // Each value again in a tree of its own, so that a failure names the kind of value that caused
    // it.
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
    // ValueTree is a handle on a shared node, so `level = child` only moves the handle one step
    // down. The last node ends up maxDepth levels below the root, and the reader must still accept
    // it when the bytes are read back below.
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
    // JUCE stores such numbers in as few bytes as they need. The 5000 children and this text of
    // 300 characters take two bytes for their count or size; the long text, 16 x 70000 = 1120000
    // characters, takes three.
    root.setProperty ("bytes300", juce::String::repeatedString ("x", 300), nullptr);

    const auto written = writtenBytesOf (root);
    EXPECT_EQ (written, juceBytesOf (root));
    // Matching JUCE is not the whole check: the bytes must also pass through the reader and give
    // back an equal tree.
    EXPECT_TRUE (SafeValueTreeReader::readFromData (written.getData(), written.getSize()).isEquivalentTo (root));
}

TEST (TreeBytesWriter, WritesAnInvalidTreeAsJuceDoes)
{
    EXPECT_EQ (writtenBytesOf (juce::ValueTree()), juceBytesOf (juce::ValueTree()));
    // An empty type name, a property count of zero and a child count of zero take one byte each.
    EXPECT_EQ (writtenBytesOf (juce::ValueTree()).getSize(), 3u);
}

TEST (TreeBytesWriter, ThreadsWritingAtOnceAndAHugeStateInBetweenEachGetTheirOwnBytes)
{
    // Trees of different seeds have the same shape and length, since a stored int has a fixed
    // size. Node 5 holds 5 for seed 0 and 1005 for seed 1, so if threads got each other's bytes,
    // only the contents would show it.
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
            // The threads only count mismatches; the one expectation is checked on the test's
            // thread after they have ended.
            for (int round = 0; round < 20; ++round)
                if (writtenBytesOf (tree) != expected)
                    ++mismatches;
        });
    // A std::thread must be joined before it is destroyed, and the count is final only after the
    // last join.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);

    // Past what the writer keeps between states: written whole all the same,
    // and a small state after it is written as it should be.
    juce::ValueTree huge ("huge");
    // 16 characters x 2^20 is exactly 16 MiB, and "tail" takes the text past it.
    huge.setProperty ("text", juce::String::repeatedString ("0123456789abcdef", 1 << 20) + "tail", nullptr);
    const auto hugeBytes = writtenBytesOf (huge);
    EXPECT_GT (hugeBytes.getSize(), (size_t) (16 << 20));
    EXPECT_EQ (hugeBytes, juceBytesOf (huge));
    EXPECT_EQ (writtenBytesOf (treeOf (9)), juceBytesOf (treeOf (9)));
}

namespace
{
// A tree whose "curve" nodes hold their points as nodes, and the same tree
// built with each curve's points handed over as bytes.
juce::ValueTree curveHolder (int numCurves, int numPoints, TreeBytesWriter::Deferral* deferral)
{
    // With a null deferral every point becomes a child node. Otherwise each curve stays without
    // children in the tree and its points exist only as bytes in the deferral. Both forms must use
    // the same names, values and property order, because the tests compare bytes.
    juce::ValueTree root ("state");
    root.setProperty ("name", "holder", nullptr);
    for (int c = 0; c < numCurves; ++c)
    {
        juce::ValueTree curve ("curve");
        root.appendChild (juce::ValueTree ("mod" + juce::String (c)).setProperty ("kind", c, nullptr), nullptr);
        // The curve is put in the tree before it is filled. The handle still refers to that same
        // node, so what is set on it below shows in the tree.
        root.getChild (root.getNumChildren() - 1).appendChild (curve, nullptr);
        curve.setProperty ("numPts", numPoints, nullptr);
        TreeBytesWriter::NodeBytes* bytes = deferral != nullptr ? &deferral->deferChildren (curve, numPoints) : nullptr;
        for (int i = 0; i < numPoints; ++i)
        {
            const juce::Identifier name ("pt" + juce::String (i));
            // In curve 1 every y is -0.0, so its sign bit must survive. Elsewhere y grows to about
            // 5e303 at 5000 points, which is still a finite double.
            const double x = (double) i / juce::jmax (1, numPoints), y = c == 1 ? -0.0 : 1.0e300 * i;
            const bool on = (i % 3) == 0;
            // Gives 0, 1, -2, 3, -4 and so on, so that both signs are written.
            const int kind = i % 2 == 0 ? -i : i;
            if (bytes != nullptr)
            {
                // The number of properties stands before them in JUCE's format, so it is given up
                // front and must match the four calls that follow.
                bytes->beginNode (name, 4);
                bytes->property ("x", x);
                bytes->property ("y", y);
                bytes->property ("active", on);
                bytes->property ("curveType", kind);
                bytes->endLeaf();
            }
            else
            {
                curve.appendChild (juce::ValueTree (name, { { "x", x }, { "y", y }, { "active", on }, { "curveType", kind } }),
                                   nullptr);
            }
        }
    }
    // A node behind the curves shows that writing goes on at the right place after the last
    // deferred bytes.
    root.appendChild (juce::ValueTree ("after").setProperty ("last", true, nullptr), nullptr);
    return root;
}
} // namespace

TEST (TreeBytesWriter, DeferredChildrenAreWrittenAsTheNodesWouldBe)
{
    // No curve, empty curves, one point, thousands.
    for (const auto& [numCurves, numPoints] : { std::pair { 0, 0 }, { 3, 0 }, { 1, 1 }, { 4, 300 }, { 2, 5000 } })
    {
        const auto plain = juceBytesOf (curveHolder (numCurves, numPoints, nullptr));
        TreeBytesWriter::Deferral deferral;
        const auto tree = curveHolder (numCurves, numPoints, &deferral);
        juce::MemoryBlock written ("stale", 5);
        ASSERT_TRUE (deferral.write (tree, written)) << numCurves << " curves of " << numPoints;
        EXPECT_EQ (written, plain) << numCurves << " curves of " << numPoints;
        // Written again from the same deferral: the same bytes.
        juce::MemoryBlock again;
        // Writing does not use up the deferred bytes.
        ASSERT_TRUE (deferral.write (tree, again));
        EXPECT_EQ (again, plain);
        // Into a block of the right size already, holding other bytes.
        juce::MemoryBlock sameSize (plain.getSize());
        // The size alone would look right here, so the filling shows whether every byte was really
        // replaced.
        sameSize.fillWith (0xab);
        ASSERT_TRUE (deferral.write (tree, sameSize));
        EXPECT_EQ (sameSize, plain);
    }
}

TEST (TreeBytesWriter, ADeferralOnlyHoldsOnItsOwnThreadAndWhileItLives)
{
    // The newest living deferral on a thread is the current one, and when it dies the one around
    // it is current again. With none alive there is a null pointer.
    EXPECT_EQ (TreeBytesWriter::Deferral::current(), nullptr);
    {
        TreeBytesWriter::Deferral outer;
        EXPECT_EQ (TreeBytesWriter::Deferral::current(), &outer);
        {
            TreeBytesWriter::Deferral inner;
            EXPECT_EQ (TreeBytesWriter::Deferral::current(), &inner);
            // Starts as a non-null pointer, so the null found afterwards can only have come from
            // the other thread.
            TreeBytesWriter::Deferral* seenElsewhere = &inner;
            std::thread ([&] { seenElsewhere = TreeBytesWriter::Deferral::current(); }).join();
            EXPECT_EQ (seenElsewhere, nullptr);
        }
        EXPECT_EQ (TreeBytesWriter::Deferral::current(), &outer);
    }
    EXPECT_EQ (TreeBytesWriter::Deferral::current(), nullptr);
}

TEST (TreeBytesWriter, ADeferredNodeThatIsNotWhereItWasDeferredIsRefused)
{
    // Each way the tree can differ from what its deferred bytes say: the
    // node left out, copied instead of placed, or given children after all.
    // A node deferred twice is written with the later children.
    {
        TreeBytesWriter::Deferral deferral;
        auto tree = curveHolder (2, 10, &deferral);
        // Takes the curve out of "mod1" while its bytes are still held. The refused write must
        // also empty the block and not leave the five stale bytes in it.
        tree.getChild (1).removeAllChildren (nullptr);
        juce::MemoryBlock written ("stale", 5);
        EXPECT_FALSE (deferral.write (tree, written));
        EXPECT_EQ (written.getSize(), 0u);
    }
    {
        TreeBytesWriter::Deferral deferral;
        auto tree = curveHolder (2, 10, &deferral);
        // This handle keeps the node alive after its removal, so it can be copied. The copy has
        // the same type and properties and differs only in being another node, which is enough for
        // a refusal.
        auto curve = tree.getChild (0).getChild (0);
        tree.getChild (0).removeChild (curve, nullptr);
        tree.getChild (0).appendChild (curve.createCopy(), nullptr);
        juce::MemoryBlock written;
        EXPECT_FALSE (deferral.write (tree, written));
    }
    {
        TreeBytesWriter::Deferral deferral;
        auto tree = curveHolder (2, 10, &deferral);
        // The curve now has a real child as well as deferred ones.
        tree.getChild (0).getChild (0).appendChild (juce::ValueTree ("pt0"), nullptr);
        juce::MemoryBlock written;
        EXPECT_FALSE (deferral.write (tree, written));
    }
    {
        TreeBytesWriter::Deferral deferral;
        auto tree = curveHolder (1, 10, &deferral);
        // The second call for the same node replaces the ten points of the first with this single
        // one.
        auto& bytes = deferral.deferChildren (tree.getChild (0).getChild (0), 1);
        bytes.beginNode ("pt0", 1);
        bytes.property ("x", 0.5);
        bytes.endLeaf();
        juce::MemoryBlock written;
        ASSERT_TRUE (deferral.write (tree, written));
        // Built with no points and then given the one expected. "numPts" is set back to 10 because
        // it is a property of the curve itself, which deferring its children again does not touch.
        juce::ValueTree expected = curveHolder (1, 0, nullptr);
        expected.getChild (0).getChild (0).setProperty ("numPts", 10, nullptr);
        expected.getChild (0).getChild (0).appendChild (juce::ValueTree ("pt0").setProperty ("x", 0.5, nullptr), nullptr);
        EXPECT_EQ (written, juceBytesOf (expected));
    }
}
