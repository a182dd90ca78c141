"""The tools and the module as a user installs them: `cmake --install` into a scratch prefix,
scripts/install.sh for a new user and under another prefix, and the build tree's texshift-batch;
the Python the module is built for, and the Debian package's Depends on it."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

import pytest
import texshift

from conftest import BUILD, ROOT, tool
from mesh_files import write_pair

PYTHON = "/usr/bin/python3"
STRAY_ENVIRONMENT = ("PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE")


def clean_environment(**more):
    """This environment without the variables that would point Python at another texshift."""
    env = {k: v for k, v in os.environ.items() if k not in STRAY_ENVIRONMENT}
    env.update(more)
    return env


def batch_script():
    path = tool("texshift-batch")  # skips when the build has no Python module
    tool("texshift")
    return path


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """A scratch prefix the build was installed into with `cmake --install`."""
    batch_script()
    folder = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(folder)], check=True, capture_output=True,
                   timeout=120)
    return folder


def write_manifest(folder):
    """Four jobs, each on another mesh format, one with a missing map; returns the manifest."""
    for ext in (".gltf", ".glb", ".ply", ".fbx"):
        write_pair(folder, folder, ext)
    jobs = [
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/1_D.exr"]]},
        {"source": "source.gltf", "target": "target.glb", "maps": [["D.exr", "out/2_D.png"]]},
        {"source": "source.ply", "target": "target.fbx", "maps": [["R.exr", "out/3_R.exr"]],
         "options": {"method": "sample", "seed": 3}},
        {"source": "source.obj", "target": "target.obj", "maps": [["missing.exr", "out/4_D.exr"]]},
    ]
    (folder / "out").mkdir()
    manifest = folder / "jobs.jsonl"
    manifest.write_text("".join(json.dumps(j) + "\n" for j in jobs))
    return manifest


def test_installed_batch_runs_a_manifest_on_two_local_workers(prefix, work):
    manifest = write_manifest(work)
    # No PYTHONPATH: the script finds the package installed beside it. Its Dask workers load
    # the script again, which must start nothing there.
    done = subprocess.run([str(prefix / "bin" / "texshift-batch"), str(manifest), "--workers", "2",
                           "--memory-limit", "1GB"], capture_output=True, text=True, env=clean_environment(),
                          cwd=work, timeout=120)
    assert done.returncode == 1, done.stderr
    for sign in ("Restarting worker", "Nanny failed", "Traceback"):
        assert sign not in done.stderr
    assert "4 jobs: 3 done, 1 failed" in done.stdout
    results = {r["job"]: r for r in map(json.loads, open(f"{manifest}.results.jsonl"))}
    assert {j: r["status"] for j, r in results.items()} == {"1": "ok", "2": "ok", "3": "ok", "4": "error"}
    assert results["4"]["error"].startswith(f"texshift: error: {work / 'missing.exr'}: ")
    assert sorted(os.listdir(work / "out")) == ["1_D.exr", "2_D.png", "3_R.exr"]


def test_installed_tools_find_their_plug_ins_and_package(prefix, work, tmp_path):
    """Images other than EXR and meshes other than OBJ come from the plug-ins in PREFIX/lib/texshift,
    also through a link to the program from elsewhere and from the whole prefix moved;
    texshift-batch finds the package installed with it the same ways."""
    write_pair(work, work, ".glb")
    write_pair(work, work, ".ply")
    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    links = tmp_path / "links"
    links.mkdir()
    for name in ("texshift", "texshift-batch"):
        (links / name).symlink_to(prefix / "bin" / name)
    for k, folder in enumerate((prefix / "bin", links, moved / "bin")):
        out = work / f"out{k}.png"
        done = subprocess.run([str(folder / "texshift"), "--no-progress", "source.glb", "target.ply", "--map", "D.exr",
                               str(out)], capture_output=True, text=True, cwd=work, timeout=120)
        assert done.returncode == 0, done.stderr
        assert out.exists()
        done = subprocess.run([str(folder / "texshift-batch"), "--help"], capture_output=True, text=True,
                              env=clean_environment(), cwd=work, timeout=60)
        assert done.returncode == 0, done.stderr


def test_build_tree_batch_finds_the_builds_package(tmp_path):
    done = subprocess.run([batch_script(), "--help"], capture_output=True, text=True, env=clean_environment(),
                          cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("usage: texshift-batch")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(texshift VERSION ([0-9.]+)", f.read()).group(1)


def test_the_version_is_the_projects():
    assert texshift.__version__ == project_version()


def other_pythons(minor):
    """Pythons 3.N on PATH, for N other than `minor`, that run."""
    found = []
    for n in range(6, 20):
        path = shutil.which(f"python3.{n}")
        if n != minor and path and subprocess.run([path, "-c", ""], capture_output=True).returncode == 0:
            found.append(path)
    return found


def test_another_python_is_told_which_python_the_module_is_for(tmp_path):
    """The package of a module built for another Python (its build record changed) raises one
    ImportError naming both; texshift-batch says it in one line, status 2."""
    batch = batch_script()
    shutil.copytree(os.path.join(BUILD, "python", "texshift"), tmp_path / "python" / "texshift")
    shutil.copy(batch, tmp_path / "texshift-batch")
    info = tmp_path / "python" / "texshift" / "_build_info.py"
    info.write_text(re.sub(r"python = \(\d+, \d+\)", "python = (3, 99)", info.read_text()))
    this = f"Python {sys.version_info[0]}.{sys.version_info[1]} ({PYTHON})"
    imported = subprocess.run([PYTHON, "-c", "import texshift"], capture_output=True, text=True,
                              env=clean_environment(PYTHONPATH=str(tmp_path / "python")), timeout=60)
    assert imported.stderr.splitlines()[-1].startswith(f"ImportError: texshift {project_version()} "
                                                       "was built for Python 3.99 (")
    assert imported.stderr.splitlines()[-1].endswith(f"), not for this {this}")
    done = subprocess.run([PYTHON, str(tmp_path / "texshift-batch"), "--help"], capture_output=True, text=True,
                          env=clean_environment(), timeout=60)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1
    assert done.stderr.startswith("texshift-batch: error: texshift ") and this in done.stderr
    # A real other Python, when the machine has one, on the build's own package.
    minor = sys.version_info[1]
    for other in other_pythons(minor):
        imported = subprocess.run([other, "-c", "import texshift"], capture_output=True, text=True,
                                  env=clean_environment(PYTHONPATH=os.path.join(BUILD, "python")), timeout=60)
        assert f"was built for Python 3.{minor} " in imported.stderr.splitlines()[-1]


def test_debian_package_depends_on_the_python_the_module_is_for():
    batch_script()
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
        depends = re.search(r'set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\)', f.read()).group(1)
    major, minor = sys.version_info[:2]
    assert depends.startswith(f"python3 (>= {major}.{minor}), python3 (<< {major}.{minor + 1}), ")


def install(args, home, path):
    env = clean_environment(HOME=str(home), PATH=path, TEXSHIFT_BUILD=BUILD,
                            CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    done = subprocess.run([os.path.join(ROOT, "scripts", "install.sh"), *args], capture_output=True, text=True,
                          env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def new_shell(home, path, script, work, startup=""):
    """Runs `script` in bash with nothing of this environment but HOME and PATH (and what the
    `startup` lines set); returns its standard output."""
    done = subprocess.run(["env", "-i", f"HOME={home}", f"PATH={path}", "bash", "-c", f"{startup}\n{script}"],
                          capture_output=True, text=True, cwd=work, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


USER_COMMANDS = """set -e
texshift --no-progress source.glb target.ply --map D.exr out.png >/dev/null
test -s out.png
texshift-batch --help >/dev/null
python3 -c 'import texshift; print(texshift.__file__)'
"""


def test_install_script_for_a_new_user(tmp_path, work):
    """~/.local: the tools and the module work word for word once ~/.local/bin is on PATH, the
    one line the script prints."""
    batch_script()
    write_pair(work, work, ".glb")
    write_pair(work, work, ".ply")
    home = tmp_path / "home"
    home.mkdir()
    out = install([], home, "/usr/bin:/bin")
    for name in ("bin/texshift", "bin/texshift-batch", "lib/texshift/libtexshift_images.so",
                 "lib/texshift/libtexshift_meshes.so"):
        assert f"\n  {name}\n" in out
    advice = [line.strip() for line in out.splitlines() if line.startswith("  export ")]
    assert advice == [f'export PATH="{home}/.local/bin:$PATH"']
    found = new_shell(home, "/usr/bin:/bin", USER_COMMANDS, work, startup=advice[0])
    assert found.startswith(f"{home}/.local/lib/python3.")
    # Once on PATH, nothing more to add.
    assert "export" not in install([], home, f"{home}/.local/bin:/usr/bin:/bin")


def test_install_script_under_another_prefix(tmp_path, work):
    """Another prefix: the tools work from any folder; the module needs the PYTHONPATH line printed."""
    batch_script()
    write_pair(work, work, ".glb")
    write_pair(work, work, ".ply")
    home, place = tmp_path / "home", tmp_path / "opt with space"
    home.mkdir()
    out = install([str(place)], home, "/usr/bin:/bin")
    advice = [line.strip() for line in out.splitlines() if line.startswith("  export ")]
    assert advice[0] == f'export PATH="{place}/bin:$PATH"'
    assert advice[1].startswith(f'export PYTHONPATH="{place}/lib/python3.') and len(advice) == 2
    found = new_shell(home, "/usr/bin:/bin", USER_COMMANDS, work, startup="\n".join(advice))
    assert found.startswith(f"{place}/lib/python3.")
    # texshift-batch finds its own package without that line.
    new_shell(home, f"{place}/bin:/usr/bin:/bin", "texshift-batch --help >/dev/null", work)
    assert glob.glob(str(place / "lib" / "python3.*" / "site-packages" / "texshift" / "_texshift*.so"))
