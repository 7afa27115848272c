#include "ui/KnobArtwork.h"

namespace
{
// An open ring with its gap at the bottom, over a disc that gives the track
// its outline (filled with the background colour before the ring is drawn).
const char* const trackDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="161" height="160" viewBox="0 0 161 160">
  <defs>
    <radialGradient id="ring" cx="80.5" cy="80" r="80" gradientUnits="userSpaceOnUse">
      <stop offset="0.7" stop-color="#5a5a5a"/>
      <stop offset="0.9" stop-color="#9c9c9c"/>
      <stop offset="1" stop-color="#3c3c3c"/>
    </radialGradient>
  </defs>
  <circle cx="80.5" cy="80" r="79" fill="#1e1e1e" fill-opacity="0.35"/>
  <path d="M 31.4 128.3 A 69 69 0 1 1 129.6 128.3" fill="none" stroke="url(#ring)" stroke-width="2" stroke-linecap="round"/>
</svg>)svg";

// Outer disc with a gradient rim, the dark inner disc, a faint rim and the
// light notch at the top.
const char* const bodyDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="133" height="133" viewBox="0 0 133 133">
  <defs>
    <linearGradient id="rim" x1="0" y1="0" x2="0" y2="133" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#a8a8a8"/>
      <stop offset="0.5" stop-color="#6a6a6a"/>
      <stop offset="1" stop-color="#2e2e2e"/>
    </linearGradient>
  </defs>
  <circle cx="66.5" cy="66.5" r="50.5" fill="none" stroke="url(#rim)" stroke-width="32"/>
  <circle cx="66.5" cy="66.5" r="46" fill="#444444"/>
  <circle cx="66.5" cy="66.5" r="46" fill="none" stroke="#ffffff" stroke-opacity="0.12" stroke-width="1.5"/>
  <rect x="63" y="0" width="7" height="17" rx="2" fill="#ffffff" fill-opacity="0.55"/>
</svg>)svg";

// Light from the top, shade at the bottom, and a soft inner disc.
const char* const highlightDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="133" height="133" viewBox="0 0 133 133">
  <defs>
    <linearGradient id="light" x1="0" y1="0" x2="0" y2="133" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.6"/>
      <stop offset="0.45" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="0.55" stop-color="#000000" stop-opacity="0"/>
      <stop offset="1" stop-color="#000000" stop-opacity="0.6"/>
    </linearGradient>
    <linearGradient id="inner" x1="0" y1="20" x2="0" y2="113" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#000000" stop-opacity="0.25"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0.08"/>
    </linearGradient>
  </defs>
  <circle cx="66.5" cy="66.5" r="63" fill="none" stroke="url(#light)" stroke-width="6"/>
  <circle cx="66.5" cy="66.5" r="44" fill="url(#inner)"/>
</svg>)svg";

// The pointer notch with two soft glows towards the rim.
const char* const pointerDocument = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="133" height="133" viewBox="0 0 133 133">
  <defs>
    <radialGradient id="glowNear" cx="66.5" cy="16" r="14" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.7"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="glowFar" cx="66.5" cy="6" r="9" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.5"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <circle cx="66.5" cy="16" r="14" fill="url(#glowNear)"/>
  <circle cx="66.5" cy="6" r="9" fill="url(#glowFar)"/>
  <rect x="61.5" y="14" width="10" height="34" rx="5" fill="#ffffff"/>
</svg>)svg";
} // namespace

namespace KnobArtwork
{
const char* getDocument (int layer)
{
    static const char* const documents[numLayers] = { trackDocument, bodyDocument, highlightDocument, pointerDocument };
    return juce::isPositiveAndBelow (layer, (int) numLayers) ? documents[layer] : "";
}

juce::Rectangle<float> getCanvas (int layer)
{
    return layer == track ? juce::Rectangle<float> (0.0f, 0.0f, 161.0f, 160.0f)
                          : juce::Rectangle<float> (0.0f, 0.0f, 133.0f, 133.0f);
}
} // namespace KnobArtwork
