# Runs the catalog generator into the build tree and compares its output with the
# shipped catalog byte for byte.
execute_process(COMMAND "${GENERATOR}" "${SOURCE}" "${OUTPUT}" RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
    message(FATAL_ERROR "vintrel-catalog-generator failed (${generated})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}" "${OUTPUT}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${COMMITTED} differs from the generator's output ${OUTPUT}; "
                        "rebuild it with the vintrel-item-catalog target and commit it")
endif()
