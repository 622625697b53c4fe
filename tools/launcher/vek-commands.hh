// The commands of `vek`, each in a module of its own that the launcher
// loads by file name: each entry takes the arguments after the command's
// name (argv[0] is the command's name) and returns the exit status.
#ifndef VEK_COMMANDS_HH__
#define VEK_COMMANDS_HH__

// The one symbol that a module shows the launcher; the rest stays hidden.
#define VEK_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// handoff: what the launcher learnt for the command before loading it, of
// a type that the command's own headers say; nullptr for nothing.
VEK_MODULE_ENTRY int vek_index_main(int argc, char* argv[], const void* handoff); // vek-index.cc
VEK_MODULE_ENTRY int vek_find_main(int argc, char* argv[], const void* handoff);  // vek-find.cc
VEK_MODULE_ENTRY int vek_show_main(int argc, char* argv[], const void* handoff);  // vek-show.cc
VEK_MODULE_ENTRY int vek_address_main(int argc, char* argv[],
                                      const void* handoff); // vek-address.cc
VEK_MODULE_ENTRY int vek_config_main(int argc, char* argv[],
                                     const void* handoff); // vek-config-command.cc
// tag/vek-tag.cc
VEK_MODULE_ENTRY int vek_tag_main(int argc, char* argv[], const void* handoff);
VEK_MODULE_ENTRY int vek_dump_main(int argc, char* argv[], const void* handoff);
VEK_MODULE_ENTRY int vek_restore_main(int argc, char* argv[], const void* handoff);

#endif /* VEK_COMMANDS_HH__ */
