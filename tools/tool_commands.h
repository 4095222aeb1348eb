// The subcommands of isoterra-tool; each returns the process exit code.
#pragma once

int runCommand(int argc, char** argv);        // isoterra-tool run ...
int decodePngCommand(int argc, char** argv);  // isoterra-tool decode-png IN OUT
int worldCheckCommand(int argc, char** argv);  // isoterra-tool world-check FILE
