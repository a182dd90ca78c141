# Installs the Python package and texshift-batch under CMAKE_INSTALL_PREFIX;
# run by `cmake --install` (python/CMakeLists.txt sets texshift_module, the
# compiled module; texshift_package_files, the package's other files;
# texshift_batch, the build tree's script; texshift_staging, a build folder
# for the installed copy of it; texshift_python_x, "python3.X").
#
# The package goes into a Python module folder under the prefix: under /usr
# (a package, `cmake --install --prefix /usr`), Debian's
# lib/python3/dist-packages; under /usr/local, lib/python3.X/dist-packages,
# which Debian's python3 searches; under any other prefix,
# lib/python3.X/site-packages, which for ~/.local is the user's own folder
# that python3 searches, and elsewhere is to be put on PYTHONPATH
# (scripts/install.sh prints the line).
string(REGEX REPLACE "/+$" "" texshift_prefix "${CMAKE_INSTALL_PREFIX}")
if(texshift_prefix STREQUAL "/usr")
  set(texshift_python_dir "/usr/lib/python3/dist-packages")
elseif(texshift_prefix STREQUAL "/usr/local")
  set(texshift_python_dir "/usr/local/lib/${texshift_python_x}/dist-packages")
else()
  set(texshift_python_dir "${texshift_prefix}/lib/${texshift_python_x}/site-packages")
endif()
file(INSTALL "${texshift_module}" ${texshift_package_files} DESTINATION "${texshift_python_dir}/texshift")

# The script with that folder written in, relative to the script's own, so
# that it finds the package installed with it without PYTHONPATH (and goes
# on finding it when the whole prefix is moved).
file(RELATIVE_PATH texshift_relative "${texshift_prefix}/bin" "${texshift_python_dir}")
file(READ "${texshift_batch}" texshift_script)
string(REPLACE "\n_PACKAGE_FOLDER = \"python\"\n" "\n_PACKAGE_FOLDER = \"${texshift_relative}\"\n"
  texshift_installed_script "${texshift_script}")
if(texshift_installed_script STREQUAL texshift_script)
  message(FATAL_ERROR "${texshift_batch}: no _PACKAGE_FOLDER line to set")
endif()
file(WRITE "${texshift_staging}/texshift-batch" "${texshift_installed_script}")
file(INSTALL "${texshift_staging}/texshift-batch" DESTINATION "${texshift_prefix}/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
