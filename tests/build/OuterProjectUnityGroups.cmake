# Configures a small outer project that takes Kova in with add_subdirectory
# and checks that every target's unity groups hold the same sources as in
# Kova's own build: names local to a source only ever meet the neighbours
# they meet here. Configure only: nothing is built.
#
# cmake -DKOVA_SOURCE_DIR=... -DKOVA_BINARY_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       -DOPTIONS=<;-separated -D options of Kova's own build> -P OuterProjectUnityGroups.cmake
foreach(required KOVA_SOURCE_DIR KOVA_BINARY_DIR WORK_DIR GENERATOR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

# A test's command line hands the options over as one argument whose
# separators are escaped (\;): make them a list again, or every option but
# the first would be lost and the outer project would build its defaults.
string(REPLACE "\\;" ";" OPTIONS "${OPTIONS}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/source")
file(WRITE "${WORK_DIR}/source/CMakeLists.txt"
"cmake_minimum_required(VERSION 3.22)
project(OuterProject LANGUAGES C CXX)
add_subdirectory(\"${KOVA_SOURCE_DIR}\" kova)
")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/source" -B "${WORK_DIR}/build" -G "${GENERATOR}" ${OPTIONS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The outer project did not configure:\n${output}")
endif()

# CMake writes each group's source at configure time: a list of includes.
function(unity_groups root out)
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/unity_*.cxx")
    list(FILTER files INCLUDE REGEX "/Unity/unity_[^/]*\\.cxx$")
    # The outer project's own build may lie inside Kova's: leave it out.
    file(RELATIVE_PATH work "${root}" "${WORK_DIR}")
    set(groups)
    foreach(file IN LISTS files)
        string(FIND "${file}" "${work}/" at)
        if(at EQUAL 0)
            continue()
        endif()
        file(READ "${root}/${file}" text)
        string(MD5 digest "${text}")
        list(APPEND groups "${file} ${digest}")
    endforeach()
    list(SORT groups)
    set(${out} "${groups}" PARENT_SCOPE)
endfunction()

unity_groups("${KOVA_BINARY_DIR}" own)
unity_groups("${WORK_DIR}/build/kova" outer)
list(LENGTH own count)
if(count EQUAL 0)
    message(FATAL_ERROR "No unity groups in ${KOVA_BINARY_DIR}: is the unity build off?")
endif()
if(NOT own STREQUAL outer)
    set(only_own ${own})
    list(REMOVE_ITEM only_own ${outer})
    set(only_outer ${outer})
    list(REMOVE_ITEM only_outer ${own})
    string(REPLACE ";" "\n  " only_own "${only_own}")
    string(REPLACE ";" "\n  " only_outer "${only_outer}")
    message(FATAL_ERROR "The unity groups differ in an outer project.\nOnly in Kova's own build:\n  ${only_own}\nOnly in the outer project:\n  ${only_outer}")
endif()
message(STATUS "${count} unity groups, the same in an outer project")
file(REMOVE_RECURSE "${WORK_DIR}")
