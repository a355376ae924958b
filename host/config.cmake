corvane_add_library(host_config
  SOURCES btui_cfg.cpp btui_cfg_reader.cpp btui_cfg_av_meta.cpp
  LIBS corvane_host_trace corvane_os)
