# Checks of what the package installs besides the programs: manual pages,
# bash completion, the package itself. They run in the plain build only; they
# are about packaging, not about the code the sanitizers watch.
if(NOT TRTQ_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  if(TARGET trtqupdate-cli AND TARGET trtq-sim)
    add_test(NAME packaging.completion
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/completion.sh
        ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE_DIR:trtqupdate-cli>)
    set_tests_properties(packaging.completion PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
  find_program(TRTQ_LINTIAN lintian)
  if(TRTQ_LINTIAN AND TARGET manpages)
    add_test(NAME packaging.deb
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/deb.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(packaging.deb PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
endif()
