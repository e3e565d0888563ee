# Gives a manual page made by help2man the sections that its program's --help can only make
# parts of another: help2man makes a heading such as "Exit status:" or "Signals:" a sub-section
# (.SS) of the section it stands in, and knows no EXIT STATUS or SIGNALS of its own. Such a
# heading becomes a section, with what follows it up to the next section; --help keeps them last
# before "Environment:" and "Files:", which help2man makes sections itself.
# Usage: cmake -DPAGE=<page.1> -P ManPageSections.cmake
if(NOT PAGE)
    message(FATAL_ERROR "PAGE is not set")
endif()
file(READ ${PAGE} text)
foreach(heading "Signals" "Exit status")
    string(TOUPPER "${heading}" section)
    string(REPLACE ".SS \"${heading}:\"\n" ".SH \"${section}\"\n" text "${text}")
endforeach()
file(WRITE ${PAGE} "${text}")
