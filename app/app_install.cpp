/*
 * Wires the application in by function pointer only; this call neither creates a task nor starts
 * the application.
 */
#include "app/app_install.h"

#include "app/btui_app.h"
#include "stack/btu/btu_seams.h"

host::ServiceInstall corvane_install_app() {
  btu_seams.app_create_tasks = btui_app_create_tasks;
  host::ServiceInstall install;
  install.app.btui_set_config_path = btui_set_config_path;
  install.app.btui_app_start = btui_app_start;
  return install;
}
