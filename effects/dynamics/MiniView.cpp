/*
 * Reduces a panel to its history and curve and later brings the rest back. layOut() records just
 * the children that were visible, so restore() does not reveal any that were hidden before, and a
 * second layOut() adds none twice. Entries that have become null are skipped.
 */
#include "effects/dynamics/MiniView.h"

void MiniView::layOut (juce::Component& panel, juce::Component& history, juce::Component& curve,
                       const std::function<float (float)>& levelToY)
{
    const int w = panel.getWidth(), h = panel.getHeight();
    history.setBounds (0, 0, w, h);
    history.setVisible (true);
    history.toFront (false);
    const int top = juce::roundToInt (levelToY (0.0f));
    curve.setBounds (scaleWidth, top, juce::jmax (0, w - scaleWidth), juce::jmax (0, h - top));
    curve.setVisible (true);
    curve.toFront (false);
    for (auto* child : panel.getChildren())
        if (child != &history && child != &curve && child->isVisible())
        {
            hidden.emplace_back (child);
            child->setVisible (false);
        }
    shown = true;
}

void MiniView::restore()
{
    for (auto& child : hidden)
        if (child != nullptr)
            child->setVisible (true);
    hidden.clear();
    shown = false;
}
