"""The interoperability tests run against the real service with the functional
harness; it is loaded here under its own module name so both suites can share
one pytest run."""

import importlib.util
import sys
from pathlib import Path

_path = Path(__file__).resolve().parents[1] / "functional" / "conftest.py"
_spec = importlib.util.spec_from_file_location("kb_harness", _path)
harness = importlib.util.module_from_spec(_spec)
sys.modules["kb_harness"] = harness
_spec.loader.exec_module(harness)

pg = harness.pg
sql = harness.sql
service = harness.service
api = harness.api
