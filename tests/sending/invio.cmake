# The send: its state machine with a scripted engine, the progress window, and the whole send
# through the main window with the real engine and a real SMTP server.
nembrola_test(test_sending_invio SOURCES test_sending_invio.cpp LIBS nembrola_sending)
nembrola_test(test_sending_frmattendere GUI SOURCES test_sending_frmattendere.cpp LIBS nembrola_sending_gui)
