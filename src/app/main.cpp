#include "app/pipeline.hpp"

int main(int argc, char** argv) { return texshift::RunTexshift(argc, argv); }
