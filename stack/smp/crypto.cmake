# SMP cryptography: AES-128, AES-CMAC, the pairing toolbox functions and P-256. Needs GKI only (the
# CMAC message buffer) and joins no seam: SMP and BTM call it directly.
corvane_add_library(smp_crypto
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/aes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/p_256_ecc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/p_256_multprecision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_cmac.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smp_crypto.cpp
  LIBS corvane_gki corvane_base_trace)
# The field arithmetic and AES run thousands of times per key agreement: optimised even in the
# debug builds (the sanitizers still see every access), so a pairing under test, and the oracle
# tests' 10,000 cases, take milliseconds rather than seconds.
target_compile_options(corvane_smp_crypto PRIVATE $<$<CONFIG:Debug>:-O2>)
set_target_properties(corvane_smp_crypto PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
