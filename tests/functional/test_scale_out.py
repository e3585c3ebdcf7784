"""The scale-out check (scripts/scale-test.sh) in its short form: PgBouncer in
transaction pooling in front of the test cluster, three instances whose
migrate steps race on a fresh database, HAProxy with health checks on
/ready; the main paths, tokens across instances, an instance stopped under
load and a PgBouncer restart. The script does the checking; this test runs
it against the test cluster and shows its output when it fails."""

import os
import shutil
import subprocess

import pytest

from conftest import BINARY, REPO

BINARIES = ("pgbouncer", "haproxy")


def _found(name):
    return shutil.which(name) or os.access(f"/usr/sbin/{name}", os.X_OK)


@pytest.mark.skipif(not all(_found(b) for b in BINARIES),
                    reason="pgbouncer and haproxy are not installed (scripts/setup.sh installs them)")
def test_three_instances_behind_haproxy_and_pgbouncer(pg):
    env = {**os.environ, "KB_PGPORT": str(pg.port), "KB_BINARY": str(BINARY),
           "SCALE_LOAD_SECONDS": "4"}
    run = subprocess.run([str(REPO / "scripts" / "scale-test.sh")], env=env, text=True,
                         capture_output=True, timeout=240)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-4000:]
    assert "all checks passed" in run.stdout
    for check in ("none failed", "was made once", "after a PgBouncer restart"):
        assert check in run.stdout
