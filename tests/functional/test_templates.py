"""Location templates over HTTP: name patterns and their errors, the built-in
templates and an organization's own, and applying one, which creates a whole
tree of locations at once or nothing at all."""

import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest

MEMBERS = ["id", "name", "description", "built_in", "nodes", "location_count", "created_at"]
SMALL_WAREHOUSE = "6f2c1c8e-1d3a-4c55-9a0e-3b7d2f000001"


def create(org, nodes, name="Layout", expect=201):
    r = org.call("POST", "/api/templates", json={"name": name, "nodes": nodes})
    assert r.status_code == expect, r.text
    return r.json()


def apply(org, template_id, expect=201, **body):
    r = org.call("POST", f"/api/templates/{template_id}/apply", json=body)
    assert r.status_code == expect, r.text
    return r.json()


def tree(org):
    """Every location of the organization by its full path (names joined by
    " / " from the top): (type, address)."""
    locations = org.call("GET", "/api/locations").json() or []
    by_id = {l["id"]: l for l in locations}

    def path(l):
        parent = by_id.get(l.get("parent_id"))
        return l["name"] if parent is None else path(parent) + " / " + l["name"]
    return {path(l): (l["type"], l["address"]) for l in locations}


# (pattern, names it gives)
EXPANSIONS = [
    ("Bin", ["Bin"]),
    ("Box {1-3}", ["Box 1", "Box 2", "Box 3"]),
    ("{08-11}", ["08", "09", "10", "11"]),
    ("{9-10}", ["9", "10"]),
    ("{1-010}", ["001", "002", "003", "004", "005", "006", "007", "008", "009", "010"]),
    ("Zone {A-C}", ["Zone A", "Zone B", "Zone C"]),
    ("{x-z}", ["x", "y", "z"]),
    ("{4-4}", ["4"]),
    ("Rack {A-B}{1-2}", ["Rack A1", "Rack A2", "Rack B1", "Rack B2"]),
    ("{{A-B}} }}{1-2}{{", ["{A-B} }1{", "{A-B} }2{"]),
]


@pytest.mark.parametrize("pattern,names", EXPANSIONS)
def test_a_pattern_expands_to_its_names_in_order(org, pattern, names):
    made = create(org, [{"name": pattern, "type": "bin"}])
    assert made["location_count"] == len(names)
    assert apply(org, made["id"], 200, dry_run=True) == \
        {"would_create": len(names), "names": names}


@pytest.mark.parametrize("pattern", [
    "{3-1}", "{Z-A}", "{b-a}", "{1-}", "{-3}", "{}", "{1}", "{A-3}", "{a-C}", "{AB-C}",
    "{1-3", "Bin }", "{ 1-3}", "{-1-3}", "{1.5-3}",
])
def test_a_malformed_or_reversed_range_is_a_validation_error(org, pattern):
    nodes = [{"name": "Hall", "type": "hall", "children": [{"name": pattern, "type": "bin"}]}]
    r = org.call("POST", "/api/templates", json={"name": "Bad", "nodes": nodes})
    assert r.status_code == 400, pattern
    assert r.json()["error"] == "Validation failed"
    assert "Nodes[0].Children[0].Name" in r.json()["details"]


def test_apply_creates_the_expanded_tree_with_its_parents_types_and_addresses(org):
    parent = org.create_location("Site", address="Main St 1", type="site")
    made = create(org, [
        {"name": "Zone {A-B}", "type": "zone", "address": "Dock 7",
         "children": [{"name": "Shelf {1-2}", "type": "shelf"}]},
        {"name": "Loose", "type": "area"},
    ])
    assert made["location_count"] == 7
    applied = apply(org, made["id"], parent_id=parent["id"])
    assert applied["created"] == 7
    assert tree(org) == {
        "Site": ("site", "Main St 1"),
        "Site / Zone A": ("zone", "Dock 7"),
        "Site / Zone A / Shelf 1": ("shelf", "Dock 7"),
        "Site / Zone A / Shelf 2": ("shelf", "Dock 7"),
        "Site / Zone B": ("zone", "Dock 7"),
        "Site / Zone B / Shelf 1": ("shelf", "Dock 7"),
        "Site / Zone B / Shelf 2": ("shelf", "Dock 7"),
        # Without an address of its own a location takes its parent's.
        "Site / Loose": ("area", "Main St 1"),
    }
    roots = [org.call("GET", f"/api/locations/{i}").json() for i in applied["root_ids"]]
    assert [(r["name"], r["parent_id"]) for r in roots] == \
        [("Zone A", parent["id"]), ("Zone B", parent["id"]), ("Loose", parent["id"])]


