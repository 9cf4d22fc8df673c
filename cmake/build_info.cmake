# Writes OUTPUT from TEMPLATE with the version and the commit of the source tree.
# Run at every build (cmake -P), so a new commit is picked up without reconfiguring;
# configure_file leaves OUTPUT untouched when nothing changed, so nothing recompiles.
# Inputs: SOURCE_DIR, VERSION, TEMPLATE, OUTPUT.
set(QUARLO_COMMIT "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(
    COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE commit_status ERROR_QUIET)
  if(commit_status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(QUARLO_COMMIT ${commit})
    # A binary built from uncommitted changes is not that commit; say so.
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE status_status ERROR_QUIET)
    if(status_status EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND QUARLO_COMMIT "-dirty")
    endif()
  endif()
endif()
set(QUARLO_VERSION ${VERSION})
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
