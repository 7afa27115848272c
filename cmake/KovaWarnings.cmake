# Warnings apply to our own code only: JUCE's sources warn under GCC 12.
function(kova_project_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wno-unused-parameter -Wshadow=local -Wnon-virtual-dtor
        -Wno-missing-field-initializers)
endfunction()
