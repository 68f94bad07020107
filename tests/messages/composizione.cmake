nembrola_test(test_messages_composizione SOURCES test_messages_composizione.cpp LIBS nembrola_messages)
nembrola_test(test_messages_frmmessaggio GUI SOURCES test_messages_frmmessaggio.cpp LIBS nembrola_messages_gui)

# The formatted text's HTML and the attachments' rules.
nembrola_test(test_messages_formattazione SOURCES test_messages_formattazione.cpp LIBS nembrola_messages)

# The placeholders of subject and body.
nembrola_test(test_messages_segnaposto SOURCES test_messages_segnaposto.cpp LIBS nembrola_messages)
