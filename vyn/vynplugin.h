// Linker plug-ins: loading them with their options, the transfer vector
// and its callbacks, the all-symbols-read phase and cleanup.
#ifndef VYN_VYNPLUGIN_H
#define VYN_VYNPLUGIN_H

// -plugin: loads the object at once; a failure is fatal.
void plugin_opt_plugin(const char *path);
// -plugin-opt: 0, or -1 when no plug-in was named before it.
int plugin_opt_plugin_arg(const char *arg);
// Calls every plug-in's entry point with its transfer vector.
void plugin_load_plugins();
bool plugin_active_plugins_p();
// 0, or -1 when a handler failed (plugin_error_plugin names it).
int plugin_call_all_symbols_read();
void plugin_call_cleanup();
const char *plugin_error_plugin();

#endif
