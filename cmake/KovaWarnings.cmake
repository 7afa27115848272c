# Warnings apply to our own code only: JUCE's sources warn under GCC 12.
# -Wshadow=local is GCC's; clang has no flag for locals alone (its -Wshadow
# also reports every parameter named like a member) and would warn about the
# unknown option on every file.
function(kova_project_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wno-unused-parameter $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor
        -Wno-missing-field-initializers)
endfunction()
