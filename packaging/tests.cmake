# Checks of what the package installs besides the programs: manual pages,
# bash completion, desktop entry and AppStream metadata, the package itself, and
# the README's commands. They run in the plain build only; they
# are about packaging, not about the code the sanitizers watch.
if(NOT TRTQ_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  if(TARGET trtqupdate-cli AND TARGET trtq-sim)
    add_test(NAME packaging.completion
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/completion.sh
        ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE_DIR:trtqupdate-cli>)
    set_tests_properties(packaging.completion PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
  if(TARGET manpages AND TARGET trtqupdate-cli AND TARGET trtq-sim)
    add_test(NAME packaging.options
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/options.sh
        ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(packaging.options PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
  # The README's commands, against the emulators.
  if(TARGET trtqupdate-cli AND TARGET trtq-sim)
    add_test(NAME docs.readme
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/docs/readme_commands.sh
        ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR})
    set_tests_properties(docs.readme PROPERTIES TIMEOUT 180 LABELS docs)
  endif()
  find_program(TRTQ_LINTIAN lintian)
  if(TRTQ_LINTIAN AND TARGET manpages)
    add_test(NAME packaging.deb
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/deb.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(packaging.deb PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
  find_program(TRTQ_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(TRTQ_APPSTREAMCLI appstreamcli)
  find_program(TRTQ_IDENTIFY identify)
  if(TARGET trtqupdate AND TRTQ_DESKTOP_FILE_VALIDATE AND TRTQ_APPSTREAMCLI AND TRTQ_IDENTIFY)
    add_test(NAME packaging.desktop
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/desktop.sh ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/metainfo/invalid.trtqupdate.trtqupdate.metainfo.xml)
    set_tests_properties(packaging.desktop PROPERTIES TIMEOUT 60 LABELS packaging)
  endif()
endif()
