# Installing the programs: each program's folder calls tkv_install_program, which installs the
# program to bin/ and makes its manual page in section 1 from its --help and --version output
# (help2man, at build time, compressed with gzip -9n as Debian wants it). The programs named
# so far are kept in the global property TKV_PROGRAMS, for the AppStream data, the package and
# the install checks.
include(GNUInstallDirs)

find_program(TKV_HELP2MAN help2man)
find_program(TKV_GZIP gzip)
if(NOT TKV_HELP2MAN OR NOT TKV_GZIP)
    message(WARNING "help2man or gzip not found: no manual pages (scripts/setup.sh installs them)")
endif()

# The release's date, in the manual pages, the AppStream release and the Debian changelog.
set(TKV_RELEASE_DATE 2026-12-31)
execute_process(COMMAND date -u -d "${TKV_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE TKV_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)

# tkv_install_program(<target> NAME <one line for the manual page's NAME section>
#                     [SECTION <the manual's section, default 1: 8 for the service>]
#                     OPTIONS <every option that its --help must name>...)
function(tkv_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;SECTION" "OPTIONS")
    if(NOT arg_SECTION)
        set(arg_SECTION 1)
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY TKV_PROGRAMS ${target})
    set_property(GLOBAL PROPERTY TKV_PROGRAM_OPTIONS_${target} ${arg_OPTIONS})
    if(NOT TKV_HELP2MAN OR NOT TKV_GZIP)
        return()
    endif()

    set(page ${CMAKE_BINARY_DIR}/man/${target}.${arg_SECTION})
    # The page's own text, with the installed documents' folder filled in.
    set(source ${PROJECT_SOURCE_DIR}/packaging/man/${target}.h2m)
    set(include_args)
    set(include_depends)
    if(EXISTS ${source})
        set(include ${CMAKE_BINARY_DIR}/man/${target}.h2m)
        set(TKV_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
        configure_file(${source} ${include} @ONLY)
        set(include_args --include=${include})
        set(include_depends ${include} ${source})
    endif()
    # The program answers --help and --version without a display or a terminal; the sanitizers'
    # leak report at exit would only add noise to a page. help2man makes --help's "Exit status:"
    # a part of OPTIONS; ManPageSections.cmake gives it a section of its own.
    set(sections ${PROJECT_SOURCE_DIR}/cmake/ManPageSections.cmake)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TKV_RELEASE_EPOCH}
                ASAN_OPTIONS=detect_leaks=0 --unset=DISPLAY --unset=WAYLAND_DISPLAY
                ${TKV_HELP2MAN} --no-info --section=${arg_SECTION} --name=${arg_NAME} ${include_args}
                --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -P ${sections}
        COMMAND ${TKV_GZIP} -9nf ${page}
        DEPENDS ${target} ${include_depends} ${sections}
        COMMENT "Manual page ${target}(${arg_SECTION})"
        VERBATIM)
    add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION})
endfunction()

# tkv_install_helper(<target>): a program that the programs run, not the user: installed to
# libexec/tkv40/ without a manual page, and built into the same folder below the build folder,
# so that a program finds it by one relative path from its own folder (bin/ below the prefix,
# its folder below the build folder) in both. Kept in the global property TKV_HELPERS.
function(tkv_install_helper target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                               ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBEXECDIR}/tkv40)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tkv40)
    set_property(GLOBAL APPEND PROPERTY TKV_HELPERS ${target})
endfunction()
