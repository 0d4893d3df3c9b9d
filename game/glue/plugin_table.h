// The game's plug-ins: each registering function in its registration slot.
// main installs the table, then runs the registrations.
#pragma once

namespace tnd {

void install_plugin_table();

}  // namespace tnd