def test_a_built_in_template_applies_at_the_top_level_and_a_dry_run_creates_nothing(org):
    dry = apply(org, SMALL_WAREHOUSE, 200, dry_run=True)
    assert dry["would_create"] == 284
    assert len(dry["names"]) == 100
    assert dry["names"][:3] == ["Zone A", "Zone A / Aisle 01", "Zone A / Aisle 01 / Shelf 1"]
    assert org.call("GET", "/api/locations").json() is None

    applied = apply(org, SMALL_WAREHOUSE)
    assert applied["created"] == 284 and len(applied["root_ids"]) == 4
    made = tree(org)
    assert len(made) == 284
    assert made["Zone D / Aisle 10 / Shelf 6"] == ("shelf", "")


def test_a_taken_top_level_name_refuses_the_whole_tree(org):
    hall = org.create_location("Hall")
    org.create_location("Zone A", parent_id=hall["id"])  # another parent: no clash
    org.create_location("Zone C")
    before = tree(org)
    r = org.call("POST", f"/api/templates/{SMALL_WAREHOUSE}/apply", json={})
    assert (r.status_code, r.json()) == \
        (409, {"error": "Location names already taken", "names": ["Zone C"]})
    assert apply(org, SMALL_WAREHOUSE, 409, dry_run=True)["names"] == ["Zone C"]
    assert tree(org) == before
    # Under the hall only its own Zone A is in the way.
    assert apply(org, SMALL_WAREHOUSE, 409, parent_id=hall["id"])["names"] == ["Zone A"]
    assert tree(org) == before


def test_applications_under_one_parent_at_once_create_one_tree(org):
    made = create(org, [{"name": "Aisle {1-10}", "type": "aisle",
                         "children": [{"name": "Shelf {1-99}", "type": "shelf"}]}])
    with ThreadPoolExecutor(4) as pool:
        answers = list(pool.map(
            lambda _: org.call("POST", f"/api/templates/{made['id']}/apply", json={}), range(4)))
    assert sorted(r.status_code for r in answers) == [201, 409, 409, 409]
    assert len(tree(org)) == 1000


def test_a_template_saved_from_a_subtree_applies_back_to_the_same_tree(org):
    rack = org.create_location("Rack {7}", address="Bay 2", type="rack")
    for shelf in ("Top", "Bottom"):
        s = org.create_location(shelf, parent_id=rack["id"], address="Bay 2", type="shelf")
        org.create_location("Bin}}", parent_id=s["id"], address="Row 3", type="bin")
    original = tree(org)

    r = org.call("POST", "/api/templates", json={"name": "Rack", "from_location_id": rack["id"]})
    assert r.status_code == 201, r.text
    saved = r.json()
    assert saved["location_count"] == 5 and saved["built_in"] is False
    assert saved["nodes"][0]["name"] == "Rack {{7}}"

    site = org.create_location("Site", address="Elsewhere", type="site")
    apply(org, saved["id"], parent_id=site["id"])
    copied = {path[len("Site / "):]: shape for path, shape in tree(org).items()
              if path.startswith("Site / ")}
    assert copied == original


def test_the_bounds_of_size_and_depth(org):
    # 100 + 100 * 99 locations: just the bound; one more is past it.
    at_bound = [{"name": "A{1-100}", "type": "a", "children": [{"name": "B{1-99}", "type": "b"}]}]
    assert create(org, at_bound)["location_count"] == 10_000
    assert apply(org, create(org, at_bound)["id"], 200, dry_run=True)["would_create"] == 10_000
    past = [{"name": "A{1-100}", "type": "a", "children": [{"name": "B{1-100}", "type": "b"}]}]
    huge = [{"name": "{1-999999999999}", "type": "a"}]

    def nested(levels):
        node = {"name": "L", "type": "level"}
        for _ in range(levels - 1):
            node = {"name": "L", "type": "level", "children": [node]}
        return [node]
    assert create(org, nested(16))["location_count"] == 16
    for nodes in (past, huge, nested(17)):
        r = org.call("POST", "/api/templates", json={"name": "Big", "nodes": nodes})
        assert r.status_code == 400
        assert r.json()["error"] == "Validation failed"

    deep = org.location("L0")
    for level in range(1, 17):
        deep = org.create_location(f"L{level}", parent_id=deep)["id"]
    top = org.call("GET", "/api/locations").json()
    root = next(l["id"] for l in top if l["name"] == "L0")
    r = org.call("POST", "/api/templates", json={"name": "Deep", "from_location_id": root})
    assert r.status_code == 400 and r.json()["error"] == "Validation failed"


