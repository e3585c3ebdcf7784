"""The API reference (docs/openapi.yaml) as a contract for every answer the
functional tests receive: the harness's request helper passes each answer to
check(), which finds the route template the request path matches and the
response the document gives for that status, and fails the test when the
document does not describe the answer.

A request whose method and path match no route is checked against the
document's x-unrouted-responses (the engine's 404, trailing-slash redirects
and its refusals of malformed requests).
"""

import json
import re
from pathlib import Path
from urllib.parse import unquote, urlsplit

import jsonschema
import yaml

DOCUMENT = Path(__file__).resolve().parents[2] / "docs" / "openapi.yaml"
METHODS = ("get", "put", "post", "delete", "patch", "head", "options", "trace")


class ContractError(AssertionError):
    pass


class Contract:
    def __init__(self, path=DOCUMENT):
        self.doc = yaml.safe_load(Path(path).read_text())
        self.resolver = jsonschema.RefResolver.from_schema(self.doc)
        self.routes = []
        for template, item in self.doc["paths"].items():
            segments = template.strip("/").split("/")
            pattern = "/".join("[^/]+" if s.startswith("{") else re.escape(s) for s in segments)
            fixed = sum(1 for s in segments if not s.startswith("{"))
            self.routes.append((re.compile(f"^/{pattern}$"), fixed, template, item))
        # A fixed segment wins over a parameter at the same place.
        self.routes.sort(key=lambda r: -r[1])
        self._validators = {}

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            _, node = self.resolver.resolve(node["$ref"])
        return node

    def operation(self, method, path):
        """(template, operation) for a request, or (None, None) when no route
        has this method and path."""
        for regex, _, template, item in self.routes:
            if regex.match(path):
                op = item.get(method.lower())
                if op is not None:
                    return template, op
        return None, None

    def validate(self, schema, instance, where):
        key = id(schema)
        validator = self._validators.get(key)
        if validator is None:
            validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
            self._validators[key] = validator
        errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.path))
        if errors:
            detail = "; ".join(f"{list(e.path)}: {e.message}" for e in errors[:3])
            raise ContractError(f"{where}: the answer does not fit the document: {detail}")

    def check(self, method, url, status, headers, body):
        """Raises ContractError when the document does not describe the answer
        (status, content type, body) to method on url."""
        path = unquote(urlsplit(url).path)
        template, op = self.operation(method, path)
        responses = op["responses"] if op else self.doc["x-unrouted-responses"]
        where = f"{method} {template or path} -> {status}"
        response = self.resolve(responses.get(str(status)))
        if response is None:
            raise ContractError(f"{where}: status not described"
                                f" (body {body[:200]!r})")
        content = response.get("content") or {}
        content_type = headers.get("Content-Type", "")
        media = content_type.split(";")[0].strip().lower()
        if method.upper() == "HEAD":
            # The answer to HEAD has the head of GET's answer and no body.
            if content and media not in content:
                raise ContractError(f"{where}: content type {content_type!r} not described")
            return
        if not body:
            # 204 (no content described), or the bodiless answer written
            # after an unexpected fault, which carries no content type.
            if content and not (status == 500 and not content_type):
                raise ContractError(f"{where}: empty body where the document has"
                                    f" {sorted(content)}")
            return
        if media not in content:
            raise ContractError(f"{where}: content type {content_type!r} not described"
                                f" (described: {sorted(content)}; body {body[:200]!r})")
        schema = content[media].get("schema")
        if schema is None:
            return
        text = body.decode("utf-8", errors="replace")
        if media.endswith("json"):
            try:
                instance = json.loads(text)
            except ValueError as fault:
                raise ContractError(f"{where}: body is not JSON ({fault}): {body[:200]!r}")
        else:
            instance = text
        self.validate(schema, instance, where)


_contract = None


def contract():
    """The document, loaded once per test run."""
    global _contract
    if _contract is None:
        _contract = Contract()
    return _contract
