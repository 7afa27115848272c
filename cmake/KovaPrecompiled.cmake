# JUCE's module headers are most of every translation unit's compile time.
function(kova_precompile_juce target)
    target_precompile_headers(${target} PRIVATE
        <juce_core/juce_core.h>
        <juce_events/juce_events.h>
        <juce_data_structures/juce_data_structures.h>
        <juce_audio_basics/juce_audio_basics.h>
        <juce_dsp/juce_dsp.h>
        <juce_graphics/juce_graphics.h>
        <juce_gui_basics/juce_gui_basics.h>
        <juce_audio_processors/juce_audio_processors.h>
        <juce_audio_devices/juce_audio_devices.h>)
endfunction()
