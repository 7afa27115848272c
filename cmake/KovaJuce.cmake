# JUCE's module targets carry their .cpp files as INTERFACE sources, so every
# target linking them would compile JUCE again. Compile them here, once, and
# re-export only their include paths and definitions.
pkg_check_modules(KOVA_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(KOVA_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(kova_juce STATIC)
# This code ends up inside plug-in modules: with hidden symbols two JUCE-based
# plug-ins in one host (or a host built on JUCE) never share JUCE's singletons.
set_target_properties(kova_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

target_link_libraries(kova_juce PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp)

target_compile_definitions(kova_juce PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# JACK for the standalone program. Only the audio-device module's source reads
# the switch, so it is set there alone and the rest of the build keeps its
# flags. libjack is opened at run time: without the library or a running JACK
# server the program starts on ALSA as before.
get_target_property(kova_juce_devices_sources juce::juce_audio_devices INTERFACE_SOURCES)
list(FILTER kova_juce_devices_sources INCLUDE REGEX "juce_audio_devices\\.cpp$")
set_property(SOURCE ${kova_juce_devices_sources} TARGET_DIRECTORY kova_juce
    APPEND PROPERTY COMPILE_DEFINITIONS JUCE_JACK=1)

target_include_directories(kova_juce INTERFACE
    $<TARGET_PROPERTY:kova_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kova_juce INTERFACE
    $<TARGET_PROPERTY:kova_juce,COMPILE_DEFINITIONS>)

# Debian's juce_core forces JUCE's bundled codecs off, so link the system ones.
# PUBLIC: with --as-needed they must be on every final link line.
find_package(Threads REQUIRED)
target_link_libraries(kova_juce PUBLIC
    PkgConfig::KOVA_SYSTEM_CODECS PkgConfig::KOVA_CURL Threads::Threads ${CMAKE_DL_LIBS})
