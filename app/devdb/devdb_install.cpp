/*
 * Gives the host two entry points into the device database: dump writer and stack-up setter.
 */
#include "app/devdb/devdb_install.h"

#include "app/devdb/btui_devdb.h"

host::ServiceInstall corvane_install_app_devdb() {
  host::ServiceInstall install;
  install.device_db_dumper = btui_dump_device_db;
  install.app.btui_set_stack_up = btui_set_stack_up;
  return install;
}
