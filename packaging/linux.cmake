# What a Debian tool brings besides its programs: manual pages, bash completion,
# the desktop entry and its AppStream metadata.

# Manual pages, made by help2man from each program's own --help, so the page
# and the help text cannot drift apart; packaging/man/<program>.h2m adds what
# --help has no room for (commands in prose, files, examples). They are
# installed compressed, as Debian's policy wants them.
find_program(TRTQ_HELP2MAN help2man)
find_program(TRTQ_GZIP gzip)
set(TRTQ_MAN_PROGRAMS)
foreach(program trtqupdate trtqupdate-cli trtq-sim)
  if(TARGET ${program})
    list(APPEND TRTQ_MAN_PROGRAMS ${program})
  endif()
endforeach()
if(CMAKE_CROSSCOMPILING)
  message(STATUS "cross-compiling: no manual pages (help2man runs the programs)")
elseif(NOT TRTQ_HELP2MAN OR NOT TRTQ_GZIP)
  message(STATUS "help2man or gzip not found: no manual pages (scripts/install-deps.sh installs help2man)")
else()
  set(TRTQ_MAN_PAGES)
  foreach(program ${TRTQ_MAN_PROGRAMS})
    set(dir ${CMAKE_BINARY_DIR}/man)
    set(page ${dir}/${program}.1)
    set(include ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.h2m)
    # help2man runs this stand-in instead of the program itself (see the script).
    set(TRTQ_MAN_PROGRAM ${program})
    set(TRTQ_MAN_BINARY $<TARGET_FILE:${program}>)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/gnu-help.sh.in
      ${dir}/help.in/${program} @ONLY)
    file(GENERATE OUTPUT ${dir}/help/${program} INPUT ${dir}/help.in/${program}
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # The version string is given, not asked for: the programs answer
    # --version with their own meaning (a version entry to choose).
    # help2man runs the program through the shell unquoted, so it is named
    # relative to its own directory: a build path with a blank then works.
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${TRTQ_HELP2MAN} --no-info --section=1 --include=${include}
        --version-string=${PROJECT_VERSION} --output=${page} ./${program}
      COMMAND ${TRTQ_GZIP} -9nf -k ${page}
      WORKING_DIRECTORY ${dir}/help
      DEPENDS ${program} ${include} ${dir}/help/${program}
      VERBATIM)
    list(APPEND TRTQ_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${TRTQ_MAN_PAGES})
  install(FILES ${TRTQ_MAN_PAGES} DESTINATION share/man/man1)
endif()

# Debian wants a copyright file (the contact comes from packaging/cpack.cmake) and, for a package without a Debian revision,
# the changelog in the package's documentation directory.
string(TIMESTAMP TRTQ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
if(TRTQ_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND ${TRTQ_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION share/doc/trtqupdate)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/trtqupdate)

# Bash completion, where bash-completion loads it on demand (the file is named
# after the command). The directory is bash-completion's completionsdir below
# the install prefix.
set(TRTQ_COMPLETIONS_DIR share/bash-completion/completions CACHE STRING
  "directory below the prefix for bash completion files")
foreach(program trtqupdate-cli trtq-sim)
  if(TARGET ${program})
    install(FILES packaging/completion/${program} DESTINATION ${TRTQ_COMPLETIONS_DIR})
  endif()
endforeach()

# AppStream metadata of the window, beside its desktop entry. Its release is
# this build's version.
if(TARGET trtqupdate)
  string(TIMESTAMP TRTQ_RELEASE_DATE "%Y-%m-%d" UTC)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/trtqupdate.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/metainfo/invalid.trtqupdate.trtqupdate.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/metainfo/invalid.trtqupdate.trtqupdate.metainfo.xml
    DESTINATION share/metainfo)
endif()
