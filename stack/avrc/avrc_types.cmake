# The AVRCP message records and constants that the connection layer and the codecs share.
add_library(corvane_avrc_types INTERFACE)
target_include_directories(corvane_avrc_types INTERFACE ${CORVANE_ROOT})
