# Steinberg's VST3 validator on the built bundle, with a scratch home for the plug-in's
# settings and log. Without the validator, or for a build that it cannot load (SKIP says
# which), it only says so, and CTest counts the test as skipped.
if (NOT EXISTS "${VALIDATOR}")
    message ("validator skipped: none at ${VALIDATOR}")
    return()
elseif (SKIP)
    message ("validator skipped: ${SKIP}")
    return()
endif()

# The binary sits at <bundle>/Contents/x86_64-linux/<name>.so
get_filename_component (bundle "${BINARY}/../../.." ABSOLUTE)

string (RANDOM LENGTH 12 suffix)
set (home "${SCRATCH}/vst3-validator-home-${suffix}")
file (MAKE_DIRECTORY "${home}")

execute_process (COMMAND ${CMAKE_COMMAND} -E env "HOME=${home}" "${VALIDATOR}" -e "${bundle}"
                 OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
file (REMOVE_RECURSE "${home}")

string (REGEX MATCH "Result: [0-9]+ tests passed, [0-9]+ tests failed" summary "${output}")
string (REGEX MATCHALL "[^\n]*ERROR[^\n]*" errors "${output}")
message ("${summary}")

if (NOT result EQUAL 0 OR NOT summary MATCHES ", 0 tests failed" OR errors)
    string (REPLACE ";" "\n" errors "${errors}")
    message (FATAL_ERROR "the validator failed (exit ${result}):\n${errors}")
endif()
