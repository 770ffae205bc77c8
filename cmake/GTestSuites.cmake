# ztr_add_gtests(TARGET PREFIX [PROPERTIES NAME VALUE...])
#
# Registers the GoogleTest program TARGET with ctest, from the list the
# program itself prints when ctest starts (not after the build: the Windows
# programs run under Wine, which the test command starts later). Natively
# every case is a test of its own (PREFIX.Suite.Case), so that ctest spreads
# them over the cores. Under Wine every process pays a Wine start, and most
# cases take a millisecond: there every suite is one test (PREFIX.Suite).
include(GoogleTest)

function(ztr_add_gtests target prefix)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PROPERTIES")
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        gtest_discover_tests(${target} TEST_PREFIX ${prefix}. DISCOVERY_MODE PRE_TEST
                             PROPERTIES ${arg_PROPERTIES})
        return()
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${script} CONTENT "\
set(command [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==] [==[$<TARGET_FILE:${target}>]==])
execute_process(COMMAND \${command} --gtest_list_tests OUTPUT_VARIABLE listing
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    # ctest then reports the program as a failed test instead of dropping it.
    add_test([==[${prefix}.list_tests]==] \${command} --gtest_list_tests)
    return()
endif()
string(REPLACE \"\\r\" \"\" listing \"\${listing}\")
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
    if(line MATCHES \"^([^ #][^ ]*)\\\\.( |$)\")
        set(name \"${prefix}.\${CMAKE_MATCH_1}\")
        add_test(\${name} \${command} --gtest_filter=\${CMAKE_MATCH_1}.*)
        set_tests_properties(\${name} PROPERTIES
            WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] ${arg_PROPERTIES})
    endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
