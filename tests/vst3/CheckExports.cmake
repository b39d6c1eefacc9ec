execute_process (COMMAND nm -D --defined-only "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE result)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "nm failed on ${MODULE}")
endif()

foreach (entry GetPluginFactory ModuleEntry ModuleExit)
    if (NOT symbols MATCHES "[ \t]T ${entry}\n")
        message (FATAL_ERROR "${MODULE} does not export ${entry}")
    endif()
    message (STATUS "exports ${entry}")
endforeach()
