# nembrola_test(NAME SOURCES file... LIBS target... [GUI])
# One QtTest class per file; GUI tests run on the offscreen platform. Every test gets its own HOME and
# XDG folders under the build tree, so that no test touches the user's settings or data.
function(nembrola_test NAME)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${NAME} ${ARG_SOURCES})
    target_link_libraries(${NAME} PRIVATE Qt6::Test nembrola_test_support ${ARG_LIBS})
    add_test(NAME ${NAME} COMMAND ${NAME})
    nembrola_ambiente_test(${NAME})
    if(ARG_GUI)
        set_property(TEST ${NAME} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

# The environment every test runs in: Italian time zone, UTF-8, a home of its own.
function(nembrola_ambiente_test NAME)
    set(casa ${CMAKE_BINARY_DIR}/test-home/${NAME})
    file(MAKE_DIRECTORY ${casa}/config ${casa}/data ${casa}/runtime)
    file(CHMOD ${casa}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    # A session bus that cannot be reached: no test touches the user's keyring, and the settings file is
    # where passwords go unless a test starts a secret store of its own.
    # The sanitizers make the programs several times slower, the kill tests above all (a program started
    # and killed dozens of times, each start and exit checked for leaks).
    if(NEMBROLA_SANITIZE)
        set(limite 900)
    else()
        set(limite 300)
    endif()
    # QtTest's own watchdog stops a test function after 5 minutes unless told: it keeps CTest's limit.
    set_tests_properties(${NAME} PROPERTIES TIMEOUT ${limite} ENVIRONMENT
        "QTEST_FUNCTION_TIMEOUT=${limite}000;LANG=C.UTF-8;TZ=Europe/Rome;HOME=${casa};XDG_CONFIG_HOME=${casa}/config;XDG_DATA_HOME=${casa}/data;XDG_RUNTIME_DIR=${casa}/runtime;DBUS_SESSION_BUS_ADDRESS=unix:path=${casa}/runtime/nessun-bus")
endfunction()

# nembrola_test_200(NAME function...): the named test functions of NAME again, as NAME_200, at 200 %
# (QT_SCALE_FACTOR=2) on an offscreen screen of 1920 × 1200 pixels, where the windows have 960 × 600 to fit in.
function(nembrola_test_200 NAME)
    add_test(NAME ${NAME}_200 COMMAND ${NAME} ${ARGN})
    nembrola_ambiente_test(${NAME}_200)
    set_property(TEST ${NAME}_200 APPEND PROPERTY ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/schermo1920x1200.json"
        "QT_SCALE_FACTOR=2")
endfunction()
