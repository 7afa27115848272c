#pragma once

#include "ui/XY_Graph.h"

// The RingMod's XY pad: carrier rate (parameter 2) across, mix (parameter 1)
// up, drawn as a plain frame under the cursor. A pad whose processor has gone
// draws nothing.
class ModGraph : public XY_Graph
{
public:
    explicit ModGraph (InternalPlugin* processor);

    void drawGraph() override;
    // Renders the frame into the back buffer whether or not it is on screen.
    void renderFrame();

    static constexpr int xParameterIndex = 2, yParameterIndex = 1;
};
