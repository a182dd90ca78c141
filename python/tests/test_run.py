"""texshift.run and run_classic against the command line: same files, same bytes, same error line."""
import os

import pytest
import texshift

from conftest import on_threads, run_tool


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_classic_form_writes_the_command_lines_bytes(work):
    operands = ["source.obj", "target.obj", "D.exr", "S.exr", "R.exr"]
    status, out, _ = run_tool(*operands, "cli_D.exr", "cli_S.exr", "cli_R.exr", "--seed", "7", cwd=work)
    assert status == 0
    lines = []
    texshift.run_classic(*[work / p for p in operands], work / "py_D.exr", work / "py_S.exr",
                         work / "py_R.exr", seed=7, log=lines.append)
    for name in "DSR":
        assert read(work / f"py_{name}.exr") == read(work / f"cli_{name}.exr")
    # The same step log, with the output names told apart.
    assert "\n".join(lines).replace("py_", "cli_").replace(str(work) + "/", "") + "\n" == out


@pytest.mark.parametrize("method, extra, kwargs", [
    ("texel", ["--padding", "3", "--size", "48x40"], {"padding": 3, "size": (48, 40)}),
    ("sample", ["--seed", "11", "--max-distance", "5%"], {"seed": 11, "max_distance": "5%"}),
])
def test_extended_form_writes_the_command_lines_bytes(work, method, extra, kwargs):
    texshift.write_image(work / "in.png", texshift.read_image(work / "D.exr")[:, :, :3].astype("float32"))
    status, _, _ = run_tool("--method", method, *extra, "--map", "in.png", "cli.png", "--map", "S.exr",
                            "cli.exr", "--coverage", "cli_mask.png", "source.obj", "target.obj", cwd=work)
    assert status == 0
    shares = []
    report = texshift.run(work / "source.obj", work / "target.obj",
                          maps=[(work / "in.png", work / "py.png"), (work / "S.exr", work / "py.exr")],
                          method=method, coverage=work / "py_mask.png", progress=shares.append, **kwargs)
    for a, b in [("py.png", "cli.png"), ("py.exr", "cli.exr"), ("py_mask.png", "cli_mask.png")]:
        assert read(work / a) == read(work / b), a
    assert [o["file"] for o in report["outputs"]] == [str(work / "py.png"), str(work / "py.exr")]
    mask = texshift.read_image(work / "py_mask.png")
    assert report["outputs"][0]["covered"] == int((mask > 0).sum())
    assert report["outputs"][0]["size"] == kwargs.get("size", (64, 64))
    assert report["peak_memory"] > 0 and report["seconds"] > 0
    assert shares and shares[-1] == 1.0 and shares == sorted(shares)


def test_nothing_is_printed_unless_asked(work, capfd):
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")])
    assert capfd.readouterr() == ("", "")
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")], verbose=True)
    assert "LoadObj" in capfd.readouterr().out


@pytest.mark.parametrize("args, kwargs", [
    # A missing input: the failing step's line, naming the file.
    (["--map", "missing.png", "out.png", "source.obj", "target.obj"], {"maps": [("missing.png", "out.png")]}),
    # A damaged mesh.
    (["--map", "D.exr", "out.exr", "D.exr", "target.obj"], {"source": "D.exr", "maps": [("D.exr", "out.exr")]}),
    # Options the parser refuses (status 2 on the command line).
    (["--padding", "-1", "--map", "D.exr", "out.exr", "source.obj", "target.obj"],
     {"padding": -1, "maps": [("D.exr", "out.exr")]}),
    (["--map", "D.exr", "out.xyz", "source.obj", "target.obj"], {"maps": [("D.exr", "out.xyz")]}),
    (["--map", "D.exr", "out.exr", "--map", "S.exr", "out.exr", "source.obj", "target.obj"],
     {"maps": [("D.exr", "out.exr"), ("S.exr", "out.exr")]}),
    (["--wrap", "--clamp", "--map", "D.exr", "out.exr", "source.obj", "target.obj"],
     {"wrap": True, "clamp": True, "maps": [("D.exr", "out.exr")]}),
])
def test_failures_raise_the_command_lines_error_line(work, monkeypatch, args, kwargs):
    monkeypatch.chdir(work)
    status, out, err = run_tool(*args, cwd=work)
    assert status != 0
    kwargs = dict({"source": "source.obj", "target": "target.obj"}, **kwargs)
    with pytest.raises(texshift.Error) as caught:
        texshift.run(kwargs.pop("source"), kwargs.pop("target"), method="sample", **kwargs)
    assert str(caught.value) == err.strip().splitlines()[-1]
    assert not (work / "out.png").exists()


@pytest.mark.parametrize("kwargs, what", [
    ({"normal_maps": [("n.png", "n_out.png")]}, "normal_maps"),
])
def test_options_still_to_come_are_refused(work, kwargs, what):
    with pytest.raises(texshift.Error, match=f"texshift: error: {what}: not supported yet"):
        texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")], **kwargs)


