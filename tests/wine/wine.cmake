# The Windows programs under wine against the Linux emulators: label "wine".
# They run in the Linux build when it is told where a Windows build put its
# programs (-DTRTQ_WINDOWS_BIN_DIR=..., or the environment variable of that
# name at configure time), never in the sanitizer build: the Windows code is
# not built with the sanitizers, and one run of these is enough.
#
# One wine prefix per test run: the test wine.prefix makes it (fixture
# "wineprefix", with the COM ports mapped) and wine.stop stops its server;
# every other wine test requires that fixture.
set(TRTQ_WINDOWS_BIN_DIR "$ENV{TRTQ_WINDOWS_BIN_DIR}" CACHE PATH
  "Directory of the Windows programs (trtqupdate-cli.exe, wineprobe.exe) to test under wine")
if(TRTQ_WINDOWS_BIN_DIR AND NOT TRTQ_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND TARGET trtq-sim)
  find_program(TRTQ_WINE wine)
  find_program(TRTQ_SREC_CAT srec_cat)
  if(NOT TRTQ_WINE OR NOT TRTQ_SREC_CAT)
    message(WARNING "wine or srec_cat not found: the wine tests are not registered")
  else()
    set(TRTQ_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
    set(TRTQ_WINE_TESTS ${CMAKE_CURRENT_LIST_DIR})
    add_test(NAME wine.prefix COMMAND bash ${TRTQ_WINE_TESTS}/wine_prefix.sh setup ${TRTQ_WINE_STATE})
    set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wineprefix LABELS wine TIMEOUT 300)
    add_test(NAME wine.stop COMMAND bash ${TRTQ_WINE_TESTS}/wine_prefix.sh cleanup ${TRTQ_WINE_STATE})
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wineprefix LABELS wine TIMEOUT 60)
    # The probe first: when it fails, wine's port mapping is at fault, not our code.
    foreach(case IN ITEMS probe probe-ctrl-c)
      add_test(NAME wine.${case} COMMAND bash ${TRTQ_WINE_TESTS}/cli_under_wine.sh ${TRTQ_WINE_STATE}
        ${TRTQ_WINDOWS_BIN_DIR} $<TARGET_FILE:trtq-sim> ${case})
      set_tests_properties(wine.${case} PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine TIMEOUT 120)
    endforeach()
    foreach(case IN ITEMS ports connect update base-unit network no-port ctrl-c usb-latency)
      add_test(NAME wine.cli.${case} COMMAND bash ${TRTQ_WINE_TESTS}/cli_under_wine.sh ${TRTQ_WINE_STATE}
        ${TRTQ_WINDOWS_BIN_DIR} $<TARGET_FILE:trtq-sim> ${case})
      # 77: the network cases need root for the TFTP port 69.
      set_tests_properties(wine.cli.${case} PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine TIMEOUT 300
        SKIP_RETURN_CODE 77)
    endforeach()
    # `ports` opens every COM port it lists, as Windows programs look at a
    # port, and wine does not keep a port to one opener: the tests that open
    # the mapped ports take turns (a few seconds each), so that no other
    # program opens a test's line in the middle of its exchange.
    # They also never run beside the window and package tests, whose wine
    # start-ups were seen to cut a reply of the serial tests (see below).
    set_tests_properties(wine.probe wine.cli.ports wine.cli.connect wine.cli.update wine.cli.base-unit
      wine.cli.usb-latency
      PROPERTIES RESOURCE_LOCK "wine-com-ports;wine-startup-1;wine-startup-2;wine-startup-3;wine-startup-4;wine-startup-5")
    # The window and package tests run in the idle scheduling class while the
    # cores are otherwise free (low_priority.sh).
    set(low_priority bash ${TRTQ_WINE_TESTS}/low_priority.sh bash)
    # The Win32 window under wine and Xvfb: its controls against the layout
    # (a screenshot kept as the test's artefact), its keys, its command line,
    # and a whole update driven through the window. Each in a prefix and a
    # wine session of its own: a session's desktop process stays on the
    # display of the first window program of the session, and each test's
    # virtual display ends with the test (a window in a later test of a shared
    # session then cannot be created).
    block()
      set(exe ${TRTQ_WINDOWS_BIN_DIR}/trtqupdate.exe)
      add_test(NAME wine.window.controls COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_controls.sh ${exe}
        ${TRTQ_WINE_STATE}/window-controls.png)
      add_test(NAME wine.window.keys COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_keys.sh ${exe})
      add_test(NAME wine.window.options COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_options.sh ${exe})
      add_test(NAME wine.window.address COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_address.sh ${exe})
      add_test(NAME wine.window.update COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_update.sh ${exe}
        $<TARGET_FILE:trtq-sim> ${TRTQ_WINE_STATE}/window-update-shots)
      add_test(NAME wine.window.session-end COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/window_session_end.sh ${exe}
        $<TARGET_FILE:trtq-sim>)
      set_tests_properties(wine.window.controls wine.window.keys wine.window.options wine.window.address wine.window.update
        wine.window.session-end
        PROPERTIES LABELS wine TIMEOUT 300 SKIP_RETURN_CODE 77
        ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
    endblock()
    # The zip and the installer made from that build; the installer and the
    # uninstaller run silently in the test prefix.
    find_program(TRTQ_MAKENSIS makensis)
    find_program(TRTQ_ZIP zip)
    if(TRTQ_MAKENSIS AND TRTQ_ZIP)
      add_test(NAME wine.package COMMAND ${low_priority} ${TRTQ_WINE_TESTS}/package_under_wine.sh ${TRTQ_WINE_STATE}
        ${TRTQ_WINDOWS_BIN_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
      set_tests_properties(wine.package PROPERTIES FIXTURES_REQUIRED wineprefix LABELS wine TIMEOUT 300)
    endif()
    # Each test that starts wine programs of its own holds a lock of its own,
    # which the serial tests above take all of: those run alone.
    foreach(pair IN ITEMS wine.window.controls:1 wine.window.keys:2 wine.window.options:3 wine.window.update:4
                          wine.package:5)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 n)
      if(TEST ${name})
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine-startup-${n})
      endif()
    endforeach()
  endif()
endif()
