/*
 * Checks a StyleSheet's icons: their names, path sizes, colours, behaviour when rebuilt and how
 * they look when drawn. Each test builds its own sheet, so a seed colour set in one test does not
 * reach the next. The tests walk getAllIcons for rules that hold for the whole set and use the
 * sheet's members where one icon matters. The last test paints the set into a grid component,
 * takes a snapshot and looks up pixels by an icon's position in that list, so the order of the
 * list matters here too.
 */
#include <gtest/gtest.h>

#include "support/Snapshot.h"
#include "ui/StyleSheet.h"

#include <set>

namespace
{
juce::Colour fillColour (const juce::DrawablePath& icon) { return icon.getFill().colour; }

TEST (IconSet, HasEveryIconNamedAndDrawn)
{
    StyleSheet sheet;
    std::set<juce::String> names;
    for (auto* icon : sheet.getAllIcons())
    {
        SCOPED_TRACE (icon->getName().toStdString());
        EXPECT_TRUE (icon->getName().endsWith ("Icon"));
        // The set drops duplicates, so two icons sharing a name leave it smaller than numIcons and
        // fail the count after the loop.
        names.insert (icon->getName());
        EXPECT_FALSE (icon->getPath().isEmpty());
        EXPECT_GT (icon->getPath().getBounds().getWidth() + icon->getPath().getBounds().getHeight(), 5.0f);
    }
    EXPECT_EQ (names.size(), (size_t) IconSet::numIcons);
    EXPECT_EQ (sheet.getAllIcons().front(), &sheet.powerOffIcon);
    EXPECT_EQ (sheet.getAllIcons().back(), &sheet.lsPeakHsIcon);
}

TEST (IconSet, KeepTheirDesignBoxes)
{
    StyleSheet sheet;
    struct Case { juce::DrawablePath* icon; float width, height; };
    const Case cases[] = {
        { &sheet.recordIcon, 20.0f, 20.0f },
        { &sheet.padPointIcon, 45.0f, 45.0f },
        { &sheet.playIcon, 35.0f, 40.0f },
        { &sheet.plusIcon, 20.0f, 20.0f },
        { &sheet.highPassIcon, 30.0f, 20.0f },
        { &sheet.noiseIcon, 200.0f, 100.0f },
        { &sheet.stopIcon, 16.0f, 16.0f },
    };
    for (const auto& c : cases)
    {
        const auto bounds = c.icon->getPath().getBounds();
        EXPECT_NEAR (bounds.getWidth(), c.width, 0.5f) << c.icon->getName();
        EXPECT_NEAR (bounds.getHeight(), c.height, 0.5f) << c.icon->getName();
    }
    // The topology pictures add their arrows above the filter shape.
    EXPECT_LT (sheet.lpBpHpIcon.getPath().getBounds().getY(), -4.0f);
    // The symbol has to cover at least the square from 0,0 to 10,10. Growing its bounds by 0.01 on
    // each side absorbs float rounding.
    EXPECT_TRUE (sheet.powerOffIcon.getPath().getBounds().expanded (0.01f).contains (juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
}

TEST (IconSet, FollowTheSeed)
{
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour (0xff3366cc));
    // This is a copy, so it still holds the first seed's colours after the sheet is given the
    // second seed.
    const auto blue = sheet.getPalette();
    EXPECT_EQ (fillColour (sheet.pauseIcon), blue.text);
    EXPECT_EQ (sheet.shareIcon.getStrokeFill().colour, blue.background);
    EXPECT_EQ (fillColour (sheet.rampIcon), blue.panelRaised);

    sheet.setSeedColour (juce::Colour (0xffe0b060));
    const auto amber = sheet.getPalette();
    // If both seeds gave the same colours, an icon that was never recoloured would pass the checks
    // below, so the test stops here.
    ASSERT_NE (amber.text, blue.text);
    ASSERT_NE (amber.background, blue.background);
    for (auto* icon : { &sheet.pauseIcon, &sheet.loopIcon, &sheet.removeIcon, &sheet.windowIcon, &sheet.offIcon,
                        &sheet.targetTextIcon, &sheet.chevronsLeftIcon, &sheet.shareIcon, &sheet.plusIcon })
        EXPECT_EQ (fillColour (*icon), amber.text) << icon->getName();
    EXPECT_EQ (sheet.shareIcon.getStrokeFill().colour, amber.background);
    EXPECT_EQ (fillColour (sheet.rampIcon), amber.panelRaised);

    // The band pictures fade out at both ends in the text colour.
    const auto& band = sheet.bandPassIcon.getFill();
    // A solid fill has no gradient object, so the test must stop here before the pointer is
    // dereferenced.
    ASSERT_TRUE (band.isGradient());
    // getColour takes the index of a colour stop, while getColourAtPosition takes a proportion
    // from 0 to 1 along the gradient.
    EXPECT_EQ (band.gradient->getColour (1), amber.text);
    EXPECT_EQ (band.gradient->getColourAtPosition (0.0).getAlpha(), 0);

    // Named colours stay.
    EXPECT_EQ (fillColour (sheet.powerOnIcon), juce::Colour (0xffffd700));
    EXPECT_EQ (fillColour (sheet.powerOffIcon), juce::Colour (0xff808080));
    EXPECT_EQ (fillColour (sheet.closeIcon), juce::Colour (0xffff0000));
    EXPECT_EQ (sheet.recordOnIcon.getStrokeFill().colour, juce::Colour (0xffff0000));
    EXPECT_EQ (sheet.recordIcon.getStrokeType().getStrokeThickness(), 4.0f);
}

TEST (IconSet, RebuildIsStableButForTheRandomPictures)
{
    StyleSheet sheet;
    // The paths are kept as text because createIcons runs on the same sheet and the icons
    // themselves cannot show their earlier state.
    std::vector<juce::String> before;
    for (auto* icon : sheet.getAllIcons())
        before.push_back (icon->getPath().toString());

    sheet.createIcons();
    const auto icons = sheet.getAllIcons();
    int changed = 0;
    for (size_t i = 0; i < icons.size(); ++i)
    {
        // The two exceptions are recognised by address, so renaming an icon does not affect this.
        const bool random = icons[i] == &sheet.slidersIcon || icons[i] == &sheet.noiseIcon;
        if (! random)
        {
            EXPECT_EQ (icons[i]->getPath().toString(), before[i]) << icons[i]->getName();
        }
        // Counts changes over the whole set, so the total of 2 also proves that both random
        // pictures really came out different.
        changed += icons[i]->getPath().toString() != before[i] ? 1 : 0;
    }
    EXPECT_EQ (changed, 2) << "both random pictures are drawn afresh";
}

TEST (IconSet, PathOnlyIconsHaveNoColoursOfTheirOwn)
{
    StyleSheet sheet;
    for (auto* icon : { &sheet.panelsIcon, &sheet.keysIcon, &sheet.noiseIcon })
    {
        // IconSheet::paint relies on this: an invisible fill is its sign to paint the path itself
        // in white.
        EXPECT_TRUE (icon->getFill().isInvisible()) << icon->getName();
        EXPECT_TRUE (icon->getStrokeFill().isInvisible()) << icon->getName();
    }
}

// Every icon in a labelled grid: what a person checks by eye.
class IconSheet : public juce::Component
{
public:
    static constexpr int columns = 7, cellWidth = 150, cellHeight = 64;

    explicit IconSheet (StyleSheet& sheetToShow) : sheet (sheetToShow)
    {
        // Adding columns - 1 before the integer division rounds the number of rows up: 15 icons
        // give 21 / 7 = 3 rows, and 14 give 20 / 7 = 2.
        setSize (columns * cellWidth, (IconSet::numIcons + columns - 1) / columns * cellHeight);
    }

    juce::Rectangle<float> iconArea (int index) const
    {
        // Icons run left to right, then down. Index 14 is column 0, row 2, so its area starts at x
        // 6, y 2 * 64 + 6 = 134.
        return { (float) (index % columns * cellWidth + 6), (float) (index / columns * cellHeight + 6), 36.0f, 36.0f };
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (sheet.getPalette().background);
        const auto icons = sheet.getAllIcons();
        for (int i = 0; i < IconSet::numIcons; ++i)
        {
            auto* icon = icons[(size_t) i];
            const auto area = iconArea (i);
            if (icon->getFill().isInvisible())
            {
                // Path-only pictures are coloured by their users.
                g.setColour (juce::Colours::white);
                g.fillPath (icon->getPath(), icon->getPath().getTransformToScaleToFit (area, true));
            }
            else
            {
                icon->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
            }
            g.setColour (sheet.getPalette().text);
            g.setFont (StyleSheet::getStandardFont (11.0f));
            // The label starts 6 + 36 + 2 = 44 below the top of its cell and ends at 60, inside
            // the 64 of the cell height.
            g.drawText (juce::String (i) + " " + icon->getName(), (int) area.getX(), (int) area.getBottom() + 2,
                        cellWidth - 8, 16, juce::Justification::centredLeft);
        }
    }

    // Only a reference is held, so the sheet must outlive this component.
    StyleSheet& sheet;
};

TEST (IconSet, SheetOfAllIcons)
{
    StyleSheet sheet;
    IconSheet icons (sheet);
    const auto image = kova::test::snapshot (icons);

    // The gold power-on symbol and the red close cross are where they belong.
    auto cellHas = [&] (int index, juce::Colour colour)
    {
        // Component coordinates are used directly as pixel coordinates, which needs a snapshot at
        // one pixel per unit. The comparison is exact, so a blended edge pixel does not count and
        // the icon must have at least one fully covered pixel.
        const auto area = icons.iconArea (index).toNearestInt();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) == colour)
                    return true;
        return false;
    };
    EXPECT_TRUE (cellHas (1, juce::Colour (0xffffd700)));
    EXPECT_FALSE (cellHas (0, juce::Colour (0xffffd700)));
    EXPECT_TRUE (cellHas (14, juce::Colour (0xffff0000)));
}
} // namespace
