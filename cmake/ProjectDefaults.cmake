# Warnings as errors, and the sanitizers when asked for, on every target of the project.
function(tkv_defaults target)
    # The project's headers by their path from the repository's root ("rtu/RtuFrame.h"), so that
    # a name says where it lives; a folder's own include path still finds them by name alone.
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                             -Wnon-virtual-dtor)
    # The rows of the test tables elide the braces of their NamedRow base, as the language
    # allows; gcc's -Wall accepts that, clang's would refuse every table.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wno-missing-braces)
    endif()
    if(TKV_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    # Coverage feedback for libFuzzer from every part of the project a fuzz target runs.
    if(TKV_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()
