# Most of a translation unit's compile time is JUCE's headers (loading the
# precompiled header and instantiating the templates its inline code uses:
# about ten seconds of CPU for a source of thirty lines). Compiling a target's
# sources in groups pays that once per group.
#
# A source's group follows from its own path alone, so a file added or removed
# never moves the others to other groups (their compiled groups stay cached,
# and names local to a source only ever meet the same few neighbours). Names
# local to a source (anonymous namespace, static) share a translation unit
# with the other sources of its group: keep them distinct within a target.
# Sources with compile definitions or options of their own build alone.
option(KOVA_UNITY_BUILD "Compile each target's sources in groups" ON)

# Paths are taken relative to this project's own folder, never the outermost
# project's: built inside another project (add_subdirectory), every source
# lands in the group it has in Kova's own build.
get_filename_component(KOVA_UNITY_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(kova_unity_build target groups)
    if(NOT KOVA_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC reports a type of the anonymous namespace used by one with linkage
    # only outside the main file, where it would be a fault in a header; in a
    # group every source is outside the main file.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        get_source_file_property(definitions "${path}" COMPILE_DEFINITIONS)
        get_source_file_property(options "${path}" COMPILE_OPTIONS)
        if(definitions OR options)
            continue()
        endif()
        file(RELATIVE_PATH relative "${KOVA_UNITY_ROOT}" "${path}")
        string(MD5 hash "${relative}")
        string(SUBSTRING "${hash}" 0 6 hash)
        math(EXPR group "0x${hash} % ${groups}")
        set_source_files_properties("${path}" PROPERTIES UNITY_GROUP "${target}_${group}")
    endforeach()
endfunction()
