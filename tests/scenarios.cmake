# How the end-to-end scenarios of both builds (tests/e2e, tests/wine) become tests.
#
# vexlo_add_scenarios(PREFIX prefix TIMEOUT seconds ARGUMENTS args... SCENARIOS entries...
#                     [LABELS labels...] [PROPERTIES name value...])
#
# Each entry is the test's name, then its script and the script's arguments, separated by
# "|" (just the name for a script of that name with no arguments of its own). The test is
# named prefix and the name, and runs the script from this folder with ARGUMENTS and then
# the entry's. A scenario that cannot run where it is (exit code 77) is skipped. LC_ALL
# gives xdotool, xclip and the Linux build a UTF-8 locale; QT_QPA_PLATFORM is left unset
# on purpose (the driver also drops it), so the program uses xcb.
function(vexlo_add_scenarios)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TIMEOUT" "ARGUMENTS;SCENARIOS;LABELS;PROPERTIES")
    if(NOT arg_LABELS)
        set(arg_LABELS e2e)
    endif()
    foreach(entry IN LISTS arg_SCENARIOS)
        string(REPLACE "|" ";" entry "${entry}")
        list(POP_FRONT entry name)
        set(script ${name})
        if(entry)
            list(POP_FRONT entry script)
        endif()
        add_test(NAME ${arg_PREFIX}${name}
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script}.py ${arg_ARGUMENTS} ${entry})
        set_tests_properties(${arg_PREFIX}${name} PROPERTIES
            LABELS "${arg_LABELS}"
            TIMEOUT ${arg_TIMEOUT}
            SKIP_RETURN_CODE 77
            ENVIRONMENT "LC_ALL=C.UTF-8;PYTHONDONTWRITEBYTECODE=1"
            ${arg_PROPERTIES})
    endforeach()
endfunction()
