# DumpNvToFile: the NV dump file of the -dump_nv option.
corvane_add_library(host_dump_nv
  SOURCES dump_nv.cpp
  LIBS corvane_host_shell corvane_host_log corvane_os)
