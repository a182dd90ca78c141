#pragma once

namespace texshift {

// Checks, before a library is handed `path`, that it names something that
// can be opened for reading and is not a directory (the OBJ and EXR readers
// would otherwise see an empty or unreadable stream and report a misleading
// reason). Opens without blocking, so a FIFO is not waited on here. Throws
// std::runtime_error with the system's reason ("cannot open: No such file or
// directory", "cannot read: Is a directory") when the check fails.
void CheckInputFile(const char* path);

}  // namespace texshift