def test_an_asset_is_written_as_the_command_line_writes_it(work):
    status, _, _ = run_tool("--method", "texel", "--map", "D.exr", "cli.exr", "--write-asset", "cli_asset.obj",
                            "source.obj", "target.obj", cwd=work)
    assert status == 0
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "py.exr")],
                 write_asset=work / "py_asset.obj")
    assert read(work / "py.exr") == read(work / "cli.exr")
    assert read(work / "py_asset.obj").replace(b"py_", b"cli_") == read(work / "cli_asset.obj")
    assert read(work / "py_asset.mtl").replace(b"py", b"cli") == read(work / "cli_asset.mtl")


def _raise(what):
    raise KeyError(what)


@pytest.mark.parametrize("callback, when, answer, raised", [
    # A callback that raises: its own exception.
    ("log", "first", _raise, KeyError),
    ("log", "last", _raise, KeyError),
    ("progress", "first", _raise, KeyError),
    ("progress", "last", _raise, KeyError),
    # One that returns False: texshift.Error "... stopped: the <callback> callback returned False".
    ("log", "last", lambda value: False, texshift.Error),
    ("progress", "first", lambda value: False, texshift.Error),
])
def test_a_callback_that_raises_or_returns_false_stops_the_run(work, callback, when, answer, raised):
    # The log's last line comes once every output is written beside its destination; the last
    # share once the transfers are done.
    last = {"log": lambda value: value == "Done!" and seen[-2].startswith("WriteCoverage"),
            "progress": lambda value: value == 1.0}[callback]
    seen = []

    def call(value):
        seen.append(value)
        if when == "first" and len(seen) == 1 or when == "last" and last(value):
            return answer(value)
    (work / "kept.exr").write_bytes(b"old")
    with pytest.raises(raised) as caught:
        texshift.run(work / "source.obj", work / "target.obj", method="sample", seed=3,
                     maps=[(work / "D.exr", work / "kept.exr"), (work / "S.exr", work / "new.png")],
                     coverage=work / "mask.png", **{callback: call})
    if raised is texshift.Error:
        assert str(caught.value) == f"texshift: error: stopped: the {callback} callback returned False"
    assert (work / "kept.exr").read_bytes() == b"old"
    assert not (work / "new.png").exists() and not (work / "mask.png").exists()
    assert not [name for name in os.listdir(work) if ".tmp-" in name or ".old-" in name]
    # Called no more once it has stopped the run.
    assert len(seen) == 1 if when == "first" else last(seen[-1])


def test_runs_on_two_threads_write_what_one_run_writes(work):
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "alone.exr")])
    def one(k):
        texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / f"t{k}.exr")],
                     log=lambda line: None)
    assert not on_threads(one, 2)
    assert read(work / "t0.exr") == read(work / "alone.exr") == read(work / "t1.exr")



def test_colour_maps_are_passed_as_their_options(work):
    # Shrunk to half, the colour map and the map of one 8-bit image differ; each is the
    # command line's file, in the order of the command line (maps first).
    texshift.write_image(work / "in.png", (texshift.read_image(work / "D.exr")[:, :, :3].clip(0, 1) * 255)
                         .astype("uint8"))
    status, _, err = run_tool("--size", "32x32", "--map", "in.png", "cli.png", "--color-map", "in.png",
                              "cli_colour.png", "source.obj", "target.obj", cwd=work)
    assert status == 0, err
    report = texshift.run(work / "source.obj", work / "target.obj", size=(32, 32),
                          color_maps=[(work / "in.png", work / "py_colour.png")],
                          maps=[(work / "in.png", work / "py.png")], map_as_stored=True)
    assert [o["file"] for o in report["outputs"]] == [str(work / "py.png"), str(work / "py_colour.png")]
    assert read(work / "py.png") == read(work / "cli.png")
    assert read(work / "py_colour.png") == read(work / "cli_colour.png")
    assert read(work / "py.png") != read(work / "py_colour.png")


def test_allow_outside_files_is_passed_as_its_option(work):
    # The option only widens where a glTF file's URIs may lead (the module in a
    # build tree has no glTF reader beside it): an OBJ run gives the same map.
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "plain.exr")])
    texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "allowed.exr")],
                 allow_outside_files=True)
    assert (work / "allowed.exr").read_bytes() == (work / "plain.exr").read_bytes()


def test_the_report_holds_the_figures_the_report_file_has(work):
    """run() returns the figures --report writes, beside what it noted of each output; a target
    100 times the source's size warns, and under strict=True fails with nothing put in place."""
    import json
    report = texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "py.exr")],
                          report=work / "report.json")
    written = json.loads((work / "report.json").read_text())
    assert report["meshes"] == written["meshes"] and report["warnings"] == written["warnings"] == []
    (mine,) = report["outputs"]
    for key, value in written["outputs"][0].items():
        assert mine[key] == (tuple(value) if key == "size" else value), key
    assert mine["reached_share"] == 1.0 and 0 < mine["distance"]["p95"] < 0.01
    scaled = texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "big.exr")],
                          target_scale=100)
    assert any("the meshes are" in w and "see --source-scale" in w for w in scaled["warnings"])
    with pytest.raises(texshift.Error, match="are their units the same"):
        texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "strict.exr")],
                     target_scale=100, strict=True)
    assert not (work / "strict.exr").exists()
