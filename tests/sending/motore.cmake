# The mail engine against a real SMTP server on the loopback.
nembrola_test(test_sending_motore SOURCES test_sending_motore.cpp LIBS nembrola_sending)
# The message built by GMime, read back by Python's email package and by GMime.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
nembrola_test(test_sending_contenuto SOURCES test_sending_contenuto.cpp LIBS nembrola_sending PkgConfig::GMIME)
target_compile_definitions(test_sending_contenuto PRIVATE
    NEMBROLA_ANALIZZA_MIME="${CMAKE_CURRENT_SOURCE_DIR}/analizza_mime.py"
    NEMBROLA_SEMPLICE_PRIMA="${CMAKE_CURRENT_SOURCE_DIR}/dati/semplice-versione8.eml")
