// The commands of `vek`: each takes the arguments after its name (argv[0]
// is the command's name) and returns the program's exit status.
#ifndef VEK_COMMANDS_HH__
#define VEK_COMMANDS_HH__

namespace VekTool {

int index_main(int argc, char* argv[]); // vek-index.cc
int find_main(int argc, char* argv[]);  // vek-find.cc

} // namespace VekTool

#endif /* VEK_COMMANDS_HH__ */
