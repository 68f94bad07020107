# Faults of the mail server, one by one: what the engine reports and what the send does next.
nembrola_test(test_sending_guasti SOURCES test_sending_guasti.cpp LIBS nembrola_sending)
# The send through the delivery record: outcomes per recipient, resume, resend to the ones not served.
nembrola_test(test_sending_registro SOURCES test_sending_registro.cpp LIBS nembrola_sending)
nembrola_test(test_sending_limiti SOURCES test_sending_limiti.cpp LIBS nembrola_sending)
