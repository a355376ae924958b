// What the sample UI's files share among themselves.
#pragma once

// Puts the device manager's display slots onto the framework.
void btui_dm_display_install();
