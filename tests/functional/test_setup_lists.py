"""Every program a script or test calls comes from a package the set-up
installs for it (scripts/packages/run.list for what running needs, with
test.list for everything else) or from the base system of a fresh Debian 12
machine: a tool a machine merely happens to have is caught here, not on a
newcomer's machine."""

import functools
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import REPO

SCRIPTS = REPO / "scripts"
# What scripts/run.sh runs, and so what scripts/setup.sh run must provide.
RUN_SCRIPTS = ["run.sh", "setup.sh", "db-cluster.sh", "migrate.sh", "write-env.sh",
               "lib/ports.sh"]
# A fresh root holds the base system (priorities required and important) and git.
BASE_PRIORITIES = {"required", "important"}
BASE_EXTRA = {"git"}

# Words that start a command in shell without being one, and wrappers whose
# own options come before the command they run.
KEYWORDS = {"if", "then", "else", "elif", "fi", "while", "until", "do", "done", "for",
            "in", "case", "esac", "function", "select", "time", "!", "{", "}", "[[", "]]",
            "coproc"}
# The number is how many words after the wrapper's options it takes before
# the command (None: everything up to "--").
WRAPPERS = {"exec": 0, "command": 0, "nohup": 0, "nice": 0, "sudo": 0, "xargs": 0,
            "env": 0, "taskset": 1, "chroot": 1, "timeout": 1, "runuser": None,
            "setpriv": None}
SUBSTITUTION = re.compile(r"\$\((?:[^()]|\([^()]*\))*\)")
SEPARATORS = re.compile(r"\|\||&&|[;|&()`]|\$\(")


def strip_shell(text):
    """The script without comments, here-document bodies and quoted texts'
    contents (a quoted word keeps its quotes, so it is never a command)."""
    out, heredoc = [], None
    for line in text.splitlines():
        if heredoc:
            if line.strip() == heredoc:
                heredoc = None
            continue
        marker = re.search(r"(?<!<)<<-?(?!<)\s*['\"]?([A-Za-z_]\w*)", line)
        if marker:
            heredoc = marker.group(1)
        line = re.sub(r"'[^']*'", "''", line)
        # A double-quoted text keeps the commands it substitutes.
        line = re.sub(r'"(?:[^"\\]|\\.)*"',
                      lambda m: '"" ' + " ".join(SUBSTITUTION.findall(m.group(0))), line)
        line = re.sub(r"(^|\s)#.*", "", line)
        out.append(line)
    return "\n".join(out).replace("\\\n", " ")


def shell_commands(text):
    functions = set(re.findall(r"^\s*(?:function\s+)?([\w-]+)\s*\(\)", text, re.M))
    found = set()
    for segment in SEPARATORS.split(strip_shell(text).replace("\n", ";")):
        words = segment.split()
        while words and (words[0] in KEYWORDS or re.match(r"^\w+(\[\w*\])?\+?=", words[0])):
            words.pop(0)
        while words and words[0] in WRAPPERS:
            wrapper = words.pop(0)
            found.add(wrapper)
            skip = WRAPPERS[wrapper]
            if skip is None:
                words = words[words.index("--") + 1:] if "--" in words else []
                continue
            while words and (words[0].startswith("-") or re.match(r"^\w+=", words[0])):
                words.pop(0)
            words = words[skip:]
        # A quoted expansion in front ("${pin[@]}" nginx) may be a wrapper.
        if words and words[0] == '""' and len(words) > 1:
            words.pop(0)
        if not words:
            continue
        word = words[0]
        if re.fullmatch(r"[A-Za-z_][\w.+-]*|/[\w./+-]+", word) and word not in functions:
            found.add(word)
    return found


def python_commands(text):
    """Programs a Python file starts (the first item of an argument list) or
    looks for on the PATH."""
    calls = re.findall(r"(?:subprocess\.\w+|Popen|check_output|run)\(\s*\[\s*[\"']([\w./+-]+)[\"']",
                       text)
    looked_up = re.findall(r"shutil\.which\(\s*[\"']([\w./+-]+)[\"']", text)
    return set(calls) | set(looked_up)


@functools.cache
def package_of(command):
    path = command if command.startswith("/") else shutil.which(command)
    if path is None:
        return None
    real = str(Path(path).resolve())
    for candidate in (real, path, str(Path(path).parent.resolve() / Path(path).name)):
        owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0].split(",")[0].strip()
    return "?"


@functools.cache
def listed(*lists):
    names = []
    for name in lists:
        text = (SCRIPTS / "packages" / f"{name}.list").read_text()
        names += re.sub(r"#.*", "", text).split()
    return tuple(names)


@functools.cache
def closure(*lists):
    """The listed packages and everything they depend on."""
    out = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends",
                          "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                          "--no-enhances", *listed(*lists)],
                         capture_output=True, text=True, check=True).stdout
    deps = {line.strip() for line in out.splitlines() if line and not line.startswith(" ")}
    return {name.split(":")[0] for name in deps} | set(listed(*lists))


@functools.cache
def in_base_system(package):
    priority = subprocess.run(["dpkg-query", "-W", "-f=${Priority}", package],
                              capture_output=True, text=True).stdout.strip()
    return priority in BASE_PRIORITIES or package in BASE_EXTRA


def callers():
    run = {SCRIPTS / name for name in RUN_SCRIPTS}
    for path in sorted(SCRIPTS.rglob("*.sh")):
        yield path, ("run",) if path in run else ("run", "test")
    for path in sorted((REPO / "tests").rglob("*.py")) + sorted(SCRIPTS.rglob("*.py")):
        yield path, ("run", "test")


def commands_of(path):
    text = path.read_text()
    return shell_commands(text) if path.suffix == ".sh" else python_commands(text)


def test_every_program_called_comes_from_what_set_up_installs():
    bash_builtins = set(subprocess.run(["bash", "-c", "compgen -b -k"], capture_output=True,
                                       text=True).stdout.split())
    unprovided = []
    for path, lists in callers():
        for command in sorted(commands_of(path) - bash_builtins):
            package = package_of(command)
            if package is None and not command.startswith("/"):
                # A name no program on this machine has: a variable's or a
                # script's own word, not an installed tool.
                if not shutil.which(command):
                    continue
            if package in (None, "?"):
                continue
            if package in closure(*lists) or in_base_system(package):
                continue
            unprovided.append(f"{path.relative_to(REPO)}: {command} ({package}) "
                              f"is in no package of {'/'.join(lists)}.list")
    assert not unprovided, "\n".join(unprovided)


@pytest.mark.parametrize("text, expected", [
    ("foo --x | bar; baz && qux", {"foo", "bar", "baz", "qux"}),
    ('x="$(pgrep -f y)"\nif ! curl -s "$u"; then wrk -t1; fi', {"pgrep", "curl", "wrk"}),
    ("taskset -c 0,1 nginx -c f\nrunuser -u postgres -- psql -X",
     {"taskset", "nginx", "runuser", "psql"}),
    ("n=$((1 << 2)); cat <<<\"$n\"; grep x", {"cat", "grep"}),
    ("echo 'not | a command'  # nor | this\ncat <<EOF\nnot run\nEOF", {"echo", "cat"}),
    ("helper() {\n  ls\n}\nhelper", {"ls"}),
    ('"${pin[@]}" nginx -c f', {"nginx"}),
])
def test_the_command_finder_sees_what_a_script_runs(text, expected):
    assert shell_commands(text) == expected
