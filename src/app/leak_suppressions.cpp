// Linked into the sanitizer builds only (TEXSHIFT_SANITIZE). Assimp, as
// Debian ships it, loses a few allocations on some malformed PLY and FBX
// files it refuses; the process ends right after, so nothing accumulates,
// but the leak checker would turn each such refusal into a failed run. Leaks
// whose allocation comes from inside that library are not reported; every
// other leak still is.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }
