// The OBJ reader's implementation, compiled into the OBJ harness (see
// CMakeLists.txt) so that the sanitizers and coverage reach its parser.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
