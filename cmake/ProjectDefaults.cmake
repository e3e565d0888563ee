# Warnings as errors, and the sanitizers when asked for, on every target of the project.
function(tkv_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                             -Wnon-virtual-dtor)
    if(TKV_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# The project's version as a header of its own (standard library only), for every program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/version/Version.h @ONLY)
add_library(tkv_version INTERFACE)
add_library(tkv::version ALIAS tkv_version)
target_include_directories(tkv_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
