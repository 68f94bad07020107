# The mail engine against a real SMTP server on the loopback.
nembrola_test(test_sending_motore SOURCES test_sending_motore.cpp LIBS nembrola_sending)
