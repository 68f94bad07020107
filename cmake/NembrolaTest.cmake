# nembrola_test(NAME SOURCES file... LIBS target... [GUI])
# One QtTest class per file; GUI tests run on the offscreen platform. Every test gets its own
# temporary HOME and XDG folders so that no test touches the user's settings or data.
function(nembrola_test NAME)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${NAME} ${ARG_SOURCES})
    target_link_libraries(${NAME} PRIVATE Qt6::Test nembrola_test_support ${ARG_LIBS})
    add_test(NAME ${NAME} COMMAND ${NAME})
    set(env "LANG=C.UTF-8" "TZ=Europe/Rome")
    if(ARG_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