def test_listing_shows_the_built_in_templates_first_then_the_own_oldest_first(org, other):
    first = create(org, [{"name": "Bin {1-2}", "type": "bin"}], name="First")
    second = create(org, [{"name": "Box", "type": "box"}], name="Second")
    create(other, [{"name": "Theirs", "type": "box"}], name="Theirs")
    listed = org.call("GET", "/api/templates").json()
    assert all(list(t) == MEMBERS for t in listed)
    built_in = [t for t in listed if t["built_in"]]
    assert listed[:len(built_in)] == built_in and len(built_in) >= 3
    assert built_in[0]["id"] == SMALL_WAREHOUSE and built_in[0]["location_count"] == 284
    assert listed[len(built_in):] == [first, second]
    assert first["nodes"] == [{"name": "Bin {1-2}", "type": "bin", "children": []}]

    assert org.call("DELETE", f"/api/templates/{first['id']}").status_code == 204
    assert [t["id"] for t in org.call("GET", "/api/templates").json()
            if not t["built_in"]] == [second["id"]]


def test_an_organizations_templates_go_with_it(org, sql):
    create(org, [{"name": "Bin", "type": "bin"}])
    count = "SELECT count(*) FROM location_templates WHERE organization_id = $1"
    assert sql(count, org.id) == [("1",)]
    sql("DELETE FROM organizations WHERE id = $1", org.id)
    assert sql(count, org.id) == [("0",)]


def test_another_organizations_templates_and_locations_are_unknown(org, other):
    theirs = create(other, [{"name": "Bin", "type": "bin"}])
    their_site = other.location("Site")
    mine = create(org, [{"name": "Bin", "type": "bin"}])
    for method, path, body, answer in [
        ("POST", f"/api/templates/{theirs['id']}/apply", {}, (404, "Template not found")),
        ("DELETE", f"/api/templates/{theirs['id']}", None, (404, "Template not found")),
        ("POST", f"/api/templates/{mine['id']}/apply", {"parent_id": their_site},
         (404, "Parent location not found")),
        ("POST", "/api/templates", {"name": "Copy", "from_location_id": their_site},
         (404, "Location not found")),
    ]:
        r = org.call(method, path, json=body)
        assert (r.status_code, r.json()["error"]) == answer, path
    assert other.call("GET", "/api/locations").json()[0]["id"] == their_site
    assert org.call("GET", "/api/locations").json() is None


@pytest.mark.parametrize("method,path,body,status,error", [
    ("POST", "/api/templates/not-a-uuid/apply", {}, 400, "Invalid template ID"),
    ("DELETE", "/api/templates/not-a-uuid", None, 400, "Invalid template ID"),
    ("POST", f"/api/templates/{SMALL_WAREHOUSE}/apply", "[]", 400, "Invalid request body"),
    ("POST", f"/api/templates/{SMALL_WAREHOUSE}/apply", {"parent_id": "nope"}, 400,
     "Invalid request body"),
    ("POST", f"/api/templates/{SMALL_WAREHOUSE}/apply", {"dry_run": "yes"}, 400,
     "Invalid request body"),
    ("POST", f"/api/templates/{uuid.uuid4()}/apply", {}, 404, "Template not found"),
    ("POST", f"/api/templates/{SMALL_WAREHOUSE}/apply", {"parent_id": str(uuid.uuid4())}, 404,
     "Parent location not found"),
    ("DELETE", f"/api/templates/{SMALL_WAREHOUSE}", None, 403,
     "Built-in templates cannot be changed"),
    ("DELETE", f"/api/templates/{uuid.uuid4()}", None, 404, "Template not found"),
    ("POST", "/api/templates", {"nodes": [{"name": "Bin", "type": "bin"}]}, 400,
     "Validation failed"),
    ("POST", "/api/templates", {"name": "Empty"}, 400, "Validation failed"),
    ("POST", "/api/templates", {"name": "Typeless", "nodes": [{"name": "Bin"}]}, 400,
     "Validation failed"),
    ("POST", "/api/templates", {"name": "Both", "nodes": [{"name": "Bin", "type": "bin"}],
                                "from_location_id": str(uuid.uuid4())}, 400,
     "Validation failed"),
    ("POST", "/api/templates", {"name": "Gone", "from_location_id": str(uuid.uuid4())}, 404,
     "Location not found"),
    ("POST", "/api/templates", {"name": "Bad", "nodes": {"name": "Bin"}}, 400,
     "Invalid request body"),
])
def test_bad_requests_answer_their_errors_and_change_nothing(org, method, path, body, status,
                                                             error):
    kw = {"data": body} if isinstance(body, str) else {"json": body}
    r = org.call(method, path, **kw)
    assert (r.status_code, r.json()["error"]) == (status, error), r.text
    assert org.call("GET", "/api/locations").json() is None
    assert all(t["built_in"] for t in org.call("GET", "/api/templates").json())
