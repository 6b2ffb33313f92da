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
// Offers an opened input to the plug-ins; a claimed one gets the dummy file
// that carries the plug-in's symbols in place of its own.
struct lang_input_statement_type;
void plugin_maybe_claim(lang_input_statement_type *entry);
// Set once the all-symbols-read phase has begun: nothing is claimed after.
bool plugin_no_more_claiming();
// --verbose above 1: each resolution answered to a plug-in is printed.
extern bool report_plugin_symbols;
const char *plugin_error_plugin();

#endif
