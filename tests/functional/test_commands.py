"""The binary's commands besides serving: --help lists every setting with its
default (the same as the README's settings table), --version, and clear
refusals of anything else."""

import re
import subprocess

import pytest

from conftest import BINARY, REPO


def run(*args):
    return subprocess.run([str(BINARY), *args], capture_output=True, text=True, timeout=30,
                          env={"PATH": "/usr/bin:/bin"}, cwd="/")


def help_settings():
    out = run("--help").stdout
    rows = re.findall(r"^  ([A-Z][A-Z0-9_]+) +(\S+)$", out, re.M)
    return {name: "" if value == "(none)" else value for name, value in rows}


def readme_settings():
    text = (REPO / "README.md").read_text()
    rows = re.findall(r"^\| `([A-Z][A-Z0-9_]+)` \| ([^|]+) \|", text, re.M)
    return {name: value.strip().strip("`") if value.strip().startswith("`") else ""
            for name, value in rows}


def test_help_lists_every_setting_with_the_default_the_readme_gives():
    proc = run("--help")
    assert proc.returncode == 0 and proc.stderr == ""
    assert "migrate" in proc.stdout and "--version" in proc.stdout
    listed = help_settings()
    assert "JWT_SECRET" in listed and listed["SERVER_PORT"] == "8080"
    assert listed == readme_settings()


def test_version():
    proc = run("--version")
    assert proc.returncode == 0
    assert re.fullmatch(r"kelmo-brel-core \d+\.\d+\.\d+\n", proc.stdout)


@pytest.mark.parametrize("args, problem", [
    (["serve"], "unknown command 'serve'"),
    (["--verbose"], "unknown command '--verbose'"),
    (["migrate", "now"], "unexpected argument 'now'"),
    (["--help", "x"], "unexpected argument 'x'"),
])
def test_anything_else_is_refused_with_status_2(args, problem):
    proc = run(*args)
    assert proc.returncode == 2
    assert proc.stdout == ""
    assert proc.stderr == f"kelmo-brel-core: {problem}\nTry 'kelmo-brel-core --help'.\n"
